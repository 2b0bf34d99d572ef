#!/usr/bin/env bash
# Our extractor against Readability (over jsdom) on the extraction fixtures,
# in one run: token F1 against each fixture's .txt and the median time per
# fixture, both parses included. Targets (checked by extract_score.mjs): our
# mean F1 >= 0.90, none below 0.75, at most 0.03 below Readability's mean;
# our median time per fixture at most a tenth of Readability's.
#   bench/extract_vs_readability.sh            build dir: build/release
#   MIRL_BUILD_DIR=build/opt bench/extract_vs_readability.sh
# Exit status 2 when a target is missed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${MIRL_BUILD_DIR:-$repo/build/release}
bench=$build/bench/extract_bench
[[ -x $bench ]] || cmake --build "$build" -j 2 --target extract_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/mirl-extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/texts"
# Its own status only tells its own targets; the combined check follows.
"$bench" --score "$work/texts" >"$work/ours.txt" || true
node "$repo/bench/extract_score.mjs" --ours "$work/texts" "$work/ours.txt"
