#!/usr/bin/env bash
# Git processes started by board commands, counted from outside through
# mirl-dispatch with a counting stand-in for git first on PATH:
#   - 3 task sources in one repository (linear history): open_project, then
#     project_snapshot and project_mutate (set_body, then move_task);
#   - the same after a new commit (HEAD moved since the last round), and
#     with evidence ranges on tasks of every source;
#   - 256 small sources outside any repository, in one folder and in 64.
# Targets, for the rounds after the project is open and HEAD is unchanged:
# snapshot <= 2, mutate <= 4, 256 sources outside a repository <= 2.
# Exit status 1 when a target is missed.
#
#   bench/board_git_processes.sh [build folder]    default build/dev of this checkout
#   MIRL_BENCH_DISPATCH=/path/to/mirl-dispatch bench/board_git_processes.sh   a given runner
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/dev}
if [[ -n ${MIRL_BENCH_DISPATCH:-} ]]; then
  dispatch=$MIRL_BENCH_DISPATCH
else
  dispatch=$(find "$build" -name mirl-dispatch -type f -perm -u+x | head -n 1)
fi
[[ -x $dispatch ]] || { echo "board_git_processes.sh: no mirl-dispatch under $build" >&2; exit 2; }

work=$(mktemp -d /tmp/mirl-git-processes.XXXXXX)
trap 'rm -rf "$work"' EXIT
real_git=$(command -v git)
mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/git" <<EOF
#!/bin/sh
echo "\$* @\$PWD" >>"$work/calls"
exec "$real_git" "\$@"
EOF
chmod +x "$work/bin/git"

exec python3 - "$dispatch" "$work" <<'PY'
import json, os, queue, subprocess, sys, threading, time

dispatch, work = sys.argv[1], sys.argv[2]
calls = f"{work}/calls"
env = {"PATH": f"{work}/bin:" + os.environ["PATH"], "HOME": f"{work}/home", "TMPDIR": work, "TZ": "UTC",
       "LANG": "C.UTF-8", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
       "MIRL_AI_STORE": f"{work}/ai.json", "MIRL_WORKSPACE_STORE": f"{work}/ws", "MIRL_READING_STORE": f"{work}/reading"}
head = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n## Todo\n\n"

class Dispatch:
    count = 0
    def __init__(self):
        # A home of its own: no last project is reopened at start.
        Dispatch.count += 1
        home = f"{work}/home{Dispatch.count}"
        os.makedirs(home)
        own = dict(env, HOME=home, MIRL_AI_STORE=f"{home}/ai.json", MIRL_WORKSPACE_STORE=f"{home}/ws",
                   MIRL_READING_STORE=f"{home}/reading")
        self.p = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=own, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
    def _read(self):
        for line in self.p.stdout: self.lines.put(json.loads(line))
    def call(self, cmd, args):
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n"); self.p.stdin.flush()
        while True:
            line = self.lines.get(timeout=120)
            if "event" not in line: break
        if "err" in line: raise SystemExit(f"{cmd}: {line['err']}")
        return line["ok"]
    def settle(self):
        # The task-file watcher rebuilds the board after a write: its git
        # processes belong to neither command, so they are waited out.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
                if line.get("event") == "desktop://snapshot-changed": break
            except queue.Empty:
                pass
        quiet_since, size = time.monotonic(), -1
        while time.monotonic() - quiet_since < 0.5:
            now = os.path.getsize(calls) if os.path.exists(calls) else 0
            if now != size: size, quiet_since = now, time.monotonic()
            time.sleep(0.05)
    def counted(self, cmd, args, writes=False):
        if os.path.exists(calls): os.remove(calls)
        self.call(cmd, args)
        lines = open(calls).read().splitlines() if os.path.exists(calls) else []
        if writes: self.settle()
        return len(lines), [l.split(" ")[0] for l in lines]
    def close(self):
        self.p.stdin.close(); self.p.wait()

def git(cwd, *args):
    subprocess.run(["git", "-c", "commit.gpgsign=false", "-c", "user.name=Bench", "-c", "user.email=b@example.invalid",
                    *args], cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)

rows, missed = [], []
def report(name, n, words, target=None):
    mark = ""
    if target is not None:
        mark = f"  (target <= {target})"
        if n > target: missed.append(name); mark += "  MISSED"
    rows.append(f"{name:<48}{n:4d}  {' '.join(words)}{mark}")

# ---- 3 sources in one repository ----
proj = f"{work}/three"
for k, rel in enumerate(["MIRL.md", "a/MIRL.md", "b/MIRL.md"]):
    os.makedirs(os.path.dirname(f"{proj}/{rel}"), exist_ok=True)
    with open(f"{proj}/{rel}", "w") as f:
        f.write(head + f"- [ ] first {k} <!--t:aaaaa{k}-->\n- [ ] second {k} <!--t:bbbbb{k}-->\n")
git(proj, "init", "-q", "-b", "main"); git(proj, "add", "-A"); git(proj, "commit", "-q", "-m", "one")
with open(f"{proj}/a/MIRL.md", "a") as f: f.write("- [ ] third <!--t:ccccc1-->\n")
git(proj, "commit", "-q", "-am", "two")
d = Dispatch()
report("open_project, 3 sources in one repository", *d.counted("open_project", {"path": proj}))
report("project_snapshot, 3 sources", *d.counted("project_snapshot", {"sourcePath": None, "looseSources": []}), 2)
report("project_mutate set_body, 3 sources",
       *d.counted("project_mutate", {"sourcePath": "a/MIRL.md", "intent": {"type": "set_body", "id": "bbbbb1", "body": "renamed"}}, True), 4)
report("project_mutate move_task, 3 sources",
       *d.counted("project_mutate", {"sourcePath": "b/MIRL.md", "intent": {"type": "move_task", "id": "aaaaa2", "column": "todo",
                                     "target": {"type": "column_end"}}}, True), 4)
report("project_snapshot, 3 sources, again", *d.counted("project_snapshot", {"sourcePath": None, "looseSources": []}), 2)
git(proj, "commit", "-q", "-am", "three")
report("project_mutate after a commit",
       *d.counted("project_mutate", {"sourcePath": "a/MIRL.md", "intent": {"type": "set_body", "id": "bbbbb1", "body": "again"}}, True))
git(proj, "commit", "-q", "-am", "four")
report("project_snapshot after a commit", *d.counted("project_snapshot", {"sourcePath": None, "looseSources": []}))
d.close()

# ---- the same with evidence ranges on the tasks ----
ev = f"{work}/evidence"
first = None
for k, rel in enumerate(["MIRL.md", "a/MIRL.md", "b/MIRL.md"]):
    os.makedirs(os.path.dirname(f"{ev}/{rel}"), exist_ok=True)
    with open(f"{ev}/{rel}", "w") as f: f.write(head + f"- [ ] first {k} <!--t:aaaaa{k}-->\n")
git(ev, "init", "-q", "-b", "main"); git(ev, "add", "-A"); git(ev, "commit", "-q", "-m", "one")
start = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ev, env=env, check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
for k, rel in enumerate(["MIRL.md", "a/MIRL.md", "b/MIRL.md"]):
    with open(f"{ev}/{rel}", "a") as f: f.write(f"- [x] shipped {k} 🔗{start[:12]}..HEAD <!--t:ddddd{k}-->\n")
git(ev, "commit", "-q", "-am", "two")
d = Dispatch()
report("open_project, 3 sources with evidence", *d.counted("open_project", {"path": ev}))
report("project_snapshot, 3 sources with evidence", *d.counted("project_snapshot", {"sourcePath": None, "looseSources": []}), 2)
report("project_mutate set_body, 3 sources with evidence",
       *d.counted("project_mutate", {"sourcePath": "a/MIRL.md", "intent": {"type": "set_body", "id": "aaaaa1", "body": "renamed"}}, True), 4)
d.close()

# ---- 256 sources outside any repository ----
for layout, folders in (("one folder", 1), ("64 folders", 64)):
    out = f"{work}/outside-{folders}"
    for n in range(256):
        folder = f"{out}/d{n % folders:02d}" if folders > 1 else out
        os.makedirs(folder, exist_ok=True)
        with open(f"{folder}/t{n:03d}.md", "w") as f: f.write(head + f"- [ ] task {n} <!--t:t{n:05d}-->\n")
    probe = subprocess.run(["git", "rev-parse", "--git-dir"], cwd=out, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if probe.returncode == 0:
        rows.append(f"256 sources, {layout}: skipped, the temporary folder is inside a repository"); continue
    d = Dispatch()
    report(f"open_project, 256 sources outside git, {layout}", *d.counted("open_project", {"path": out}))
    n, words = d.counted("project_snapshot", {"sourcePath": None, "looseSources": []})
    report(f"project_snapshot, 256 sources, {layout}", n, words[:6] + (["..."] if n > 6 else []), 2)
    d.close()

print("\n".join(rows))
sys.exit(1 if missed else 0)
PY
