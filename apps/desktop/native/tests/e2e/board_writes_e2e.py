#!/usr/bin/env python3
"""A long run of board writes through the real program's window (xvfb-run -a).

Three hundred writes of every kind the board makes (priority from the
keyboard and through the bridge, body, move, completion, column set-up),
with edits of MIRL.md from outside in between. Every write must be answered,
the program must still run at the end, MIRL.md must hold the last state and
the history journal one restore point per write, each holding the file as it
stood just before that write.
"""

import argparse
import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
import shell_e2e  # noqa: E402
from board_e2e import Project, end_program, key_action, open_by_script, program_pid  # noqa: E402
from shell_e2e import Driver, Env, check, fail, wait_for  # noqa: E402

WRITES = 300
SOURCE = "MIRL.md"
# One write of each kind in turn; a column set-up comes every 25th write.
CYCLE = ("key_priority", "body", "move", "complete", "priority",
         "key_priority", "body", "move", "complete", "body")
OPS = {"key_priority": "board-priority", "priority": "board-priority", "body": "board-edit",
       "move": "board-move", "columns": "configure-columns"}
KEY_TASK = "k3m9x2"      # priority from the keyboard on its card
PRIORITY_TASK = "x9c3v6"  # priority through the bridge, with clearing
BODY_TASKS = ("f5g8h1", "m2n7b4")
MOVE_TASK = "w1e4t7"
COMPLETE_TASK = "p4q8s1"
INTRO = "这一轮只做桌面端，移动端放到下个季度。"
COLUMNS_BLOCK = re.compile(r"^columns:\n(?:  - .*\n)+", re.M)
TASK_LINE = re.compile(r"^[ \t]*- \[(?P<box>[ xX])\] (?P<body>.*?) <!--t:(?P<id>[0-9a-z]+)-->(?P<tail>.*)$")
PRIORITY = re.compile(r"(?:^| )!([1-4])(?= |$)")


# The answer comes back as one JSON text: WebDriver then carries a string,
# not a large object it has to walk.
INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__MIRL_HOST__.invoke(arguments[0], arguments[1])"
          ".then(v => done(JSON.stringify({ok: v === undefined ? null : v})), e => done(JSON.stringify({error: String(e)})));")


def invoke(d, command, args):
    """{'ok': value} or {'error': text} of the page's bridge call."""
    text = d.async_script(INVOKE, command, args)
    check(isinstance(text, str), f"{command} answered {text!r}")
    return json.loads(text)


def running(pid):
    """True while the process lives (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def kind_of(i):
    return "columns" if i % 25 == 12 else CYCLE[i % len(CYCLE)]


def file_state(text):
    """Each task's body, priority, completion and column heading, read from the file."""
    tasks, heading = {}, None
    for line in text.split("\n"):
        if line.startswith("## "):
            heading = line[3:].strip()
            continue
        m = TASK_LINE.match(line)
        if m:
            p = PRIORITY.findall(m.group("tail"))
            tasks[m.group("id")] = {"body": m.group("body"), "priority": int(p[0]) if len(p) == 1 else None,
                                    "completed": m.group("box") != " ", "column": heading}
    return tasks


def snapshot_task(snap, task_id):
    found = [t for t in snap["tasks"] if (t.get("local_id") or t["id"]) == task_id]
    check(len(found) == 1, f"task {task_id} in the answer: {found}")
    return found[0]


def column_name(snap, column_id):
    names = {c["id"]: c["name"] for c in snap["columns"]}
    names.update({c.get("local_id"): c["name"] for c in snap["columns"] if c.get("local_id")})
    return names.get(column_id)


def column_id(snap, name):
    ids = [c.get("local_id") or c["id"] for c in snap["columns"] if c["name"] == name]
    check(len(ids) == 1, f"column {name} in {snap['columns']}")
    return ids[0]


class Run:
    def __init__(self, env, d, project, snap):
        self.env, self.d, self.project, self.snap = env, d, project, snap
        self.writes = 0
        self.befores = []       # the file just before each write
        self.ops = []           # the journal's op of each write
        self.outside = 0
        self.model = {tid: dict(v) for tid, v in file_state(project.bytes().decode()).items()}
        self.intro = INTRO
        self.pid = program_pid(env)
        check(self.pid is not None, "no program running")

    def alive(self, what):
        """A lost program fails with the count of writes it answered."""
        if not running(self.pid):
            fail(f"the program is gone after {self.writes} answered writes ({what})")

    # ---- outside edits -------------------------------------------------------

    def outside_edit(self, strip_columns=False):
        text = self.project.bytes().decode()
        self.outside += 1
        new_intro = f"外部修改第 {self.outside} 次。"
        check(self.intro in text, f"intro line {self.intro!r} missing")
        text = text.replace(self.intro, new_intro, 1)
        self.intro = new_intro
        if strip_columns:
            text, n = COLUMNS_BLOCK.subn("", text, count=1)
            check(n == 1, "no columns block to strip")
        tmp = self.project.file + ".outside"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, self.project.file)

    # ---- writes --------------------------------------------------------------

    def answered(self, kind, r):
        if "ok" not in r:
            self.alive(kind)
            fail(f"write {self.writes + 1} ({kind}) answered with {r}")
        self.snap = r["ok"]
        return self.snap

    def invoke_intent(self, intent, project_scoped):
        if project_scoped:
            return invoke(self.d, "project_mutate", {"sourcePath": SOURCE, "intent": intent,
                                                    "projectPath": self.project.dir})
        return invoke(self.d, "mutate", {"intent": intent})

    def write(self, i):
        kind = kind_of(i)
        if kind == "columns":
            # A file without columns, which the set-up then gives columns.
            self.outside_edit(strip_columns=True)
        before = self.project.bytes()
        journal_before = len(self.project.journal())
        check(journal_before == self.writes, f"journal has {journal_before} entries after {self.writes} writes")
        try:
            self.ops.append(getattr(self, "do_" + kind)(i) or OPS[kind])
        except AssertionError as e:
            self.alive(kind)
            fail(f"write {self.writes + 1} ({kind}): {e}")
        self.writes += 1
        self.befores.append(before)
        lines = self.wait(lambda: (lambda j: j if len(j) >= self.writes else None)(self.project.journal()),
                          f"restore point of write {self.writes}")
        check(len(lines) == self.writes, f"write {self.writes} ({kind}) left {len(lines)} journal entries")
        entry = json.loads(lines[-1])
        check(entry["op"] == self.ops[-1], f"write {self.writes} ({kind}) journal op {entry['op']}")
        check(self.project.bytes() != before, f"write {self.writes} ({kind}) left MIRL.md unchanged")
        self.check_model(f"after write {self.writes} ({kind})")

    def wait(self, pred, what):
        def alive_and():
            self.alive(what)
            return pred()
        return wait_for(alive_and, timeout=30, what=what)

    def do_key_priority(self, i):
        digit = (self.model[KEY_TASK]["priority"] or 0) % 4 + 1
        card = self.card_id(KEY_TASK)
        self.model[KEY_TASK]["priority"] = digit

        def landed():
            return file_state(self.project.bytes().decode())[KEY_TASK]["priority"] == digit

        # The board may render the card anew after an outside edit and drop a
        # key pressed meanwhile: press again until the file shows it (a second
        # press of the same digit writes nothing).
        end = time.time() + 60
        while not landed():
            check(time.time() < end, f"priority {digit} from the keyboard never reached MIRL.md")
            self.wait(lambda: self.d.script(
                "const c = document.querySelector('article[data-task-id=\"' + CSS.escape(arguments[0]) + '\"]');"
                "const b = c && c.querySelector('.task-check'); if (!b || b.disabled) return false;"
                "c.focus(); return document.activeElement === c;", card), f"card {KEY_TASK} idle and focused")
            if landed():
                break
            key_action(self.d, str(digit))
            try:
                wait_for(lambda: self.alive("a key press") or landed(), timeout=10, what="key press landed")
            except AssertionError:
                if not running(self.pid):
                    raise
        # The card is busy until the page has the write's answer.
        self.wait_card_idle(card)

    def card_id(self, task_id):
        return json.dumps([SOURCE, task_id], ensure_ascii=False, separators=(",", ":"))

    def wait_card_idle(self, card):
        self.wait(lambda: self.d.script(
            "const c = document.querySelector('article[data-task-id=\"' + CSS.escape(arguments[0]) + '\"]');"
            "const b = c && c.querySelector('.task-check'); return !!b && !b.disabled;", card), "card ready for a key")

    def do_priority(self, i):
        values = (1, 2, None, 4, 3)
        value = values[(i // len(CYCLE)) % len(values)]
        if value == self.model[PRIORITY_TASK]["priority"]:
            value = values[(i // len(CYCLE) + 1) % len(values)]
        snap = self.answered("priority", self.invoke_intent(
            {"type": "set_priority", "id": PRIORITY_TASK, "priority": value, "scope": "task"}, i % 2 == 0))
        check(snapshot_task(snap, PRIORITY_TASK)["priority"] == value, f"answered priority of {PRIORITY_TASK}")
        self.model[PRIORITY_TASK]["priority"] = value

    def do_body(self, i):
        task = BODY_TASKS[i % len(BODY_TASKS)]
        body = f"第 {i + 1} 次写入的正文"
        snap = self.answered("body", self.invoke_intent({"type": "set_body", "id": task, "body": body}, i % 2 == 1))
        check(snapshot_task(snap, task)["body"] == body, f"answered body of {task}")
        self.model[task]["body"] = body

    def do_move(self, i):
        to = "Doing" if self.model[MOVE_TASK]["column"] == "Todo" else "Todo"
        intent = {"type": "move_task", "id": MOVE_TASK, "column": column_id(self.snap, to),
                  "target": {"type": "column_start"}}
        snap = self.answered("move", self.invoke_intent(intent, i % 2 == 0))
        check(column_name(snap, snapshot_task(snap, MOVE_TASK)["column"]) == to, f"answered column of {MOVE_TASK}")
        self.model[MOVE_TASK]["column"] = to

    def do_complete(self, i):
        done = not self.model[COMPLETE_TASK]["completed"]
        snap = self.answered("complete", self.invoke_intent(
            {"type": "set_completed", "id": COMPLETE_TASK, "completed": done}, i % 2 == 1))
        check(snapshot_task(snap, COMPLETE_TASK)["completed"] == done, f"answered completion of {COMPLETE_TASK}")
        self.model[COMPLETE_TASK]["completed"] = done
        return "board-done" if done else "board-undone"

    def do_columns(self, i):
        options = invoke(self.d, "column_setup_options", {"sourcePath": SOURCE, "expectedProjectPath": self.project.dir})
        check("ok" in options and options["ok"]["configured"] is False, f"column set-up options {options}")
        selection = {"mode": "existing", "headings": [{"name": "Todo", "done": False}, {"name": "Doing", "done": False},
                                                      {"name": "Done", "done": True}]}
        preview = invoke(self.d, "preview_columns", {"sourcePath": SOURCE, "selection": selection,
                                                    "expectedProjectPath": self.project.dir})
        check("ok" in preview, f"column set-up preview {preview}")
        snap = self.answered("columns", invoke(self.d, "apply_columns", {
            "sourcePath": SOURCE, "baseHash": preview["ok"]["base_hash"], "selection": preview["ok"]["selection"],
            "expectedProjectPath": self.project.dir}))
        check([c["name"] for c in snap["columns"]] == ["Todo", "Doing", "Done"], f"columns {snap['columns']}")

    # ---- checks --------------------------------------------------------------

    def check_model(self, when):
        text = self.project.bytes().decode()
        check(self.intro in text, f"{when}: the last outside edit is lost")
        have = file_state(text)
        for task, want in self.model.items():
            check(have.get(task) == want, f"{when}: task {task} is {have.get(task)}, want {want}")

    def check_journal(self):
        lines = self.project.journal()
        check(len(lines) == WRITES, f"journal holds {len(lines)} entries after {WRITES} writes")
        ops = {}
        for n, (line, before, op) in enumerate(zip(lines, self.befores, self.ops), start=1):
            entry = json.loads(line)
            check(entry["version"] == n and entry["blob"] == f"v{n:06d}.snap", f"entry {n}: {entry}")
            check(entry["file"] == SOURCE and entry["op"] == op and entry["bytes"] == len(before), f"entry {n}: {entry}")
            with open(os.path.join(self.project.history, entry["blob"]), "rb") as f:
                check(f.read() == before, f"restore point {n} differs from the file before write {n}")
            ops[op] = ops.get(op, 0) + 1
        print(f"journal ops: {ops}")


def scenario_board_writes(env):
    """300 board writes with outside edits between them; the program lives on."""
    project = Project(env)
    d = Driver(env)
    try:
        board_e2e.require_routed(d)
        snap = open_by_script(d, project)
        board_e2e.board_ready(d, [json.dumps([SOURCE, t.get("local_id") or t["id"]], ensure_ascii=False,
                                             separators=(",", ":")) for t in snap["tasks"]])
        run = Run(env, d, project, snap)
        started = time.time()
        for i in range(WRITES):
            # Outside edits land between writes, never during one.
            if i % 7 == 3:
                run.outside_edit()
            run.write(i)
            if (i + 1) % 50 == 0:
                print(f"{i + 1} writes answered in {time.time() - started:.0f} s", flush=True)
        check(running(run.pid), "the program is gone after the last write")
        final = invoke(d, "snapshot", {})
        check("ok" in final, f"snapshot after the run: {final}")
        run.check_model("at the end")
        for task, want in run.model.items():
            have = snapshot_task(final["ok"], task)
            check(have["body"] == want["body"] and have["completed"] == want["completed"]
                  and have["priority"] == want["priority"]
                  and column_name(final["ok"], have["column"]) == want["column"], f"final snapshot of {task}: {have}")
        run.check_journal()
        print(f"{WRITES} writes and {run.outside} outside edits in {time.time() - started:.0f} s")
    finally:
        end_program(d, env)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--fixture", required=True)
    a = p.parse_args()
    shell_e2e.BRESK = os.path.abspath(a.bresk)
    board_e2e.FIXTURE = os.path.abspath(a.fixture)
    board_e2e.SHOT_DIR = tempfile.gettempdir()
    env = Env()
    try:
        scenario_board_writes(env)
    except AssertionError as e:
        print(f"FAIL board_writes: {e}", file=sys.stderr)
        return 1
    finally:
        env.close()
    print("ok board_writes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
