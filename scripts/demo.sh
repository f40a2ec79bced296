#!/usr/bin/env bash
# Starts the door in local mode on a fresh copy of the demo data, with the
# SysOp's console on this terminal. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac

run="$build/demo-run"
rm -rf "$run"
mkdir -p "$run"
cp -R "$top/demo/." "$run/"
# The demo's TWK.CFG uses paths relative to its folder; make them absolute so
# the door finds everything whatever folder it is started from.
{
  echo -en "$run/nodelist\r\n"
  echo -en "$run/results.txt\r\n"
  echo -en "$run\r\n"
  echo -en "unused\r\n"
  echo -en "Tarnwick Demo BBS\r\n"
} > "$run/TWK.CFG"
rm -f "$run/TWK.DAT" "$run/TWK.LOG"

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "make demo needs a terminal: the door runs in local mode on this screen." >&2
  exit 1
fi
cd "$run"
echo "Starting Tarnwick in local mode (Alt-X returns, Q quits from the menu)..."
exec "$build/twk"
