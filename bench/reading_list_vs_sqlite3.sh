#!/usr/bin/env bash
# list_articles end to end on the generated library of reading_list_bench
# (10,000 articles, 30,000 annotations, 2,000 links) against the sqlite3
# command-line tool running the same summary SELECT on the same file
# (.timer on, rows to /dev/null), in the same run.
# Targets: list_articles and get_article_detail p95 under 20 ms each;
# list_articles' median within 2x of sqlite3's median.
#   bench/reading_list_vs_sqlite3.sh [build-folder]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bench=$build/bench/reading_list_bench
if [[ ! -x $bench ]]; then
  if [[ $build == build/release ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j2 --target reading_list_bench
  else
    echo "no $bench" >&2
    exit 1
  fi
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (scripts/setup installs it)" >&2; exit 1; }

scratch=$(realpath -m "$build/bench-scratch")
mkdir -p "$scratch"
export HOME=$scratch/home MIRL_READING_STORE=$scratch/home/reading
mkdir -p "$HOME"

root=$("$bench" --fixture)
db=$root/reading.sqlite

# The summary query of list_articles, as the store runs it.
query="SELECT a.id, a.url, a.title, a.site_name, a.excerpt, a.byline, a.cover_file, a.word_count,
 a.reading_minutes, a.added_at, a.last_opened_at, a.progress_percent, a.progress_anchor, a.read_at,
 (SELECT COUNT(*) FROM annotations n WHERE n.article_id = a.id), a.parse_status, a.parse_error, a.kind,
 a.updated_at FROM articles a ORDER BY a.added_at DESC;"

sqlite_ms() {
  local runs=()
  for _ in $(seq 1 21); do
    t=$(printf '.timer on\n.output /dev/null\n%s\n' "$query" | sqlite3 "$db" | awk '/^Run Time/ { print $4 * 1000 }')
    runs+=("$t")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 11p
}
sqlite=$(sqlite_ms)

"$bench" --benchmark_out="$scratch/reading_list.json" --benchmark_out_format=json | tee "$scratch/reading_list.txt"
read -r list_med list_p95 detail_p95 < <(python3 - "$scratch/reading_list.json" <<'PY'
import json, sys
rows = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
def get(prefix, agg):
    return next(v for k, v in rows.items() if k.startswith(prefix) and k.endswith("_" + agg))
print(f'{get("BM_ListArticles", "median"):.2f} {get("BM_ListArticles", "p95"):.2f} {get("BM_ArticleDetail", "p95"):.2f}')
PY
)
ratio=$(awk -v a="$list_med" -v b="$sqlite" 'BEGIN { printf "%.2f", a / b }')
echo "sqlite3 running the summary SELECT: ${sqlite} ms (median of 21)"
echo "list_articles: median ${list_med} ms, p95 ${list_p95} ms (target < 20), ${ratio}x sqlite3 (target <= 2)"
echo "get_article_detail of 1 MB with 500 annotations: p95 ${detail_p95} ms (target < 20)"

ok=1
awk -v v="$list_p95" 'BEGIN { exit !(v < 20) }' || { echo "list_articles p95 over 20 ms" >&2; ok=0; }
awk -v v="$detail_p95" 'BEGIN { exit !(v < 20) }' || { echo "get_article_detail p95 over 20 ms" >&2; ok=0; }
awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' || { echo "list_articles slower than 2x sqlite3" >&2; ok=0; }
[[ $ok == 1 ]]
