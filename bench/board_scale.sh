#!/usr/bin/env bash
# Board commands at scale, measured from outside through mirl-dispatch on the
# optimised build, each figure the median of 15 (MIRL_BENCH_ROUNDS):
#   - a 5,000-task MIRL.md (three columns, one line per task, a tag and a
#     priority each) in a folder without git: `snapshot` and `mutate`
#     (move_task to column_start of another column, set_body), against one
#     `cmark-gfm -e tasklist --sourcepos -t xml` process on the same file and a
#     bare write + fsync + rename of the same bytes; once alternating between
#     two texts, once with every edit making a new text (a different task each
#     time), the reference then taken beside each edit;
#   - 50 sources in one git repository of 200 commits: the cold project
#     snapshot (a fresh process's open_project) against one
#     `git log --format=%H -- <file>` per file, run one after another;
#   - a 20,000-file tree: `scan_repository` {markdown, comments} against one
#     `rg -n` run with both patterns.
# Targets: move <= 2x (cmark-gfm + write); snapshot <= 1.5x cmark-gfm;
# project snapshot cold <= 1.2x the git logs; scan <= 1.2x rg.
# Exit status 1 when a target is missed.
#
#   bench/board_scale.sh [--only tasks|sources|scan] [build folder]
#     default build/opt of this checkout, configured as
#     cmake -S . -B build/opt -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRL_BUILD_TESTS=ON
#     --only runs one section (may be given more than once)
#   MIRL_BENCH_DISPATCH=/path/to/mirl-dispatch bench/board_scale.sh   a given runner
#   MIRL_BENCH_SCAN_ANSWER=file   keeps the scan's answer line there (to compare runners)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
sections=
while [[ ${1:-} == --only ]]; do
  case ${2:-} in
    tasks | sources | scan) sections+=" $2"; shift 2 ;;
    *) echo "board_scale.sh: --only takes tasks, sources or scan" >&2; exit 2 ;;
  esac
done
sections=${sections:-tasks sources scan}
build=${1:-$repo/build/opt}
rounds=${MIRL_BENCH_ROUNDS:-15}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRL_BUILD_TESTS=ON >/dev/null
fi
if [[ -n ${MIRL_BENCH_DISPATCH:-} ]]; then
  dispatch=$MIRL_BENCH_DISPATCH  # another build's runner, for a before/after pair
else
  cmake --build "$build" --target mirl-dispatch -j "${MIRL_BENCH_JOBS:-3}" >/dev/null
  dispatch=$(find "$build" -name mirl-dispatch -type f -perm -u+x | head -n 1)
fi

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]; }
for pkg in ripgrep cmark-gfm; do
  installed "$pkg" || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$pkg" >/dev/null
done

# Outside any git repository, so the 5,000-task folder has none.
work=$(mktemp -d /tmp/mirl-board-scale.XXXXXX)
trap 'rm -rf "$work"' EXIT

exec python3 - "$dispatch" "$work" "$rounds" "$sections" <<'PY'
import json, os, statistics, subprocess, sys, time

dispatch, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sections = set(sys.argv[4].split())
env = {"PATH": os.environ["PATH"], "HOME": f"{work}/home", "TMPDIR": work, "TZ": "UTC", "LANG": "C.UTF-8",
       "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
       "MIRL_AI_STORE": f"{work}/ai.json", "MIRL_WORKSPACE_STORE": f"{work}/ws", "MIRL_READING_STORE": f"{work}/reading"}
os.makedirs(env["HOME"], exist_ok=True)

def ms(f):
    t = time.perf_counter(); f(); return (time.perf_counter() - t) * 1e3

def median_of(f):
    return statistics.median(ms(f) for _ in range(rounds))

def medians_side_by_side(f, g):
    # One of each in turn, so a change of load between rounds falls on both.
    fs, gs = [], []
    for _ in range(rounds):
        fs.append(ms(f)); gs.append(ms(g))
    return statistics.median(fs), statistics.median(gs)

class Dispatch:
    """One mirl-dispatch; requests timed from write to answer line, events set aside."""
    def __init__(self):
        self.p = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=work)
        self.events = 0
    def line(self):
        l = self.p.stdout.readline()
        if not l: raise SystemExit("mirl-dispatch ended")
        return l
    def call(self, cmd, args):
        self.p.stdin.write((json.dumps({"cmd": cmd, "args": args}) + "\n").encode()); self.p.stdin.flush()
        while True:
            l = self.line()
            if l.startswith(b'{"event":'): self.events += 1; continue
            if not l.startswith(b'{"ok":'): raise SystemExit(f"{cmd} failed: {l[:300]!r}")
            self.size = len(l)
            self.answer = l
            return l
    def timed(self, cmd, args):
        self.mark = self.events
        t = time.perf_counter(); self.call(cmd, args); return (time.perf_counter() - t) * 1e3
    def await_event(self):
        # The watcher's reload after a write (it may come before the answer on
        # a slow machine): wait for it so it never overlaps a timed request.
        while self.events == self.mark:
            if self.line().startswith(b'{"event":'): self.events += 1
    def close(self):
        self.p.stdin.close(); self.p.wait()

rows, status = [], 0
def report(name, value, ref, limit, ref_name):
    global status
    ok = value <= limit * ref
    status |= not ok
    rows.append(f"{name:<34}{value:9.1f} ms   {ref_name} {ref:.1f} ms   {value / ref:5.2f}x (limit {limit}x) {'ok' if ok else 'MISSED'}")

# ---- 5,000 tasks, no git ----
def tasks_section():
    big = f"{work}/big"; os.makedirs(big)
    cols = ["todo", "doing", "done"]
    text = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n  - {id: done, name: Done, type: done}\n---\n\n"
    for c, col in enumerate(cols):
        text += f"## {col.capitalize()}\n\n"
        for n in range(c * 5000 // 3, (c + 1) * 5000 // 3):
            box = "x" if col == "done" else " "
            text += f"- [{box}] Task {n} moves the widget along #area{n % 7} !{1 + n % 4} <!--t:t{n:05d}-->\n"
        text += "\n"
    path = f"{big}/MIRL.md"
    with open(path, "w") as f: f.write(text)
    size = len(text.encode())

    def cmark_run():
        subprocess.run(["cmark-gfm", "-e", "tasklist", "--sourcepos", "-t", "xml", path], stdout=subprocess.DEVNULL, check=True)
    data = text.encode()
    bare = f"{work}/bare"; os.makedirs(bare)  # beside the project: a second task file would join it
    def bare_write():
        tmp = f"{bare}/.bare.tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data); os.fsync(fd); os.close(fd)
        os.rename(tmp, f"{bare}/MIRL.md")
    write = median_of(bare_write)

    d = Dispatch()
    d.call("open_project", {"path": big})
    cmark_run()
    snap, cmark = medians_side_by_side(lambda: d.call("snapshot", None), cmark_run)
    snap_bytes = d.size
    moves = []
    for k in range(rounds):
        # Task t00010 goes to the start of Doing and back to the start of Todo: the file keeps its size.
        moves.append(d.timed("mutate", {"intent": {"type": "move_task", "id": "t00010", "column": "doing" if k % 2 == 0 else "todo",
                                                   "target": {"type": "column_start"}}}))
        d.await_event()
    bodies = []
    for k in range(rounds):
        bodies.append(d.timed("mutate", {"intent": {"type": "set_body", "id": "t00020", "body": f"Task 20 renamed {k % 2}"}}))
        d.await_event()
    # A person's edits: every measured edit makes a text this process has not
    # seen (a different task each time, never back), each beside its reference.
    fresh_moves, fresh_bodies, refs = [], [], []
    def reference():
        return ms(cmark_run) + ms(bare_write)
    for k in range(rounds):
        fresh_moves.append(d.timed("mutate", {"intent": {"type": "move_task", "id": f"t{100 + 7 * k:05d}", "column": "doing",
                                                         "target": {"type": "column_start"}}}))
        d.await_event()
        refs.append(reference())
        fresh_bodies.append(d.timed("mutate", {"intent": {"type": "set_body", "id": f"t{200 + 7 * k:05d}",
                                                          "body": f"Task {200 + 7 * k} renamed once"}}))
        d.await_event()
        refs.append(reference())
    fresh_ref = statistics.median(refs)
    d.close()
    report(f"snapshot ({size // 1024} KB, {snap_bytes / 1e6:.2f} MB answer)", snap, cmark, 1.5, "cmark-gfm")
    report("mutate move_task (two texts)", statistics.median(moves), cmark + write, 2, "cmark-gfm+write")
    report("mutate set_body (two texts)", statistics.median(bodies), cmark + write, 2, "cmark-gfm+write")
    report("mutate move_task (new text)", statistics.median(fresh_moves), fresh_ref, 2, "cmark-gfm+write")
    report("mutate set_body (new text)", statistics.median(fresh_bodies), fresh_ref, 2, "cmark-gfm+write")


# ---- 50 sources in one repository of 200 commits ----
def sources_section():
    many = f"{work}/many"; os.makedirs(many)
    genv = dict(env, GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
                GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="bench@example.invalid")
    def git(*args, **kw):
        return subprocess.run(["git", "-c", "commit.gpgsign=false", *args], cwd=many, env=kw.get("e", genv),
                              check=True, stdout=subprocess.PIPE).stdout
    git("init", "-q", "-b", "main")
    files = [f"s{s:02d}/MIRL.md" for s in range(50)]
    tasks = [[] for _ in files]
    nxt = 0
    for c in range(200):
        s = c % 50
        for _ in range(2):
            tasks[s].append(f"- [ ] Task {nxt} #area{nxt % 7} !{1 + nxt % 4} <!--t:t{nxt:05d}-->"); nxt += 1
        if len(tasks[s]) > 2: tasks[s][-3] = tasks[s][-3].replace("- [ ]", "- [x]", 1)
        os.makedirs(f"{many}/s{s:02d}", exist_ok=True)
        with open(f"{many}/{files[s]}", "w") as f:
            f.write("---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n## Todo\n\n"
                    + "\n".join(tasks[s]) + "\n")
        date = f"@{1767225600 + c * 3600} +0000"
        e = dict(genv, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date)
        git("add", "--", files[s], e=e)
        git("commit", "-q", "--no-verify", "-m", f"round {c}", e=e)
    git("gc", "-q")

    def git_logs():
        for f in files: git("log", "--format=%H", "--", f)
    logs = median_of(git_logs)
    colds, warms = [], []
    for _ in range(rounds):
        d = Dispatch()
        colds.append(d.timed("open_project", {"path": many}))
        warms.append(d.timed("project_snapshot", {"sourcePath": None, "looseSources": []}))
        d.close()
    report("open_project, 50 sources (cold)", statistics.median(colds), logs, 1.2, "50 git logs")
    rows.append(f"{'project_snapshot, 50 sources (warm)':<34}{statistics.median(warms):9.1f} ms")


# ---- scan over 20,000 files ----
def scan_section():
    tree = f"{work}/tree"
    for n in range(20000):
        folder = f"{tree}/d{n // 100:03d}"
        if n % 100 == 0: os.makedirs(folder)
        if n % 4 == 0:
            body = "".join(f"Notes {k}\n\n- [ ] loose item {n}-{k}\n- [x] done item {n}-{k}\n" if k % 5 == 0 else f"Paragraph {k} of text.\n" for k in range(20))
            name = f"{folder}/f{n:05d}.md"
        else:
            body = "".join(f"int f{k}() {{ return {k}; }}  // TODO: tidy {n}-{k}\n" if k % 9 == 0 else f"int g{k} = {k};\n" for k in range(30))
            name = f"{folder}/f{n:05d}.cpp"
        with open(name, "w") as f: f.write(body)
    with open(f"{tree}/MIRL.md", "w") as f:
        f.write("---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n")
    rg = ["rg", "-n", "--no-require-git", "-e", r"^\s*[-*] \[[ xX]\] ", "-e", "TODO|FIXME|HACK|XXX", "."]
    subprocess.run(rg, cwd=tree, stdout=subprocess.DEVNULL)
    d = Dispatch()
    d.call("open_project", {"path": tree})
    d.call("scan_repository", {"markdown": True, "comments": True})
    scan, rg_ms = medians_side_by_side(lambda: d.call("scan_repository", {"markdown": True, "comments": True}),
                                       lambda: subprocess.run(rg, cwd=tree, stdout=subprocess.DEVNULL))
    scan_bytes = d.size
    if os.environ.get("MIRL_BENCH_SCAN_ANSWER"):
        with open(os.environ["MIRL_BENCH_SCAN_ANSWER"], "wb") as f: f.write(d.answer)
    d.close()
    report(f"scan_repository ({scan_bytes / 1e6:.2f} MB answer)", scan, rg_ms, 1.2, "rg -n")


for name in ("tasks", "sources", "scan"):
    if name in sections: globals()[f"{name}_section"]()

print(f"medians of {rounds}; {dispatch}")
print("\n".join(rows))
sys.exit(status)
PY
