#!/usr/bin/env bash
# Installs the Debian packages Tarnwick needs, when they are missing. Safe to
# run again; does nothing when all is there.
#   scripts/install-deps.sh          building, running and testing (make, make test)
#   scripts/install-deps.sh --build  building and running only (make release, make install)
#   scripts/install-deps.sh --deb    and the Debian package's tools (make deb)
#   scripts/install-deps.sh --bench  and the benchmarks' tools (make bench)
#   scripts/install-deps.sh --fuzz   and clang's libFuzzer (make fuzz)
set -euo pipefail

# What building the programs and running the door need.
build=(
  cmake g++ make pkg-config
  libncurses-dev
  libarchive-dev
  lrzsz
)
# What making the Debian package needs: dpkg-shlibdeps for its Depends (in
# dpkg-dev) and lintian to check it.
deb=(
  dpkg-dev lintian
)
# What only the tests need: GoogleTest, and the end-to-end tests' tmux,
# socat, Python and libvterm (the caller's terminal in the profile tests),
# and the package's tools (the test of make deb).
tests=(
  libgtest-dev libgmock-dev
  tmux socat python3
  libvterm-dev
  "${deb[@]}"
)

case "${1:-}" in
  --build) packages=("${build[@]}") ;;
  --deb) packages=("${build[@]}" "${deb[@]}") ;;
  "") packages=("${build[@]}" "${tests[@]}") ;;
  --bench) packages=("${build[@]}" "${tests[@]}" libbenchmark-dev ripgrep python3-matplotlib) ;;
  --fuzz) packages=("${build[@]}" "${tests[@]}" clang libclang-rt-14-dev) ;;
  *) echo "usage: $0 [--build|--deb|--bench|--fuzz]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Root installs them itself; anyone else through sudo.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "$0: these Debian packages are missing: ${missing[*]}" >&2
    echo "$0: run this as root (or install sudo), then run make again" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
