#!/usr/bin/env python3
"""An editor saving MIRL.md in place while board runners add tasks.

The editor reads the file, puts one line of its own under "## Todo" and writes
the whole text back in place (truncate, then chunks of 4 KiB, 1 ms apart),
then waits 5 to 50 ms and saves again. Meanwhile 4 to 6 mirl-dispatch
runners, each with the project open, add tasks through `mutate` as fast as
they are answered. At the end of a run:

  - editor saves overwritten: saves whose line is gone when the editor next
    reads the file (only a board write that replaced the file while, or
    after, the editor was writing it, without building on the finished save,
    takes it away); and the editor's lines missing from the final file;
  - untouched lines lost: lines of the starting file missing at the end;
  - acknowledged adds lost: tasks a runner was answered ok for, missing at
    the end (also when the editor's next save, read before the add, wrote
    over it, which no check of the board can prevent);
  - torn: the final file no longer a managed task file.

  bench/editor_save_race.py [--dispatch PATH] [--runs N] [--saves N] [--seed N]
                            [--editor keep|reopen|sibling|aside|mix]
    --dispatch  the runner (default build/dev/bin/mirl-dispatch of this checkout)
    --editor    keep: one open descriptor for the whole save (the default);
                reopen: each chunk written through a fresh open and close;
                sibling: the text written to a new file beside it, which is
                then renamed over it (as `sed -i` saves);
                aside: the file renamed to a backup name, the text written
                to a new file under its name, the backup removed (as vim
                saves with a backup);
                mix: the runs take the four kinds in turn
"""
import argparse, collections, json, os, random, re, subprocess, sys, tempfile, threading, time

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ap = argparse.ArgumentParser()
ap.add_argument("--dispatch", default=os.path.join(repo, "build/dev/bin/mirl-dispatch"))
ap.add_argument("--runs", type=int, default=4)
ap.add_argument("--saves", type=int, default=150)
ap.add_argument("--seed", type=int, default=79)
EDITORS = ["keep", "reopen", "sibling", "aside"]
ap.add_argument("--editor", choices=EDITORS + ["mix"], default="keep")
opts = ap.parse_args()

CHUNK, GAP = 4096, 0.001
UNTOUCHED = 300


def start_text():
    text = ("---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
            "  - {id: done, name: Done, type: done}\n---\n\n")
    for c, col in enumerate(["Todo", "Doing", "Done"]):
        text += f"## {col}\n\n"
        for n in range(c * UNTOUCHED // 3, (c + 1) * UNTOUCHED // 3):
            box = "x" if col == "Done" else " "
            text += f"- [{box}] untouched task {n} keeps its words <!--t:u{n:05d}-->\n"
        text += "\n"
    return text


class Runner:
    """One mirl-dispatch with the project open; answers and events read on a thread."""

    def __init__(self, name, env, project):
        self.name = name
        self.p = subprocess.Popen([opts.dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                  cwd=env["TMPDIR"])
        self.answers = []
        self.cv = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        self.call("open_project", {"path": project})

    def read(self):
        for line in self.p.stdout:
            if line.startswith(b'{"event":'):
                continue
            with self.cv:
                self.answers.append(line)
                self.cv.notify()

    def call(self, cmd, args):
        with self.cv:
            have = len(self.answers)
        self.p.stdin.write((json.dumps({"cmd": cmd, "args": args}) + "\n").encode())
        self.p.stdin.flush()
        with self.cv:
            if not self.cv.wait_for(lambda: len(self.answers) > have, timeout=60):
                raise SystemExit(f"{self.name}: no answer to {cmd}")
            return json.loads(self.answers[have])

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def write_chunks(fd, data):
    for off in range(0, len(data), CHUNK):
        os.write(fd, data[off:off + CHUNK])
        time.sleep(GAP)


def editor_save(path, text, kind):
    data = text.encode()
    if kind == "sibling":
        folder, name = os.path.split(path)
        tmp = os.path.join(folder, f".{name}.sed{os.getpid()}")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        write_chunks(fd, data)
        os.close(fd)
        os.rename(tmp, path)
    elif kind == "aside":
        backup = path + "~"
        os.rename(path, backup)
        # Created or truncated, as the editor does: a file a board write put
        # there meanwhile is written over.
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        write_chunks(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.unlink(backup)
    elif kind == "keep":
        fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
        for off in range(0, len(data), CHUNK):
            os.write(fd, data[off:off + CHUNK])
            time.sleep(GAP)
        os.close(fd)
    else:
        for off in range(0, len(data), CHUNK):
            fd = os.open(path, os.O_WRONLY | (os.O_TRUNC if off == 0 else os.O_APPEND))
            os.write(fd, data[off:off + CHUNK])
            os.close(fd)
            time.sleep(GAP)


def one_run(run, rnd, work, kind):
    home = os.path.join(work, f"home{run}")
    project = os.path.join(work, f"project{run}")
    os.makedirs(home)
    os.makedirs(project)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": work, "TZ": "UTC",
           "LANG": "C.UTF-8", "MIRL_AI_STORE": f"{home}/ai.json", "MIRL_WORKSPACE_STORE": f"{home}/ws",
           "MIRL_READING_STORE": f"{home}/reading"}
    path = os.path.join(project, "MIRL.md")
    start = start_text()
    with open(path, "w") as f:
        f.write(start)
    runners = [Runner(f"r{k}", env, project) for k in range(rnd.randint(4, 6))]
    stop = threading.Event()
    acked, refused, other = [], [0], []

    def add_loop(k, runner):
        j = 0
        while not stop.is_set():
            body = f"r{k}-{j} added by a runner"
            j += 1
            answer = runner.call("project_mutate", {"sourcePath": "MIRL.md", "projectPath": project,
                                                    "intent": {"type": "add_task", "body": body}})
            if "ok" in answer:
                acked.append(body)
            elif "rebase" in answer.get("err", ""):
                refused[0] += 1
            else:
                other.append(answer.get("err", ""))

    # Daemon threads: an editor step that fails ends the run instead of
    # leaving the runners adding for good.
    threads = [threading.Thread(target=add_loop, args=(k, r), daemon=True) for k, r in enumerate(runners)]
    for t in threads:
        t.start()
    editor_lines = []
    overwritten = 0
    for i in range(opts.saves):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if editor_lines and editor_lines[-1] not in text:
            overwritten += 1
        line = f"- [ ] editor save {i} of run {run} <!--t:ed{run}{i:04d}-->\n"
        editor_lines.append(line)
        text = text.replace("## Todo\n\n", "## Todo\n\n" + line, 1) if "## Todo\n\n" in text else text + line
        editor_save(path, text, kind)
        time.sleep(rnd.uniform(0.005, 0.05))
    stop.set()
    for t in threads:
        t.join()
    for r in runners:
        r.close()

    with open(path, "rb") as f:
        final = f.read().decode("utf-8", "replace")
    lines = set(final.splitlines(keepends=True))
    if editor_lines[-1] not in lines:
        overwritten += 1
    saves_lost = sum(1 for l in editor_lines if l not in lines)
    untouched = [l for l in start.splitlines(keepends=True) if l.startswith("- [")]
    untouched_lost = sum(1 for l in untouched if l not in lines)
    acked_lost = [b for b in acked if f"- [ ] {b} <!--t:" not in final]
    managed = final.endswith("\n") and all(h in final for h in ("## Todo\n", "## Doing\n", "## Done\n")) and all(
        re.search(r"<!--t:[0-9a-z]{6,}-->$", l) for l in final.splitlines() if l.startswith("- ["))
    return {"editor": kind, "runners": len(runners), "saves": opts.saves, "overwritten": overwritten, "saves_lost": saves_lost, "untouched_lost": untouched_lost,
            "acked": len(acked), "acked_lost": len(acked_lost), "refused": refused[0], "other_errors": len(other),
            "other_example": other[0] if other else "", "other": other, "torn": not managed}


def main():
    if not os.access(opts.dispatch, os.X_OK):
        raise SystemExit(f"no runner at {opts.dispatch}")
    rnd = random.Random(opts.seed)
    total = {"saves": 0, "overwritten": 0, "saves_lost": 0, "untouched_lost": 0, "acked": 0, "acked_lost": 0, "refused": 0, "torn": 0}
    others = collections.Counter()
    with tempfile.TemporaryDirectory(prefix="mirl-editor-race.") as work:
        for run in range(opts.runs):
            kind = EDITORS[run % len(EDITORS)] if opts.editor == "mix" else opts.editor
            r = one_run(run, rnd, work, kind)
            print(f"run {run} ({r['editor']}): {r['runners']} runners, editor saves overwritten {r['overwritten']}/{r['saves']}, "
                  f"editor lines missing at the end {r['saves_lost']}/{r['saves']}, "
                  f"untouched lines lost {r['untouched_lost']}/{UNTOUCHED}, acknowledged adds lost "
                  f"{r['acked_lost']}/{r['acked']}, refused {r['refused']}, other errors {r['other_errors']}"
                  f"{' (' + r['other_example'][:80] + ')' if r['other_errors'] else ''}, {'TORN' if r['torn'] else 'whole'}",
                  flush=True)
            others.update(re.sub(r"/\S+", "<path>", e)[:100] for e in r["other"])
            for k in total:
                total[k] += int(r[k])
    rate = 100.0 * total["overwritten"] / max(1, total["saves"])
    print(f"all: editor saves overwritten {total['overwritten']}/{total['saves']} ({rate:.1f} %), editor lines missing "
          f"at the end {total['saves_lost']}, untouched lines lost "
          f"{total['untouched_lost']}, acknowledged adds lost {total['acked_lost']}/{total['acked']}, refused "
          f"{total['refused']}, torn runs {total['torn']}/{opts.runs}")
    for text, n in others.most_common(8):
        print(f"  other error x{n}: {text}")


main()
