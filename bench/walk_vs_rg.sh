#!/usr/bin/env bash
# The walker with discovery's settings against ripgrep's file lister on a
# generated tree of 100,000 files with nested .gitignore files (warm cache).
# Both must list the same files; the target is within 2x of
# `rg --files --no-require-git --sort path`. Also reports plain `rg --files`
# and discovery on the tree and on a folder with 5,000 restore points.
#   bench/walk_vs_rg.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if ! command -v rg >/dev/null 2>&1; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends ripgrep
fi
if [[ ! -x $build/bench/walk_bench ]]; then
  if [[ $build == build/release ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j4 --target walk_bench
  else
    echo "no $build/bench/walk_bench" >&2
    exit 1
  fi
fi

scratch=$(realpath -m "$build/bench-scratch/walk")
tree=$scratch/tree
restore=$scratch/restore
mkdir -p "$scratch"
# No user or system git settings: the global excludes file must not differ.
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
unset XDG_CONFIG_HOME
mkdir -p "$HOME"

if [[ ! -f $tree/.complete ]]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
count = 0
for a in range(20):
    for b in range(10):
        for c in range(10):
            d = os.path.join(root, f"a{a:02}", f"b{b}", f"c{c}")
            os.makedirs(d, exist_ok=True)
            for i in range(50):
                ext = random.choice([".txt", ".md", ".log", ".rs", ".tmp"])
                open(os.path.join(d, f"f{i:02}{ext}"), "w").close()
                count += 1
    with open(os.path.join(root, f"a{a:02}", ".gitignore"), "w") as f:
        f.write("*.log\n!f0*.log\nb9/\n")
    with open(os.path.join(root, f"a{a:02}", "b1", ".gitignore"), "w") as f:
        f.write("/c[0-4]/*.tmp\n**/f1?.md\n")
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("# top\n*.tmp\n!c7/*.tmp\n")
assert count == 100000, count
PY
  touch "$tree/.complete"
fi

if [[ ! -f $restore/.complete ]]; then
  rm -rf "$restore"
  mkdir -p "$restore/.mirl/history"
  printf -- '---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] one <!--t:abcdef-->\n' >"$restore/MIRL.md"
  (cd "$restore/.mirl/history" && seq -f 'v%06g.snap' 1 5000 | xargs touch && : >index.jsonl)
  touch "$restore/.complete"
fi

# The same list, in the same order.
"$build/bench/walk_bench" --list "$tree" >"$scratch/ours.txt"
rg --files --no-require-git --sort path "$tree" >"$scratch/rg.txt"
if ! cmp -s "$scratch/ours.txt" "$scratch/rg.txt"; then
  echo "walker and rg list different files:" >&2
  diff "$scratch/ours.txt" "$scratch/rg.txt" | head -20 >&2
  exit 1
fi
echo "both list $(wc -l <"$scratch/ours.txt") files"

median_ms() {
  local runs=() t0 t1
  "$@" >/dev/null  # warm
  for _ in 1 2 3 4 5 6 7; do
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    runs+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 4p | awk '{printf "%.1f", $1 / 1000}'
}

ours=$(median_ms "$build/bench/walk_bench" --list "$tree")
sorted=$(median_ms rg --files --no-require-git --sort path "$tree")
plain=$(median_ms rg --files "$tree")
ratio=$(awk -v a="$ours" -v b="$sorted" 'BEGIN { printf "%.2f", a / b }')
echo "walker (discovery settings): ${ours} ms"
echo "rg --files --no-require-git --sort path: ${sorted} ms"
echo "rg --files: ${plain} ms"
echo "ratio walker / rg sorted: ${ratio} (target <= 2)"

MIRL_BENCH_TREE=$tree MIRL_BENCH_RESTORE=$restore "$build/bench/walk_bench" --benchmark_min_time=0.5
awk -v r="$ratio" 'BEGIN { exit !(r <= 2.0) }' || { echo "walker slower than 2x rg" >&2; exit 1; }
