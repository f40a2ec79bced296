#!/usr/bin/env bash
# The record of what `make install` put under a prefix, and `make uninstall`
# from it. The manifest lives in the installed tree itself,
# PREFIX/share/tarnwick/install-manifest.txt, one installed path a line (as
# seen without DESTDIR), so an install under another prefix has a manifest of
# its own and never overwrites this one.
#   scripts/install-manifest.sh write CMAKE_MANIFEST PREFIX
#       after `cmake --install`: records the files of CMake's manifest (which
#       names them with DESTDIR in front), added to those an earlier install
#       under the same prefix recorded
#   scripts/install-manifest.sh remove PREFIX
#       removes every recorded file, then the manifest, then the project's own
#       folders (those named tarnwick, and below them) left empty
# DESTDIR is taken from the environment, as make and cmake take it.
set -euo pipefail

die() { echo "install-manifest.sh: $*" >&2; exit 1; }

mode=${1:-}
case "$mode" in
  write) [ $# -eq 3 ] || die "usage: $0 write CMAKE_MANIFEST PREFIX"; prefix=$3 ;;
  remove) [ $# -eq 2 ] || die "usage: $0 remove PREFIX"; prefix=$2 ;;
  *) die "usage: $0 write CMAKE_MANIFEST PREFIX | remove PREFIX" ;;
esac
case "$prefix" in
  /*) ;;
  *) die "PREFIX must be an absolute path, not '$prefix'" ;;
esac
prefix=${prefix%/}
[ -n "$prefix" ] || die "PREFIX must not be /"
destdir=${DESTDIR:-}
destdir=${destdir%/}
manifest="$prefix/share/tarnwick/install-manifest.txt"

# A recorded path is one under the prefix, without . or .. components.
check_path() {
  case "$1" in
    "$prefix"/*) ;;
    *) die "$manifest: '$1' is not under $prefix" ;;
  esac
  case "/$1/" in
    */./*|*/../*) die "$manifest: '$1' has a . or .. in it" ;;
  esac
}

if [ "$mode" = write ]; then
  cmake_manifest=$2
  [ -f "$cmake_manifest" ] || die "cannot read $cmake_manifest"
  list=$(mktemp)
  trap 'rm -f "$list"' EXIT
  while IFS= read -r path || [ -n "$path" ]; do
    [ -n "$path" ] || continue
    path=${path#"$destdir"}
    check_path "$path"
    printf '%s\n' "$path" >> "$list"
  done < "$cmake_manifest"
  if [ -f "$destdir$manifest" ]; then
    while IFS= read -r path; do
      check_path "$path"
      printf '%s\n' "$path" >> "$list"
    done < "$destdir$manifest"
  fi
  grep -vxF "$manifest" "$list" | LC_ALL=C sort -u > "$list.sorted" || true
  mv "$list.sorted" "$list"
  mkdir -p "$destdir$prefix/share/tarnwick"
  cp "$list" "$destdir$manifest.tmp"
  chmod 644 "$destdir$manifest.tmp"
  mv "$destdir$manifest.tmp" "$destdir$manifest"
  echo "Recorded $(wc -l < "$list") installed files in $destdir$manifest (make uninstall PREFIX=$prefix removes them)"
  exit 0
fi

[ -f "$destdir$manifest" ] || die "no $destdir$manifest: make install put nothing under $destdir$prefix (give the PREFIX and DESTDIR of the install)"
paths=()
while IFS= read -r path; do
  [ -n "$path" ] || continue
  check_path "$path"
  paths+=("$path")
done < "$destdir$manifest"
removed=0
for path in "${paths[@]}"; do
  if [ -f "$destdir$path" ] || [ -L "$destdir$path" ]; then
    rm -f "$destdir$path"
    removed=$((removed + 1))
  fi
done
rm -f "$destdir$manifest"
# The project's own folders, deepest first, when nothing else is left in them.
for path in "${paths[@]}" "$manifest"; do
  dir=${path%/*}
  while [ "$dir" != "$prefix" ]; do
    case "/${dir#"$prefix"/}/" in
      */tarnwick/*) rmdir "$destdir$dir" 2>/dev/null || true ;;
    esac
    dir=${dir%/*}
  done
done
echo "Removed $removed files from $destdir$prefix"
