#!/bin/sh
# run-twk-tcp.sh NODE PORT DROPFILE
# A host that listens on a port of its own and waits for the door to
# connect back: ENiGMA½ with io: socket, whose door entry passes
# args: [ "{node}", "{srvPort}", "{dropFilePath}" ]. The host speaks no
# telnet on that port, so the line is plain tcp:.
door=/bbs/doors/tarnwick
twk=/usr/local/bin/twk

case $1 in ''|*[!0-9]*) start=$door ;; *) start=$door/node$1 ;; esac
[ -d "$start" ] || start=$door
case $2 in
  ''|*[!0-9]*) echo "run-twk-tcp.sh: the second argument must be the host's port, not '$2'" >&2; exit 1 ;;
esac
umask 007  # the files the door creates: for its user and group only (section 2)
cd "$start" || exit 1
TWK_LINE=tcp:127.0.0.1:$2 TWK_CONSOLE=none exec "$twk" "$3"
