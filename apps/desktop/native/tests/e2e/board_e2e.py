#!/usr/bin/env python3
"""End-to-end checks of the Goal board in the real program (xvfb-run -a).

The program here embeds the interface's own build. Each scenario copies the
fixture project into a temporary HOME, drives the board through WebKitWebDriver
and compares the task file and its history journal with the fixture byte for
byte. The settings scenario runs inside dbus-run-session: a provider key saved
through the dialog lands in the system key store and nowhere in the page, and
a preference survives a restart.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e  # noqa: E402
from shell_e2e import Driver, Skip, check, fail, run_scenario, wait_for  # noqa: E402

FIXTURE = None
SHOT_DIR = None

TASK_LINE = re.compile(r"^(?P<indent>[ \t]*)- \[(?P<box>[ xX])\] (?P<body>.*?) <!--t:(?P<id>[0-9a-z]+)-->")


def fixture_tasks(text):
    """The fixture's tasks as the board should show them, read from the file."""
    columns, column, tasks, parents = {}, None, [], []
    for m in re.finditer(r"\{id: (\w+), name: (\w+)", text):
        columns[m.group(2)] = m.group(1)
    for line in text.split("\n"):
        if line.startswith("## "):
            column = columns.get(line[3:].strip())
            parents = []
            continue
        m = TASK_LINE.match(line)
        if not m:
            continue
        level = len(m.group("indent")) // 2
        parents = parents[:level]
        tasks.append({"id": m.group("id"), "body": m.group("body"), "column": column,
                      "completed": m.group("box") != " ", "indent_level": level,
                      "parent_id": parents[-1] if parents else None})
        parents.append(m.group("id"))
    return list(columns.values()), tasks


class Project:
    """A copy of the fixture project in the scenario's temporary folder."""

    def __init__(self, env):
        self.dir = os.path.join(env.root, "projects", "qinglan")
        shutil.copytree(FIXTURE, self.dir)
        self.file = os.path.join(self.dir, "MIRL.md")
        with open(self.file, "rb") as f:
            self.original = f.read()
        self.history = os.path.join(self.dir, ".mirl", "history")

    def bytes(self):
        with open(self.file, "rb") as f:
            return f.read()

    def journal(self):
        path = os.path.join(self.history, "index.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            data = f.read()
        check(data.endswith(b"\n"), f"journal without a final line feed: {data!r}")
        return data.decode().splitlines()


PROJECT_COMMANDS = ("snapshot", "open_project", "mutate", "project_mutate")


def require_routed(d):
    """The program answers every project command (an argument error counts as
    an answer); a lost route fails here with a clear text."""
    for command in PROJECT_COMMANDS:
        check(d.invoke(command, {}).get("error") != f"Command {command} not found",
              f"command {command} is not routed in the program")


def remember_project(env, path):
    """desktop.json naming the project, as the program leaves it."""
    folder = os.path.join(env.home, ".mirl")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "desktop.json"), "w") as f:
        json.dump({"last_project": path}, f)


def shot(d, name):
    path = os.path.join(SHOT_DIR, f"bresk-e2e-{name}.png")
    png = d.screenshot(path)
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 10000, f"screenshot {name}")
    print(f"screenshot: {path}")


def program_pid(env):
    """The pid of the program WebKitWebDriver started for this HOME."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "bresk":
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={env.home}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def end_program(d, env):
    """Ends the program by its pid (the session's delete may leave it running)."""
    pid = program_pid(env)
    d.close()
    if pid is None:
        return
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        end = time.time() + wait
        while time.time() < end and os.path.exists(f"/proc/{pid}"):
            time.sleep(0.1)


def board_ready(d, ids):
    """Waits for the Goal board to show every task id: a card, or a row of the
    focus queue beyond the focus limit."""
    def shown():
        return d.script("if (!document.querySelector('[data-testid=\"goal-view\"]')) return null;"
                        "return [...document.querySelectorAll('article[data-task-id]')].map(e => e.dataset.taskId)"
                        ".concat([...document.querySelectorAll('[data-queue-id]')].map(e => e.dataset.queueId));")
    last = {}

    def every_task():
        v = last["shown"] = shown()
        return v if v is not None and set(ids) <= set(v) else None

    try:
        return wait_for(every_task, timeout=40, what="Goal board with every task")
    except Exception:
        missing = sorted(set(ids) - set(last.get("shown") or []))
        print(f"board shows {last.get('shown')!r}; missing {missing!r}", file=sys.stderr)
        raise


def open_by_script(d, project):
    """open_project through Execute Script, then a reload to show it."""
    r = d.invoke("open_project", {"path": project.dir})
    check("ok" in r, f"open_project: {r}")
    # WebDriver's refresh answers once the reloaded page has loaded.
    d.call("POST", d.prefix + "/refresh", {})
    return r["ok"]


def open_board(d, project):
    """Opens the project and waits for its board; the board's id of each task
    by its id in the file, and the file's tasks."""
    require_routed(d)
    board_id = check_snapshot(open_by_script(d, project), project)
    _, tasks = fixture_tasks(project.original.decode())
    board_ready(d, list(board_id.values()))
    return board_id, tasks


def check_snapshot(snap, project):
    """The snapshot shows the fixture's columns and tasks; returns the board's
    id of each task by its id in the file (a snapshot that lists its sources
    names tasks by source and local id)."""
    columns, tasks = fixture_tasks(project.original.decode())
    local = lambda rec: rec.get("local_id") or rec["id"]  # noqa: E731
    check(os.path.realpath(snap["project_path"]) == os.path.realpath(project.dir), f"project_path {snap['project_path']}")
    check([local(c) for c in snap["columns"]] == columns, f"columns {snap['columns']}")
    column_local = {c["id"]: local(c) for c in snap["columns"]}
    snap_id = {local(t): t["id"] for t in snap["tasks"]}
    file_id = {v: k for k, v in snap_id.items()}
    # The page names each card by its source and its id there, as compact JSON.
    board_id = {local(t): json.dumps([t["source_path"], local(t)], ensure_ascii=False, separators=(",", ":"))
                if t.get("source_path") else t["id"] for t in snap["tasks"]}
    got = {local(t): t for t in snap["tasks"]}
    check(sorted(got) == sorted(t["id"] for t in tasks), f"task ids {sorted(got)}")
    for want in tasks:
        have = dict(got[want["id"]])
        have["column"] = column_local.get(have["column"], have["column"])
        have["parent_id"] = file_id.get(have["parent_id"], have["parent_id"])
        for key in ("body", "column", "completed", "indent_level", "parent_id"):
            check(have[key] == want[key], f"task {want['id']} {key}: {have[key]!r}, want {want[key]!r}")
    return board_id


def check_one_move(project, before, task_id, heading, op="board-move", version=1):
    """The file differs from `before` only by the task's line, now first under
    `heading`; one new journal entry whose blob holds `before`."""
    after = project.bytes()
    old = before.splitlines(keepends=True)
    new = after.splitlines(keepends=True)
    marker = f"<!--t:{task_id}-->".encode()
    old_at = [i for i, line in enumerate(old) if marker in line]
    new_at = [i for i, line in enumerate(new) if marker in line]
    check(len(old_at) == 1 and len(new_at) == 1, f"task line of {task_id}: {old_at} {new_at}")
    check(new[new_at[0]] == old[old_at[0]], f"moved line changed: {new[new_at[0]]!r} from {old[old_at[0]]!r}")
    check(old[:old_at[0]] + old[old_at[0] + 1:] == new[:new_at[0]] + new[new_at[0] + 1:],
          "the file changed beyond the moved line")
    start = new.index(f"## {heading}\n".encode())
    first = next(i for i in range(start + 1, len(new)) if TASK_LINE.match(new[i].decode()))
    check(first == new_at[0], f"moved line is not the first task under {heading}")

    lines = project.journal()
    check(len(lines) == version, f"journal lines {lines}")
    entry = json.loads(lines[-1])
    check(list(entry) == ["version", "at", "file", "op", "bytes", "blob"], f"journal keys {entry}")
    check(entry["version"] == version and entry["file"] == "MIRL.md" and entry["op"] == op, f"entry {entry}")
    check(entry["bytes"] == len(before) and entry["blob"] == f"v{version:06d}.snap", f"entry {entry}")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", entry["at"]),
          f"entry time {entry['at']}")
    with open(os.path.join(project.history, entry["blob"]), "rb") as f:
        check(f.read() == before, "restore point differs from the file before the move")
    with open(os.path.join(project.dir, ".mirl", ".gitignore"), "rb") as f:
        check(f.read() == b"*\n", ".mirl/.gitignore")
    return after


def title_of(tasks, task_id):
    body = next(t["body"] for t in tasks if t["id"] == task_id)
    return body.replace("**", "")


def check_moved_card(d, task_id, title):
    """The card stands first in the focus region with the focus; the move was announced."""
    live = f"“{title}”已移动到Doing顶部"
    wait_for(lambda: d.script("return document.querySelector('[data-testid=\"goal-announcement\"]').textContent")
             == live, timeout=20, what=f"announcement {live}")
    wait_for(lambda: d.script("const a = document.querySelector('[data-region=\"focus\"] article[data-task-id]');"
                              "return a && a.dataset.taskId") == task_id, timeout=20, what="card first in Doing")
    try:
        wait_for(lambda: d.script("return document.activeElement && document.activeElement.dataset.taskId") == task_id,
                 timeout=30, what="moved card focused")
    except AssertionError:
        print("focus on " + repr(d.script("const a = document.activeElement;"
                                           "return a && [a.tagName, a.className, a.dataset.taskId || null]")),
              file=sys.stderr)
        raise


def wait_file_change(project, before):
    return wait_for(lambda: project.bytes() != before, timeout=30, what="MIRL.md written")


# ---- scenarios ---------------------------------------------------------------

def scenario_project_smoke(env):
    """The program reopens the last project of desktop.json: its snapshot and board."""
    project = Project(env)
    remember_project(env, project.dir)
    d = Driver(env)
    try:
        require_routed(d)
        snap = wait_for(lambda: d.invoke("snapshot").get("ok"), timeout=30, what="snapshot of the reopened project")
        board_id = check_snapshot(snap, project)
        board_ready(d, list(board_id.values()))
        names = d.script("return [...document.querySelectorAll('[data-region]')].map(e => e.dataset.region)")
        check({"focus", "todo", "done"} <= set(names), f"board regions {names}")
        shot(d, "board")
        check(project.bytes() == project.original, "opening the project changed MIRL.md")
        check(not os.path.exists(os.path.join(project.dir, ".mirl")), "opening the project wrote a journal")
    finally:
        end_program(d, env)


def scenario_board_drag(env):
    """A Todo card dragged onto the focus region lands first under Doing."""
    project = Project(env)
    d = Driver(env)
    try:
        board_id, tasks = open_board(d, project)
        file_id = "k3m9x2"
        task_id = board_id[file_id]
        # WebKitGTK does not turn WebDriver pointer actions into HTML5 drag
        # events, so the gesture is dispatched with one shared DataTransfer.
        d.script("""
            const card = document.querySelector('article[data-task-id="' + CSS.escape(arguments[0]) + '"]');
            const zone = document.querySelector('[data-region="focus"]');
            const data = new DataTransfer();
            window.__e2eData = data;
            const fire = (el, type) => el.dispatchEvent(new DragEvent(type,
                {dataTransfer: data, bubbles: true, cancelable: true, composed: true}));
            if (!card.draggable) throw new Error('card is not draggable');
            fire(card, 'dragstart');
            fire(zone, 'dragenter');
            fire(zone, 'dragover');
            window.__e2eDrop = {effect: data.dropEffect, allowed: data.effectAllowed,
                                text: data.getData('text/plain'),
                                target: !!document.querySelector('.is-drop-target')};
        """, task_id)
        # React renders the drop target after the dragover; then drop and end.
        def marked():
            s = d.script("""
                const zone = document.querySelector('[data-region="focus"]');
                return Object.assign({}, window.__e2eDrop, {target: zone.classList.contains('is-drop-target')
                    || !!zone.querySelector('.is-drop-target')});
            """)
            last["state"] = s
            return s["target"]
        last = {}
        try:
            wait_for(marked, timeout=20, what="focus region marked as drop target")
        except AssertionError:
            print(f"drag state {last.get('state')!r}", file=sys.stderr)
            raise
        state = last["state"]
        # WebKit keeps effectAllowed and dropEffect of a script-made DataTransfer
        # at "none"; the data and the marked zone are what the board acts on.
        check(state["text"] == task_id, f"drag data {state}")
        check(state["target"], f"focus region not marked as drop target: {state}")
        d.script("""
            const card = document.querySelector('article[data-task-id="' + CSS.escape(arguments[0]) + '"]');
            const zone = document.querySelector('[data-region="focus"]');
            const data = window.__e2eData;
            const fire = (el, type) => el.dispatchEvent(new DragEvent(type,
                {dataTransfer: data, bubbles: true, cancelable: true, composed: true}));
            fire(zone, 'dragover');
            fire(zone, 'drop');
            fire(card, 'dragend');
        """, task_id)
        wait_file_change(project, project.original)
        check_one_move(project, project.original, file_id, "Doing")
        check_moved_card(d, task_id, title_of(tasks, file_id))
        shot(d, "board-drag")
    finally:
        end_program(d, env)


# Records the drag events the page receives: where, and whether the board
# accepted them (the window hears them after the board's handlers). Where an
# event landed is read as it arrives: the board may draw its move at the drop,
# taking the element dropped on out of the page before the handlers are done.
DRAG_LOG = """
    window.__e2eDrag = [];
    const zone = () => document.querySelector('[data-region="focus"]');
    const landed = new WeakMap();
    for (const type of ['dragstart', 'dragenter', 'dragover', 'drop', 'dragend']) {
        window.addEventListener(type, e => landed.set(e, !!zone() && zone().contains(e.target)), true);
        window.addEventListener(type, e => window.__e2eDrag.push(
            {type, x: e.clientX, y: e.clientY, inZone: landed.get(e) === true,
             accepted: e.defaultPrevented}));
    }
"""


def drag_events(d):
    return d.script("return window.__e2eDrag")


def drag_events_now(d):
    """The events so far; none while the driver cannot run a script, as
    happens now and then during a drag on a busy machine."""
    try:
        return drag_events(d)
    except AssertionError as e:
        print(f"drag events unreadable for now: {e}", file=sys.stderr)
        return []


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def scenario_board_pointer_drag(env):
    """A mouse drag at a normal pace, released as soon as the pointer reaches
    the focus region, moves the card: the real pointer drives GTK's drag and
    drop (WebDriver's pointer actions never start one in WebKitGTK)."""
    project = Project(env)
    d = Driver(env)
    try:
        board_id, tasks = open_board(d, project)
        file_id = "k3m9x2"
        task_id = board_id[file_id]
        d.script(DRAG_LOG)
        cx, cy, zx, zy = d.script("""
            const c = document.querySelector('article[data-task-id="' + CSS.escape(arguments[0]) + '"]')
                .getBoundingClientRect();
            const z = document.querySelector('[data-region="focus"]').getBoundingClientRect();
            return [c.x + c.width / 2, c.y + c.height / 2, z.x + z.width / 2, z.y + z.height / 2].map(Math.round);
        """, task_id)
        # The page fills the window, so its points are the window's.
        window = shell_e2e.the_window("Ostrel Bresk")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                  capture_output=True, text=True, check=True).stdout
        origin = dict(line.split("=", 1) for line in geometry.split())
        ox, oy = int(origin["X"]), int(origin["Y"])
        xdotool("mousemove", ox + cx, oy + cy, "mousedown", 1, "mousemove", ox + cx + 12, oy + cy - 12)
        try:
            # GTK's drag runs once the page sees the pointer through it: a
            # drag event with a place. Until then, small moves near the card.
            wiggle = iter(range(10**6))

            def dragging():
                if any(e["type"] in ("dragenter", "dragover") and (e["x"], e["y"]) != (0, 0) for e in drag_events_now(d)):
                    return True
                step = next(wiggle) % 8
                xdotool("mousemove", ox + cx + 12 + step, oy + cy - 12)
                return False
            wait_for(dragging, timeout=30, step=0.05, what="the drag under way")
            steps = []
            for i in range(1, 5):
                steps += ["mousemove", ox + cx + (zx - cx) * i // 4, oy + cy + (zy - cy) * i // 4, "sleep", 0.01]
            xdotool(*steps)
            # Released on arrival, with no further motion: the X server has
            # every step, and the page has seen the pointer in the region.
            # A busy machine may leave GTK holding the last steps back until
            # the pointer moves again, as a hand does.
            polls = iter(range(10**6))

            def arrived():
                if any(e["type"] in ("dragenter", "dragover") and e["inZone"] for e in drag_events_now(d)):
                    return True
                n = next(polls)
                if n % 6 == 5:
                    xdotool("mousemove", ox + zx + (n // 6) % 2, oy + zy)
                return False
            try:
                wait_for(arrived, timeout=40, step=0.5, what="drag event in the focus region")
            except AssertionError:
                print(f"drag events {drag_events(d)!r}", file=sys.stderr)
                raise
            # The first event in the region, a dragenter, must already accept:
            # a drop released there follows from it alone.
            first = next(e for e in drag_events(d) if e["type"] in ("dragenter", "dragover") and e["inZone"])
            check(first["type"] == "dragenter" and first["accepted"], f"the region did not accept on entry: {first}")
        finally:
            xdotool("mouseup", 1)
        try:
            wait_file_change(project, project.original)
        except AssertionError:
            print(f"drag events {drag_events(d)!r}", file=sys.stderr)
            raise
        events = drag_events(d)
        check([e["type"] for e in events if e["type"] in ("drop", "dragend")] == ["drop", "dragend"],
              f"one drop, then the drag's end: {events}")
        check(next(e for e in events if e["type"] == "drop")["inZone"], f"drop outside the focus region: {events}")
        check_one_move(project, project.original, file_id, "Doing")
        check_moved_card(d, task_id, title_of(tasks, file_id))
    finally:
        end_program(d, env)


def key_action(d, *keys):
    """Presses a chord (modifiers first) through WebDriver key actions."""
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    d.call("POST", d.prefix + "/actions", {"actions": [{"type": "key", "id": "kb", "actions": down + up}]})


SHIFT, F10, ARROW_DOWN, ARROW_RIGHT, ENTER = "\ue008", "\ue03a", "\ue015", "\ue014", "\ue007"


def active_label(d):
    return d.script("const a = document.activeElement;"
                    "const l = a && a.querySelector('.task-context-menu__label');"
                    "return l ? l.textContent : (a && a.dataset.taskId ? 'card:' + a.dataset.taskId : null)")


def press_until(d, key, label, limit=12):
    for _ in range(limit):
        if active_label(d) == label:
            return
        key_action(d, key)
        time.sleep(0.1)
    fail(f"no menu entry {label!r}; focus on {active_label(d)!r}")


def scenario_board_keyboard(env):
    """The same move from the keyboard: Shift+F10, "移动到…", "Doing"."""
    project = Project(env)
    d = Driver(env)
    try:
        board_id, tasks = open_board(d, project)
        file_id = "x9c3v6"
        task_id = board_id[file_id]
        title = title_of(tasks, file_id)
        d.script("document.querySelector('article[data-task-id=\"' + CSS.escape(arguments[0]) + '\"]').focus()", task_id)
        check(active_label(d) == f"card:{task_id}", "card focus")
        key_action(d, SHIFT, F10)
        wait_for(lambda: d.script("return [...document.querySelectorAll('[role=menu]')]"
                                  ".some(m => m.getAttribute('aria-label') === arguments[0])", f"“{title}”的任务菜单"),
                 timeout=10, what="task menu")
        press_until(d, ARROW_DOWN, "移动到…")
        key_action(d, ARROW_RIGHT)
        wait_for(lambda: d.script("return !!document.querySelector('[role=menu][aria-label=\"移动到列\"]')"),
                 timeout=10, what="column menu")
        press_until(d, ARROW_DOWN, "Doing")
        shot(d, "board-menu")
        key_action(d, ENTER)
        wait_file_change(project, project.original)
        check_one_move(project, project.original, file_id, "Doing")
        check_moved_card(d, task_id, title)
    finally:
        end_program(d, env)


# ---- settings screen -----------------------------------------------------------

KEY = "sk-ant-e2e-5mQv81"
W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def unlock_keyring(env):
    """A fresh login keyring in the scenario's HOME, unlocked on the session bus."""
    for tool in ("gnome-keyring-daemon", "secret-tool"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode != 0:
            raise Skip(f"{tool} missing (scripts/setup installs it)")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skip("no session bus: run under dbus-run-session")
    os.makedirs(os.path.join(env.vars["XDG_DATA_HOME"], "keyrings"), exist_ok=True)
    # The keyring's control socket stays in the scenario's folder.
    env.vars["XDG_RUNTIME_DIR"] = env.root
    r = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                       input=b"e2e-password", env=env.vars, capture_output=True)
    check(r.returncode == 0, f"gnome-keyring-daemon: {r.stderr!r}")


def lookup(env):
    r = subprocess.run(["secret-tool", "lookup", "service", "com.ostrel.bresk.secret", "account", "provider-api-key"],
                       env=env.vars, capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def elements(d, xpath):
    """The elements at `xpath` now. WebDriver refuses a search that meets a
    node the page is replacing that moment ("stale element reference"): the
    search is asked again once the page has moved on."""
    found = []

    def search():
        try:
            found[:] = [d.call("POST", d.prefix + "/elements", {"using": "xpath", "value": xpath}) or []]
        except AssertionError as e:
            if "stale element reference" in str(e):
                return False
            raise
        return True
    wait_for(search, timeout=30, step=0.05, what=f"a search of {xpath} meeting no replaced node")
    return found[0]


def find(d, xpath):
    return wait_for(lambda: (elements(d, xpath) or [None])[0], timeout=30, what=xpath)[W3C_ELEMENT]


def click(d, xpath):
    d.call("POST", f"{d.prefix}/element/{find(d, xpath)}/click", {})


def type_into(d, xpath, text):
    d.call("POST", f"{d.prefix}/element/{find(d, xpath)}/value", {"text": text})


def button(label):
    return f"//button[normalize-space()='{label}' or @aria-label='{label}']"


def click_until(d, xpath, shown, what, failed=lambda: None):
    """Clicks `xpath` until `shown` is on the page. Under load the webview can
    drop a click that lands while the page is still laying out or animating;
    the screens run one action at a time, so a click sent again never starts
    a second one. `failed` answers an error text that ends the wait."""
    last = [0.0]

    def attempt():
        if not gone(d, shown):
            return True
        message = failed()
        check(not message, f"{what}: {message!r}")
        if time.time() - last[0] > 5 and not gone(d, xpath):
            click(d, xpath)
            last[0] = time.time()
        return False
    wait_for(attempt, timeout=45, step=0.2, what=what)


def gone(d, xpath):
    return not elements(d, xpath)


def scenario_settings(env):
    unlock_keyring(env)
    d = Driver(env)
    try:
        click(d, "//aside[contains(@class,'sidebar')]" + button("设置"))
        dialog = "//*[@role='dialog' and @aria-labelledby='settings-title']"
        find(d, dialog)
        shot(d, "settings-dialog")
        # What the statistics' hostname is made of in this page: the host's
        # bridge and the engine's user agent ("Mac" and "Win" are tested first).
        ua, bridged = d.script("return [navigator.userAgent, typeof window.__MIRL_HOST__ === 'object']")
        kind = "desktop" if bridged else "web"
        system = next((name for word, name in (("Mac", "macos"), ("Win", "windows"), ("Linux", "linux")) if word in ua),
                      "other")
        check(f"{kind}-{system}" == "desktop-linux", f"statistics hostname {kind}-{system} from {ua!r}")
        # Density is written at once and shows on the shell.
        click(d, dialog + "//*[@role='radiogroup' and @aria-label='界面密度']//button[normalize-space()='效率']")
        wait_for(lambda: d.script("return document.querySelector('[data-testid=app-shell]').dataset.density")
                 == "efficient", what="efficient density")
        provider = "//*[@role='dialog' and @aria-labelledby='provider-title']"
        click_until(d, dialog + button("配置模型…"), provider, "the provider dialog")
        type_into(d, provider + "//input[@type='password']", KEY)
        click(d, provider + button("保存"))
        wait_for(lambda: gone(d, provider), what="provider dialog closed")
        stored = wait_for(lambda: lookup(env), what="the key in the key store")
        check(stored == KEY, f"secret-tool found {stored!r}")
        local = d.script("return JSON.stringify({...localStorage})")
        check(KEY not in local, "the key is in local storage")
        click(d, "//aside[contains(@class,'sidebar')]" + button("设置"))
        click(d, dialog + button("配置模型…"))
        find(d, provider + "//input[@type='password']")
        wait_for(lambda: d.script("return document.querySelector('.provider-dialog input[type=password]').placeholder")
                 == "已保存在系统钥匙库（留空则保持不变）", what="the stored-key placeholder")
        check(d.script("return document.querySelector('.provider-dialog input[type=password]').value") == "",
              "the key field is not empty")
        check(KEY not in d.script("return document.documentElement.outerHTML"), "the key is in the page")
    finally:
        end_program(d, env)

    # A second start of the program in the same HOME keeps the density.
    d = Driver(env)
    try:
        wait_for(lambda: d.script("const s = document.querySelector('[data-testid=app-shell]');"
                                  "return s && s.dataset.density") == "efficient", what="density after a restart")
    finally:
        end_program(d, env)


# ---- keyboard focus in modal dialogs ---------------------------------------------

KEY_LOG = """
window.__e2eKeys = [];
document.addEventListener('keydown', (e) => window.__e2eKeys.push(
    {key: e.key, code: e.code, shift: e.shiftKey}), true);
"""


def focus_window(window):
    """No window manager here: the X keyboard reaches the window once it has the focus."""
    def focus():
        if shell_e2e.focused() == window:
            return True
        subprocess.run(["xdotool", "windowfocus", str(window)], capture_output=True)
        return False
    wait_for(focus, what="the main window focused")


def walk_keys(d, dialog, keys):
    """Presses each X key in turn and checks after each that the focus is still in `dialog`."""
    seen = set()
    for n, key in enumerate(keys):
        count = d.script("return window.__e2eKeys.length")
        subprocess.run(["xdotool", "key", key], check=True)
        wait_for(lambda: d.script("return window.__e2eKeys.length") > count, what=f"{key} #{n + 1} in the page")
        where = d.script("const box = document.querySelector(arguments[0]); const a = document.activeElement;"
                         "return box && a && a !== document.body && box.contains(a)"
                         " ? a.outerHTML.slice(0, 60) : null", dialog)
        check(where is not None, f"{key} #{n + 1} left the dialog {dialog}; keys {d.script('return window.__e2eKeys')!r}")
        seen.add(where)
    check(len(seen) > 1, f"the focus never moved inside {dialog}: {seen!r}")


def scenario_dialog_keys(env):
    """Shift+Tab from the real X keyboard stays inside the settings dialog and
    the wizard, and never reaches the screen under the scrim."""
    d = Driver(env)
    try:
        window = shell_e2e.the_window("Ostrel Bresk")
        wait_for(lambda: d.script("return !!document.querySelector('aside.sidebar')"), what="the shell")
        d.script(KEY_LOG)
        focus_window(window)
        click(d, "//aside[contains(@class,'sidebar')]" + button("设置"))
        settings = "[role=dialog][aria-labelledby=settings-title]"
        wait_for(lambda: d.script("return document.querySelector(arguments[0])?.contains(document.activeElement)",
                                  settings), what="the settings dialog focused")
        walk_keys(d, settings, ["shift+Tab"] * 6 + ["Tab"] * 3 + ["shift+Tab"] * 4)
        shifted = [k for k in d.script("return window.__e2eKeys") if k["shift"] and k["code"] == "Tab"]
        check(shifted, "no Shift+Tab reached the page")
        print(f"Shift+Tab arrives as {shifted[0]!r}")
        click(d, "//*[@role='dialog' and @aria-labelledby='settings-title']" + button("打开引导向导"))
        wizard = "[role=dialog][aria-labelledby=wizard-title]"
        wait_for(lambda: d.script("return document.querySelector(arguments[0])?.contains(document.activeElement)",
                                  wizard), what="the wizard focused")
        walk_keys(d, wizard, ["shift+Tab"] * 8)
        check(not shell_e2e.x_windows("打开项目"), "a folder dialog opened from under the wizard")
    finally:
        end_program(d, env)


def scenario_tab_drag(env):
    """A long press and drag of a tab chip with the real pointer reorders the
    tabs and leaves no text selected, during the drag or after it."""
    d = Driver(env)
    try:
        window = shell_e2e.the_window("Ostrel Bresk")
        xdotool("windowsize", window, 700, 860)
        wait_for(lambda: d.script("return window.innerWidth") < 720, what="a narrow window")
        click(d, "//nav[@aria-label='底部导航']" + button("我的"))
        editor = "//*[@data-testid='mobile-tab-settings']"
        find(d, editor + "//li")
        labels = "return [...document.querySelectorAll('.tab-chips > li')].map((li) => li.getAttribute('aria-label'))"
        before = d.script(labels)
        check(len(before) >= 3, f"tab chips {before!r}")
        measure = """
            document.querySelector('[data-testid=mobile-tab-settings]').scrollIntoView({ block: 'center' });
            const chips = [...document.querySelectorAll('.tab-chips > li')].map((li) => li.getBoundingClientRect());
            const hint = document.querySelector('.mobile-tab-settings .settings-section__hint').getBoundingClientRect();
            const a = chips[0], z = chips[chips.length - 1];
            return [a.x + 12, a.y + a.height / 2, z.x + z.width - 4, z.y + z.height / 2,
                    hint.x + hint.width / 2, hint.y + hint.height / 2].map(Math.round);
        """
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                  capture_output=True, text=True, check=True).stdout
        origin = dict(line.split("=", 1) for line in geometry.split())
        ox, oy = int(origin["X"]), int(origin["Y"])
        selected = "return String(window.getSelection())"
        dragging = "return document.body.classList.contains('is-tab-dragging')"
        last = [None]

        def settled():
            # The same place twice running: the panel has stopped moving.
            now = d.script(measure)
            same, last[0] = now == last[0], now
            return now if same else None
        try:
            # A press that lands while the window still lays out starts no
            # hold: it is released and made again on the settled chips.
            for attempt in range(4):
                ax, ay, zx, zy, hx, hy = wait_for(settled, what="the chips at rest")
                xdotool("mousemove", ox + ax, oy + ay, "mousedown", 1)
                try:
                    wait_for(lambda: d.script(dragging), timeout=8, what="the hold to start the drag")
                    break
                except AssertionError:
                    xdotool("mouseup", 1)
                    if attempt == 3:
                        raise
            steps = []
            for (x0, y0), (x1, y1) in (((ax, ay), (zx, zy)), ((zx, zy), (hx, hy)), ((hx, hy), (zx, zy))):
                for i in range(1, 7):
                    steps += ["mousemove", ox + x0 + (x1 - x0) * i // 6, oy + y0 + (y1 - y0) * i // 6, "sleep", 0.02]
            xdotool(*steps)
            wait_for(lambda: d.script(labels) != before, what="the chip moved")
            during = d.script(selected)
        finally:
            xdotool("mouseup", 1)
        # A busy machine may leave GTK holding the release back until the
        # pointer moves again, as a hand does.
        polls = iter(range(10**6))

        def dropped():
            if not d.script(dragging):
                return True
            n = next(polls)
            if n % 6 == 5:
                xdotool("mousemove", ox + zx + (n // 6) % 2, oy + zy)
            return False
        wait_for(dropped, timeout=40, step=0.5, what="the drop")
        check(during == "", f"text selected during the drag: {during!r}")
        after = d.script(selected)
        check(after == "", f"text selected after the drag: {after!r}")
        stored = d.script("return JSON.parse(localStorage.getItem('mirl.app-settings.v1') || '{}').mobileTabBar")
        check(stored is not None and stored["order"][-1] == "goal", f"stored order {stored!r}")
        shot(d, "tab-drag")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    global FIXTURE, SHOT_DIR
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--shots", default=tempfile.gettempdir())
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()
    shell_e2e.BRESK = os.path.abspath(a.bresk)
    FIXTURE = os.path.abspath(a.fixture)
    SHOT_DIR = a.shots
    os.makedirs(SHOT_DIR, exist_ok=True)
    return run_scenario(SCENARIOS[a.scenario], a.scenario)


if __name__ == "__main__":
    sys.exit(main())
