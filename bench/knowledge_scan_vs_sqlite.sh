#!/usr/bin/env bash
# The knowledge scan of 2,000 Markdown files (about 5.6 KB each, a third of
# the lines Chinese) with 10 other projects' 2,000 full-text rows each in the
# table, against the sqlite3 command-line tool inserting the same document and
# full-text rows into the same registry in one transaction.
# Targets: first scan within 2 s and within 3x of sqlite3; rescan within 1 s
# and within 3.5x of sqlite3; a rescan after 200 of the 2,000 files changed
# (a different 200 each time, each with a new text) within 0.3x of the first
# scan. Also prints where a rescan's time goes and the peak RSS.
# The other projects' rows lie where this version's scans put them (each
# project's rows in its rowid band); with KNOWLEDGE_BENCH_OLDER_ROWS=1 they
# are where an earlier version put them, which every scan reads through.
#   bench/knowledge_scan_vs_sqlite.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bench=$build/bench/knowledge_scan_bench
if [[ ! -x $bench ]]; then
  if [[ $build == build/release ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j3 --target knowledge_scan_bench
  else
    echo "no $bench" >&2
    exit 1
  fi
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (scripts/setup installs it)" >&2; exit 1; }

scratch=$(realpath -m "$build/bench-scratch/knowledge")
ref=$scratch/reference
mkdir -p "$scratch"
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
unset XDG_CONFIG_HOME
mkdir -p "$HOME"

# The rows as SQL; this also leaves a fresh registry holding only the other
# projects' rows, the starting point of every reference run.
"$bench" --emit-sql "$scratch/rows.sql"
registry=$("$bench" --fixture)

reference_ms() {
  local runs=() t0 t1
  for _ in 1 2 3 4 5; do
    rm -rf "$ref" && mkdir -p "$ref"
    cp "$registry"/workspace.sqlite* "$ref"/
    t0=$(date +%s%N)
    sqlite3 "$ref/workspace.sqlite" <"$scratch/rows.sql" >/dev/null
    t1=$(date +%s%N)
    runs+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p | awk '{printf "%.1f", $1 / 1000}'
}
sqlite_ms=$(reference_ms)
rows=$(sqlite3 "$ref/workspace.sqlite" "SELECT count(*) FROM knowledge_documents")
[[ $rows == 2000 ]] || { echo "reference wrote $rows document rows" >&2; exit 1; }

"$bench" --benchmark_out="$scratch/result.json" --benchmark_out_format=json | tee "$scratch/console.txt"
read -r first rescan changed < <(python3 - "$scratch/result.json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
first = next(v for k, v in runs.items() if k.startswith("BM_FirstScan"))
rescan = next(v for k, v in runs.items() if k.startswith("BM_Rescan/"))
changed = next(v for k, v in runs.items() if k.startswith("BM_RescanAfterChanges"))
print(f"{first:.1f} {rescan:.1f} {changed:.1f}")
PY
)
first_ratio=$(awk -v a="$first" -v b="$sqlite_ms" 'BEGIN { printf "%.2f", a / b }')
rescan_ratio=$(awk -v a="$rescan" -v b="$sqlite_ms" 'BEGIN { printf "%.2f", a / b }')
changed_ratio=$(awk -v a="$changed" -v b="$first" 'BEGIN { printf "%.2f", a / b }')
echo "sqlite3 inserting the same rows in one transaction: ${sqlite_ms} ms"
echo "first scan: ${first} ms (target <= 2000), ${first_ratio}x sqlite3 (target <= 3)"
echo "rescan: ${rescan} ms (target <= 1000), ${rescan_ratio}x sqlite3 (target <= 3.5)"
echo "rescan after 200 of 2000 changed: ${changed} ms, ${changed_ratio}x the first scan (target <= 0.3)"

ok=1
awk -v v="$first" 'BEGIN { exit !(v <= 2000) }' || { echo "first scan slower than 2 s" >&2; ok=0; }
awk -v v="$rescan" 'BEGIN { exit !(v <= 1000) }' || { echo "rescan slower than 1 s" >&2; ok=0; }
awk -v r="$first_ratio" 'BEGIN { exit !(r <= 3) }' || { echo "first scan slower than 3x sqlite3" >&2; ok=0; }
awk -v r="$rescan_ratio" 'BEGIN { exit !(r <= 3.5) }' || { echo "rescan slower than 3.5x sqlite3" >&2; ok=0; }
awk -v r="$changed_ratio" 'BEGIN { exit !(r <= 0.3) }' || { echo "rescan after changes slower than 0.3x the first scan" >&2; ok=0; }
[[ $ok == 1 ]]
