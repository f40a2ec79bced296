#!/bin/sh
# run-twk.sh NODE DROPFILE
# The caller on standard input and output: Synchronet and ENiGMA½ in their
# standard-I/O modes, and most other Linux hosts. The door starts in the
# node's start folder, $door/nodeNODE, or in $door itself when there is no
# such folder (a board with one node).
door=/bbs/doors/tarnwick
twk=/usr/local/bin/twk

case $1 in ''|*[!0-9]*) start=$door ;; *) start=$door/node$1 ;; esac
[ -d "$start" ] || start=$door
umask 007  # the files the door creates: for its user and group only (section 2)
cd "$start" || exit 1
TWK_LINE=stdio TWK_CONSOLE=none exec "$twk" "$2"
