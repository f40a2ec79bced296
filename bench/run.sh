#!/usr/bin/env bash
# Runs the benchmarks on a build made with -DTWK_BENCH=ON (make bench).
#   bench/run.sh BUILD_DIR [bench.py options: --quick, --rounds N, --only a,b, --doc]
# Figures go to BUILD_DIR/bench-results; --doc also writes them into
# docs/performance.md and docs/performance-search.png.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: bench/run.sh BUILD_DIR [options]}"
shift
for tool in grep wc; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
command -v rg >/dev/null || echo "bench: ripgrep (rg) is missing; its column stays empty" >&2
[ -x "$build/bench/scan_bench" ] || {
  echo "bench: $build/bench/scan_bench is not built (configure with -DTWK_BENCH=ON)" >&2
  exit 1
}
# The plot needs matplotlib: the distribution's python3-matplotlib belongs to
# the system interpreter, which another python3 first in PATH may not see.
python=python3
if ! python3 -c 'import matplotlib' 2>/dev/null && [ -x /usr/bin/python3 ] &&
   /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  python=/usr/bin/python3
fi
exec "$python" "$here/bench.py" "$build" "$@"
