#!/usr/bin/env bash
# The page bridge's soak for as long as asked: bursts of concurrent commands,
# reloads with commands in flight, idle gaps, parse events and outside edits
# of the task file, on the program with the real interface under Xvfb.
#   bench/bridge_soak.sh [minutes] [build-folder]     (default 30, build/dev)
# MIRL_BRIDGE_SOAK_SEED repeats a run's order of calls and gaps.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-30}
build=${2:-build/dev}
program=$build/e2e/bresk
if [[ ! -x $program ]]; then
  cmake --build "$build" -j4 --target bresk-web-build
fi
export MIRL_BRIDGE_SOAK_SECONDS=$((minutes * 60))
exec xvfb-run -a -s "-screen 0 1400x900x24" python3 apps/desktop/native/tests/e2e/bridge_soak_e2e.py \
  --bresk "$program" --fixture apps/desktop/native/tests/e2e/fixtures/board-project
