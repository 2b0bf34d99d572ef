#!/usr/bin/env bash
# Rename onto the task file to its "desktop://snapshot-changed" event, median
# and p95, for a 200-task and a 5,000-task file, beside the `snapshot`
# command's own time on the same project. Target: p95 within the debounce
# (100 ms) plus 1.5x the snapshot time.
#   bench/watch_latency.sh [build-folder] [runs]   (default build/release, 30)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-30}
if [[ ! -x $build/bench/watch_bench ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${JOBS:-4}" --target watch_bench
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$build/bench/watch_bench" --latency "$runs"
