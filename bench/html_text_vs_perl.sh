#!/usr/bin/env bash
# The HTML text helpers on 24 MiB inputs.
#   bench/html_text_vs_perl.sh                 a real HTML page from /usr/share/doc
#   MIRL_BENCH_SOURCE=page.html bench/html_text_vs_perl.sh
# Targets:
# - strip_html_tags on the page repeated to 24 MiB within 2x of
#   perl -0777 -pe 's/<[^>]+>/ /g' on the same file (best of three each);
# - meta_content and og_image_url on unclosed "<meta content='": 24 MiB under
#   1 s, and at most 2.2x the time of 12 MiB (linear).
# Exit status 1 when a target is missed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${MIRL_BUILD_DIR:-$repo/build/release}
bench=$build/bench/html_text_bench
[[ -x $bench ]] || cmake --build "$build" -j 3 --target html_text_bench

source=${MIRL_BENCH_SOURCE:-}
if [[ -z $source ]]; then
  for candidate in /usr/share/doc/nettle-dev/nettle.html /usr/share/doc/libjs-underscore/index.html; do
    [[ -f $candidate ]] && { source=$candidate; break; }
  done
fi
if [[ -z $source ]]; then
  source=$(find /usr/share/doc -name '*.html' -size +50k 2>/dev/null | head -n 1)
fi
[[ -n $source ]] || { echo "no HTML page found; set MIRL_BENCH_SOURCE" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mirl-html-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
page=$work/page.html
target=$((24 * 1024 * 1024))
: >"$page"
while (($(stat -c %s "$page") < target)); do cat "$source" >>"$page"; done
truncate -s "$target" "$page"
echo "page: $source repeated to $(stat -c %s "$page") bytes"

perl_best=$(python3 - "$page" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(["perl", "-0777", "-pe", "s/<[^>]+>/ /g", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
    t = time.perf_counter() - start
    best = t if best is None or t < best else best
print(f"{best * 1000:.1f}")
PY
)

MIRL_BENCH_PAGE=$page "$bench" --benchmark_format=json >"$work/result.json"

python3 - "$work/result.json" "$perl_best" <<'PY'
import json, sys
import re
runs = {re.sub(r"/iterations:\d+", "", b["name"]): b
        for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"}
def ms(name):
    b = runs[name]
    scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1000.0}[b["time_unit"]]
    return b["real_time"] * scale
perl = float(sys.argv[2])
ok = True
strip = ms("BM_StripHtmlTags")
print(f"strip_html_tags 24 MiB: {strip:.1f} ms; perl s/<[^>]+>/ /g: {perl:.1f} ms; ratio {strip / perl:.2f} (target <= 2)")
ok &= strip <= 2 * perl
for name in ("BM_MetaContentUnclosed", "BM_OgImageUnclosed"):
    small, large = ms(f"{name}/12"), ms(f"{name}/24")
    print(f"{name}: 12 MiB {small:.1f} ms, 24 MiB {large:.1f} ms, growth {large / small:.2f} (target <= 2.2, 24 MiB < 1000 ms)")
    ok &= large < 1000 and large <= 2.2 * small
print("targets met" if ok else "TARGET MISSED")
sys.exit(0 if ok else 1)
PY
