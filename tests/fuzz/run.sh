#!/usr/bin/env bash
# Runs every libFuzzer target of a TWK_FUZZ build for a set time each.
#
#   tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
#
# Each target starts from the kept inputs (tests/fuzz/corpus/<name> and
# tests/fuzz/regressions/<name>) and grows its own working corpus in
# BUILD_DIR/fuzz/corpus/<name>, which later runs go on from. A crash or a
# failed property leaves its input in BUILD_DIR/fuzz/crashes/; copy it into
# tests/fuzz/regressions/<name>/ once fixed, so every test run replays it.
# The figures of the run are written to BUILD_DIR/fuzz/summary.txt.
set -uo pipefail

build=${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(dropfile config nodelist renderer telnet batch nodediff address address_scan changes)

out="$build/fuzz"
mkdir -p "$out/crashes" "$out/tmp" "$out/logs"
summary="$out/summary.txt"
: >"$summary"
failed=0
total_runs=0

# Longest input per target: files, lines and texts of a few kilobytes reach
# every rule; the node list, the address scans and the renderer get room
# for long lines and repeat patterns; a node diff takes an old list and the
# diff.
max_len() {
  case "$1" in
    nodelist | address_scan | renderer) echo 65536 ;;
    nodediff) echo 32768 ;;
    *) echo 8192 ;;
  esac
}

printf '%-12s %12s %10s %8s %s\n' target runs exec/s corpus result | tee -a "$summary"
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "run.sh: $bin is missing (configure with -DTWK_FUZZ=ON and build)" >&2
    failed=1
    continue
  fi
  mkdir -p "$out/corpus/$t"
  log="$out/logs/$t.log"
  # libFuzzer refuses a corpus folder that does not exist (git keeps no
  # empty folders).
  seeds=()
  for d in "$here/corpus/$t" "$here/regressions/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  TMPDIR="$out/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" \
    "$out/corpus/$t" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$out/corpus/$t" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    result=clean
  else
    result="FAILED (exit $rc, see $log)"
    failed=1
  fi
  total_runs=$((total_runs + ${runs:-0}))
  printf '%-12s %12s %10s %8s %s\n' "$t" "${runs:-?}" "${speed:-?}" "$corpus" "$result" | tee -a "$summary"
done
echo "inputs tried: $total_runs in ${seconds} s per target" | tee -a "$summary"
if [ $failed -ne 0 ]; then
  echo "run.sh: failures; inputs are in $out/crashes" >&2
  ls -l "$out/crashes" >&2
fi
exit $failed
