#!/bin/sh
# telnet-twk.sh
# One guest caller per connection and no BBS: started by socat, inetd or a
# systemd socket unit with the connection's socket as standard input and
# output, for example
#   socat TCP-LISTEN:2323,reuseaddr,fork,nodelay EXEC:/bbs/doors/tarnwick/telnet-twk.sh
# The door speaks telnet on that socket itself. Each caller gets a start
# folder of its own below $door (its TWK.CFG, its drop file, its result
# file), removed when the call ends; TWK.DAT and TWK.LOG stay in $door.
door=/bbs/doors/tarnwick
twk=/usr/local/bin/twk

umask 007  # the files the door creates: for its user and group only (section 2)
start=$(mktemp -d "$door/guest.XXXXXX") || exit 1
trap 'cd / && rm -rf "$start"' EXIT
trap 'exit 1' HUP INT TERM
cd "$start" || exit 1
# $door's TWK.CFG with line 2, the result file, moved into this folder.
awk -v results="$start/results.txt" 'NR == 2 { print results "\r"; next } { print }' "$door/TWK.CFG" > TWK.CFG
[ -f "$door/CXLOGO.ANS" ] && ln -s "$door/CXLOGO.ANS" CXLOGO.ANS
# A DOOR.SYS for a guest: COM1 (port 0 would mean local mode), 30 minutes, ANSI.
printf '%s\r\n' COM1: 38400 8 1 N Y Y Y Y 'Guest Caller' Nowhere 555-0100 555-0100 '' \
  10 1 "$(date +%m/%d/%y)" 1800 30 GR > DOOR.SYS
TWK_LINE=telnet:fd:0 TWK_CONSOLE=none "$twk" DOOR.SYS
