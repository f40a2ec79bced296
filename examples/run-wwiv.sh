#!/bin/sh
# run-wwiv.sh NODE DOORSYS HANDLE
# WWIV 5 on Linux: a chain in exec mode "DOOR32 (Socket)" with the command
# line /bbs/doors/tarnwick/run-wwiv.sh %N %R %H. %N is the node, %R the
# DOOR.SYS WWIV writes in e/<node>/temp/, %H the caller's telnet socket WWIV
# hands the door, on which the door speaks telnet itself.
door=/bbs/doors/tarnwick
twk=/usr/local/bin/twk

case $1 in ''|*[!0-9]*) start=$door ;; *) start=$door/node$1 ;; esac
[ -d "$start" ] || start=$door
case $3 in
  ''|*[!0-9]*) echo "run-wwiv.sh: the socket handle (%H) is no number: '$3'" >&2; exit 1 ;;
esac
umask 007  # the files the door creates: for its user and group only (section 2)
cd "$start" || exit 1
TWK_LINE=telnet:fd:$3 TWK_CONSOLE=none exec "$twk" "$2"
