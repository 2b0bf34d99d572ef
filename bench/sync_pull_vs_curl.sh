#!/usr/bin/env bash
# A pull of 1,000 articles with 3 images each from a loopback reading server
# (5 ms before every answer) into an empty library, against curl --parallel
# fetching the same requests to /dev/null at the same concurrency (4 details
# and, beside them, 24 images), in the same run.
# Targets: the run's wall time within 1.5x of curl's; no "database is locked".
#   bench/sync_pull_vs_curl.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bench=$build/bench/sync_pull_bench
if [[ ! -x $bench ]]; then
  if [[ $build == build/release ]]; then
    cmake --preset release -DMIRL_BUILD_BENCH=ON >/dev/null
    cmake --build --preset release -j2 --target sync_pull_bench
  else
    echo "no $bench" >&2
    exit 1
  fi
fi
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

scratch=$(realpath -m "$build/bench-scratch/sync-pull")
rm -rf "$scratch"
mkdir -p "$scratch/home"
export HOME=$scratch/home MIRL_READING_STORE=$scratch/library

# The server lives as long as its standard input stays open.
exec 3> >("$bench" --serve "$scratch")
for _ in $(seq 1 200); do [[ -s $scratch/port ]] && break; sleep 0.05; done
[[ -s $scratch/port ]] || { echo "the server did not start" >&2; exit 1; }
base=http://127.0.0.1:$(cat "$scratch/port")

now_ms() { date +%s%3N; }

t0=$(now_ms)
curl --silent --no-progress-meter --parallel --parallel-max 4 --config "$scratch/details.curl" &
details=$!
curl --silent --no-progress-meter --parallel --parallel-max 24 --config "$scratch/images.curl" &
images=$!
wait "$details" "$images"
curl_ms=$(( $(now_ms) - t0 ))

read -r run_ms pulled errors < <("$bench" --pull "$base" | tee "$scratch/run.txt")
exec 3>&-

echo "curl --parallel: ${curl_ms} ms; sync run: ${run_ms} ms, pulled ${pulled}, ${errors} error lines"
status=0
if grep -q "database is locked" "$scratch/run.txt"; then
  echo "FAIL: database is locked" >&2
  status=1
fi
if [[ $pulled != 1000 ]]; then
  echo "FAIL: pulled $pulled of 1000" >&2
  status=1
fi
if (( run_ms * 2 > curl_ms * 3 )); then
  echo "FAIL: the run took more than 1.5x curl's time" >&2
  status=1
fi
exit $status
