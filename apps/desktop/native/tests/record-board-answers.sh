#!/bin/sh
# Re-records tests/fixtures/board_answers.jsonl: the board commands' answers
# that board_answers_itest.cpp compares byte for byte. Record only when an
# answer is meant to change, from the code whose answers are the reference.
#
#   tests/record-board-answers.sh [build folder]     (default build/dev)
# Build first: cmake --build --preset dev --target mirl-desktop-integration
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
build=${1:-$repo/build/dev}
suite=$(find "$build" -name mirl-desktop-integration -type f -perm -u+x | head -n 1)
[ -n "$suite" ] || { echo "record-board-answers: no mirl-desktop-integration under $build" >&2; exit 1; }

MIRL_RECORD_BOARD_ANSWERS=1 "$suite" --gtest_filter='BoardAnswers.AnswersMatchTheRecording'
"$suite" --gtest_filter='BoardAnswers.AnswersMatchTheRecording'
echo "recorded $here/fixtures/board_answers.jsonl"
