#!/usr/bin/env bash
# Knowledge search over the knowledge scan benchmark's fixture (2,000
# documents beside 10 other projects' 2,000 full-text rows each): one-, two-
# and three-term ASCII, CJK and mixed queries, each call with its own
# registry open, and the statement alone against the sqlite3 command-line
# tool's .timer figure for the same statement on the same file, in the same
# run (the tool runs before and after the benchmark; medians of both).
# Targets: every call's p95 within 10 ms; the statement within 1.5x of sqlite3
# (wall time, or processor time where sqlite3's takes under 3 ms).
# The other projects' rows lie in their rowid bands, or with
# KNOWLEDGE_BENCH_OLDER_ROWS=1 where an earlier version put them.
#   bench/knowledge_search_vs_sqlite.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bench=$build/bench/knowledge_search_bench
if [[ ! -x $bench ]]; then
  if [[ $build == build/release ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j3 --target knowledge_search_bench
  else
    echo "no $bench" >&2
    exit 1
  fi
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (scripts/setup installs it)" >&2; exit 1; }

scratch=$(realpath -m "$build/bench-scratch/knowledge")
mkdir -p "$scratch"
export HOME=$scratch/home GIT_CONFIG_NOSYSTEM=1
unset XDG_CONFIG_HOME
mkdir -p "$HOME"

# Builds the fixture on first use; gives the registry file, the runs per
# query and the query names.
"$bench" --emit-cli "$scratch/search.sql" >"$scratch/queries.txt"
registry=$(sed -n 1p "$scratch/queries.txt")

sqlite3 "$registry" <"$scratch/search.sql" >"$scratch/shell-before.txt"
"$bench" --benchmark_out="$scratch/search-result.json" --benchmark_out_format=json | tee "$scratch/search-console.txt"
sqlite3 "$registry" <"$scratch/search.sql" >"$scratch/shell-after.txt"

python3 - "$scratch" <<'PY'
import json, re, statistics, sys
d = sys.argv[1]
lines = open(f"{d}/queries.txt").read().split("\n")
runs, names = int(lines[1]), [n for n in lines[2:] if n]
def shell(f):
    text = open(f).read()
    wall = [float(m.group(1)) * 1000 for m in re.finditer(r"Run Time: real ([0-9.]+)", text)]
    cpu = [(float(m.group(1)) + float(m.group(2))) * 1000
           for m in re.finditer(r"Run Time: real [0-9.]+ user ([0-9.]+) sys ([0-9.]+)", text)]
    assert len(wall) == len(cpu) == runs * len(names), f"{f}: {len(wall)} timings"
    return [(wall[i * runs:(i + 1) * runs], cpu[i * runs:(i + 1) * runs]) for i in range(len(names))]
before, after = shell(f"{d}/shell-before.txt"), shell(f"{d}/shell-after.txt")
bench = {b["run_name"].split("/iterations:")[0]: b for b in json.load(open(f"{d}/search-result.json"))["benchmarks"]}
ok = True
print(f"{'query':8} {'p50 ms':>7} {'p95 ms':>7} {'open':>5} {'stmt ms':>8} {'sqlite3 ms':>10} {'ratio':>6} "
      f"{'cpu ratio':>9}")
for i, n in enumerate(names):
    call, stmt = bench[f"BM_Search/{n}"], bench[f"BM_Statement/{n}"]
    # .timer prints whole milliseconds of wall time: means of many runs on
    # both sides (the benchmark's real_time is the mean of its calls). The
    # processor time beside it is steadier on a loaded machine.
    ref = statistics.mean(before[i][0] + after[i][0])
    ref_cpu = statistics.mean(before[i][1] + after[i][1])
    ratio = stmt["real_time"] / ref if ref > 0 else float("inf")
    cpu_ratio = stmt["cpu_mean_ms"] / ref_cpu if ref_cpu > 0 else float("inf")
    # Below a few milliseconds the whole milliseconds of .timer's real time
    # are mostly 0.000 with an occasional 0.001: their mean says nothing of
    # the statement. Its processor time
    # has microseconds: that ratio is the one judged there.
    judged = cpu_ratio if ref < 3 else ratio
    print(f"{n:8} {call['p50_ms']:7.2f} {call['p95_ms']:7.2f} {100 * call['open_share']:4.0f}% "
          f"{stmt['real_time']:8.2f} {ref:10.2f} {ratio:6.2f} {cpu_ratio:9.2f}")
    if call["p95_ms"] > 10:
        print(f"  {n}: p95 {call['p95_ms']:.2f} ms over 10 ms", file=sys.stderr); ok = False
    if judged > 1.5:
        print(f"  {n}: statement {judged:.2f}x sqlite3{' (processor time)' if ref < 3 else ''}, over 1.5x",
              file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
PY
