#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tarnwick
# need, when they are missing. Safe to run again; does nothing when all is there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev
  libncurses-dev
  libarchive-dev
  lrzsz
  tmux socat python3
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libvterm-dev ripgrep python3-matplotlib)
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
