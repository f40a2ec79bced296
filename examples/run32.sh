#!/bin/sh
# run32.sh NODE DROP
# DOOR32.SYS with the caller's socket handed down by the host: Mystic
# (data: /bbs/doors/tarnwick/run32.sh %N %P) and Synchronet in socket mode
# (command line: /bbs/doors/tarnwick/run32.sh %# %f). DROP is the drop file,
# or the folder the host wrote door32.sys (or DOOR32.SYS) in. The door reads
# the socket's number from line 2 of the file, so TWK_LINE must not be set.
door=/bbs/doors/tarnwick
twk=/usr/local/bin/twk

case $1 in ''|*[!0-9]*) start=$door ;; *) start=$door/node$1 ;; esac
[ -d "$start" ] || start=$door
drop=$2
if [ -d "$drop" ]; then
  if [ -f "$drop/door32.sys" ]; then drop=$drop/door32.sys; else drop=$drop/DOOR32.SYS; fi
fi
umask 007  # the files the door creates: for its user and group only (section 2)
cd "$start" || exit 1
unset TWK_LINE
exec "$twk" "$drop"
