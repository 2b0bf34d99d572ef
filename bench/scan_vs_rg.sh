#!/usr/bin/env bash
# The repository scan against ripgrep on a large real tree, warm cache.
#   bench/scan_vs_rg.sh            kernel source of Debian's linux-source-6.1
#                                  (or /usr/lib/python3 when disk is short)
#   MIRL_BENCH_TREE=dir bench/scan_vs_rg.sh   any other tree
# Target: one scan with both scanners within 1.5x of the two rg runs together.
# Checks: the files walked are `rg --files --no-require-git`, and every finding's
# path:line is among rg's hits. Exit status 1 when a check or the target fails.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
rounds=${MIRL_BENCH_ROUNDS:-5}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]; }
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  local apt=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install -y -q --no-install-recommends "$@" || { "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends "$@"; }
}

installed ripgrep || apt_install ripgrep

work=$(mktemp -d "${TMPDIR:-/tmp}/mirl-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

tree=${MIRL_BENCH_TREE:-}
if [[ -z $tree ]]; then
  avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  if ((avail_kb > 4 * 1024 * 1024)); then
    installed linux-source-6.1 || apt_install linux-source-6.1
    echo "unpacking the kernel source ..."
    tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work"
    tree=$work/linux-source-6.1
    # Debian's packaged tree ignores everything at its top level ("/*" then
    # "!/debian/"), which would leave nothing to walk; drop those two rules.
    sed -i '/^\/\*$/d; /^!\/debian\/$/d' "$tree/.gitignore"
  else
    echo "less than 4 GiB free: scanning /usr/lib/python3 instead"
    tree=/usr/lib/python3
  fi
fi
tree=$(cd "$tree" && pwd)
export MIRL_BENCH_TREE=$tree

(cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target scan_tree_bench -j4 >/dev/null)
bench=$repo/build/release/bench/scan_tree_bench

rg_common=(--no-require-git --max-filesize 2M)
rg_comments() { rg -n -i "${rg_common[@]}" "$@" 'TODO|FIXME|HACK|XXX' . || [[ $? -eq 1 ]]; }
rg_boxes() { rg -n "${rg_common[@]}" "$@" --iglob '*.md' --iglob '*.markdown' '^\s*[-*] \[[ xX]\] ' . || [[ $? -eq 1 ]]; }
ms() { # wall time of a command in milliseconds, output dropped
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cd "$tree"
# Warm the cache, then alternate the three runs so that load changes hit all.
rg_comments >/dev/null
"$bench" --time >/dev/null
: >"$work/t_rg1" >"$work/t_rg2" >"$work/t_scan"
for ((i = 0; i < rounds; i++)); do
  ms rg_comments >>"$work/t_rg1"
  ms rg_boxes >>"$work/t_rg2"
  "$bench" --time >>"$work/t_scan"
done
rg1=$(median <"$work/t_rg1")
rg2=$(median <"$work/t_rg2")
scan=$(median <"$work/t_scan")
rg_total=$((rg1 + rg2))
echo "tree: $tree"
echo "rg comments ${rg1} ms + rg checkboxes ${rg2} ms = ${rg_total} ms; scan_tree ${scan} ms (medians of $rounds)"
status=0
if ((scan * 2 <= rg_total * 3)); then
  awk -v s="$scan" -v r="$rg_total" 'BEGIN { printf "target met: %.2fx of rg (limit 1.5x)\n", s / r }'
else
  awk -v s="$scan" -v r="$rg_total" 'BEGIN { printf "target MISSED: %.2fx of rg (limit 1.5x)\n", s / r }'
  status=1
fi

# Same files, and findings only where rg has a hit.
"$bench" --dump "$work/ours_files" "$work/ours_findings" || { echo "scanned + skipped != files walked"; status=1; }
LC_ALL=C sort -o "$work/ours_files" "$work/ours_files"
rg --files "${rg_common[@]:0:1}" . | sed 's|^\./||' | LC_ALL=C sort >"$work/rg_files"
only_ours=$(LC_ALL=C comm -23 "$work/ours_files" "$work/rg_files" | wc -l)
only_rg=$(LC_ALL=C comm -13 "$work/ours_files" "$work/rg_files" | wc -l)
echo "files: walked $(wc -l <"$work/ours_files"), rg --files $(wc -l <"$work/rg_files"); only ours $only_ours, only rg $only_rg"
((only_ours == 0 && only_rg == 0)) || status=1

hits() { sed -E 's|^\./||; s|^([^\t]*)\t([0-9]+):.*|\1:\2|' | LC_ALL=C sort -u; }
rg_comments --null | tr '\0' '\t' | hits >"$work/rg_code"
rg_boxes --null | tr '\0' '\t' | hits >"$work/rg_md"
check() { # kind, rg hits file
  local kind=$1 hits_file=$2 ours strays dropped
  ours=$work/ours_$kind
  awk -F'\t' -v k="$kind" '$1 == k { print $2 }' "$work/ours_findings" | LC_ALL=C sort -u >"$ours"
  strays=$(LC_ALL=C comm -23 "$ours" "$hits_file" | wc -l)
  dropped=$(LC_ALL=C comm -13 "$ours" "$hits_file" | wc -l)
  echo "$kind: $(wc -l <"$ours") findings, $(wc -l <"$hits_file") rg hits;" \
    "$dropped rg hits dropped by the rules (strings, non-comment uses), $strays findings outside rg's hits"
  if ((strays > 0)); then
    LC_ALL=C comm -23 "$ours" "$hits_file" | head -5 | sed 's/^/  not in rg: /'
    status=1
  fi
}
check code "$work/rg_code"
check md "$work/rg_md"
exit $status
