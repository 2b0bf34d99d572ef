#!/usr/bin/env bash
# Arming the task-file watcher over a tree of 5,000 folders against
# `inotifywait -r -m` establishing its watches on the same tree (warm cache).
# Target: within 2x.
#   bench/watch_arm.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if ! command -v inotifywait >/dev/null 2>&1; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends inotify-tools
fi
if [[ ! -x $build/bench/watch_bench ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j4 --target watch_bench
fi

tree=$(realpath -m "$build/bench-scratch/watch/tree")
if [[ ! -f $tree/.complete ]]; then
  rm -rf "$tree"
  # 20 x 10 x 25 = 5,000 folders below the root, a file in each.
  for a in $(seq -w 0 19); do
    for b in $(seq 0 9); do
      for c in $(seq -w 0 24); do mkdir -p "$tree/a$a/b$b/c$c"; done
    done
  done
  find "$tree" -mindepth 3 -type d -exec sh -c 'for d; do : >"$d/MIRL.md"; done' sh {} +
  touch "$tree/.complete"
fi

read -r ours watches < <("$build/bench/watch_bench" --arm "$tree")

inotify_ms() {
  local t0 t1 fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  t0=$(date +%s%N)
  inotifywait -r -m -e modify "$tree" 2>"$fifo" >/dev/null &
  local pid=$!
  # It says so on standard error once every watch is in place.
  grep -q -m1 'Watches established' <"$fifo" || true
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$fifo"
  echo $(((t1 - t0) / 1000))
}

runs=()
inotify_ms >/dev/null  # warm
for _ in 1 2 3 4 5 6 7; do runs+=("$(inotify_ms)"); done
theirs=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 4p | awk '{printf "%.1f", $1 / 1000}')
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
echo "watcher armed $watches watches: ${ours} ms"
echo "inotifywait -r -m: ${theirs} ms"
echo "ratio watcher / inotifywait: ${ratio} (target <= 2)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 2.0) }' || { echo "arming slower than 2x inotifywait" >&2; exit 1; }
