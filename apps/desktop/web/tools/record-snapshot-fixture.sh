#!/bin/sh
# Re-records tests/fixtures/project-snapshot.json: the desktop commands'
# `project_snapshot` answer for a copy of tests/fixtures/snapshot-project,
# run through mirl-dispatch with a temporary HOME and store folders. The
# temporary folder is replaced by /fixture so the recording stays stable.
#
#   tools/record-snapshot-fixture.sh [path/to/mirl-dispatch]
# Build the binary first: cmake --preset dev && cmake --build --preset dev --target mirl-dispatch
set -eu

web=$(cd "$(dirname "$0")/.." && pwd)
repo=$(cd "$web/../../.." && pwd)
dispatch=${1:-$repo/build/dev/bin/mirl-dispatch}
[ -x "$dispatch" ] || { echo "record-snapshot-fixture: no mirl-dispatch at $dispatch" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir "$tmp/home" "$tmp/ws" "$tmp/reading"
cp -R "$web/tests/fixtures/snapshot-project" "$tmp/project"

# open_project as the page does, then the snapshot the board asks for.
node -e 'const p = process.argv[1];
  console.log(JSON.stringify({ cmd: "open_project", args: { path: p } }));
  console.log(JSON.stringify({ cmd: "project_snapshot", args: { sourcePath: null, looseSources: [] } }));' "$tmp/project" \
  | env -i PATH="$PATH" HOME="$tmp/home" TMPDIR="$tmp" TZ=UTC LANG=C.UTF-8 \
      MIRL_AI_STORE="$tmp/ai.json" MIRL_WORKSPACE_STORE="$tmp/ws" MIRL_READING_STORE="$tmp/reading" \
      "$dispatch" >"$tmp/answers.jsonl"

node -e '
  const fs = require("fs");
  const [file, root, out] = process.argv.slice(1);
  const answers = fs.readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((l) => !("event" in l));
  if (answers.length !== 2) throw new Error("expected two answers, got " + JSON.stringify(answers));
  for (const a of answers) if ("err" in a) throw new Error("command failed: " + a.err);
  const place = (v) =>
    typeof v === "string" ? v.split(root).join("/fixture")
    : Array.isArray(v) ? v.map(place)
    : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, place(x)]))
    : v;
  const snapshot = place(answers[1].ok);
  if (JSON.stringify(snapshot).includes(root)) throw new Error("temporary path left in the recording");
  fs.writeFileSync(out, JSON.stringify(snapshot, null, 2) + "\n");
' "$tmp/answers.jsonl" "$tmp" "$web/tests/fixtures/project-snapshot.json"
echo "recorded $web/tests/fixtures/project-snapshot.json"
