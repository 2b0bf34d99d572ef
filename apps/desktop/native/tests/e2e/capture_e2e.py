#!/usr/bin/env python3
"""End-to-end checks of the quick-capture sheet, capture triage and the inbox
migration in the real program (xvfb-run -a).

The program here embeds the interface's own build. The sheet is driven with
real key presses through xdotool; its notes are read back with capture_list
invoked in "main" through WebKitWebDriver. Every scenario skips (77) while the
program does not route the capture commands yet.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
from board_e2e import Project, Skip, button, click, click_until, end_program, find, gone, remember_project  # noqa: E402
from shell_e2e import Driver, check, fail, focused, the_window, wait_for, x_info  # noqa: E402

MAIN_TITLE = "Ostrel Bresk"
CAPTURE_TITLE = "Bresk 速记"


def require_captures(d):
    r = d.invoke("capture_list")
    if r.get("error") == "Command capture_list not found":
        raise Skip("capture_list is not routed in the program yet")
    check("ok" in r, f"capture_list: {r}")


def notes(d):
    r = d.invoke("capture_list")
    check("ok" in r, f"capture_list: {r}")
    return [c["text"] for c in r["ok"]]


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def mapped(wid):
    return x_info(wid).get("map") == "IsViewable"


def show_sheet(capture):
    key("ctrl+shift+space")
    wait_for(lambda: mapped(capture), what="capture shown")
    wait_for(lambda: focused() == capture, what="capture focused")
    # The sheet puts the caret into its text area at the next frame.
    time.sleep(0.3)


def save_by_chord(d, capture, text):
    """Types `text` into the shown sheet and presses ctrl+Return until the
    sheet hides. The caret reaches the text area at the frame after the window
    takes the focus; a loaded webview can take the keys before that, and then
    nothing is stored and the sheet stays. Only then are the area cleared and
    the keys sent again."""
    before = notes(d)
    for _ in range(3):
        key("ctrl+a", "BackSpace")
        type_text(text)
        key("ctrl+Return")
        end = time.time() + 20
        while time.time() < end and mapped(capture):
            time.sleep(0.1)
        if not mapped(capture):
            return
        if notes(d) != before:
            # Stored, so the keys arrived: the sheet must hide by itself.
            wait_for(lambda: not mapped(capture), what="capture hidden after the save")
            return
    fail("timed out waiting for capture hidden after the save")


def save_by_blur(d, capture, main, text):
    """Types `text` into the shown sheet and moves the focus to `main`. A loaded
    webview can still be taking the typed keys when the focus leaves; the blur
    then stores what had arrived, a beginning of the text. Only then is that
    note deleted and the text typed again, with a longer pause before the
    focus moves."""
    before = notes(d)
    for pause in (0.5, 2.0, 5.0):
        type_text(text)
        time.sleep(pause)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], check=True)
        stored = wait_for(lambda: (lambda n: n if n != before else None)(notes(d)), what="a note stored on blur")
        if stored == [text] + before:
            return
        late = d.invoke("capture_list")["ok"][0]
        check(len(stored) == len(before) + 1 and text.startswith(late["text"]),
              f"the blur stored {stored}, not {text!r} before {before}")
        check("ok" in d.invoke("capture_delete", {"id": late["id"]}), "capture_delete")
        wait_for(lambda: not mapped(capture), what="capture hidden after a blur save")
        show_sheet(capture)
        # Keys that came after the blur may have gone into the hidden sheet.
        key("ctrl+a", "BackSpace")
    fail(f"the blur never stored the whole of {text!r}")


def scenario_sheet(env):
    d = Driver(env)
    try:
        require_captures(d)
        check(notes(d) == [], f"notes at start: {notes(d)}")
        wait_for(lambda: (d.invoke("desktop_status").get("ok") or {}).get("shortcut_status") ==
                 {"status": "registered"}, what="shortcut registered")
        main = the_window(MAIN_TITLE)
        capture = the_window(CAPTURE_TITLE)

        # A thought and the chord: stored, window gone.
        show_sheet(capture)
        save_by_chord(d, capture, "buy milk")
        wait_for(lambda: notes(d) == ["buy milk"], what="one note 'buy milk'")

        # Shown again: the sheet is empty, and the chord alone stores nothing.
        show_sheet(capture)
        key("ctrl+Return")
        time.sleep(1.0)
        check(mapped(capture), "an empty chord hid the sheet")
        check(notes(d) == ["buy milk"], f"an empty chord stored a note: {notes(d)}")

        # Typing, then the focus moves to main: the blur stores the note.
        save_by_blur(d, capture, main, "call the bank")
        check(notes(d) == ["call the bank", "buy milk"], f"notes after the blur save: {notes(d)}")
        wait_for(lambda: not mapped(capture), what="capture hidden after the blur save")

        # Typing, then Escape: nothing stored, window gone.
        show_sheet(capture)
        type_text("never mind")
        key("Escape")
        wait_for(lambda: not mapped(capture), what="capture hidden by Escape")
        time.sleep(1.0)
        check(notes(d) == ["call the bank", "buy milk"], f"Escape stored a note: {notes(d)}")
    finally:
        end_program(d, env)


def scenario_triage(env):
    project = Project(env)
    remember_project(env, project.dir)
    d = Driver(env)
    try:
        require_captures(d)
        r = d.invoke("capture_append", {"text": "buy milk"})
        check("ok" in r, f"capture_append: {r}")
        board_e2e.open_by_script(d, project)
        find(d, "//*[@data-testid='goal-view']")
        d.script("const s = document.querySelector('select[aria-label=\"任务来源\"]');"
                 "if (s) { s.value = 'MIRL.md'; s.dispatchEvent(new Event('change', {bubbles: true})); }")
        click(d, "//aside[contains(@class,'sidebar')]" + button("收件箱"))
        entry = "//button[starts-with(normalize-space(), '随记分拣')]"
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=view-placeholder]') || "
                                  "[...document.querySelectorAll('button')]"
                                  ".some(b => b.textContent.trim().startsWith('随记分拣'))"), what="the Inbox")
        if gone(d, entry):
            raise Skip("the Inbox offers no way to capture triage yet")
        click(d, entry)
        row = "//article[@data-testid='capture-item' and .//*[normalize-space()='buy milk']]"
        find(d, row)
        wait_for(lambda: d.script("const b = [...document.querySelectorAll('.capture-item .column-picker__trigger')];"
                                  "return b.length > 0 && b[0].textContent.trim() === 'Todo';"), what="Todo chosen")
        before = project.bytes()
        # The button is enabled once the board behind the Inbox takes writes;
        # a click on it before that, or one the loaded webview drops, is sent
        # again (a triage under way disables it, so it never runs twice).
        click_until(d, row + button("分拣为任务") + "[not(@disabled)]",
                    "//body[not(.//article[@data-testid='capture-item' and .//*[normalize-space()='buy milk']])]",
                    "the note leaves the list")
        after = wait_for(lambda: (lambda b: b if b != before else None)(project.bytes()), what="MIRL.md written")
        old, new = before.decode().splitlines(), after.decode().splitlines()
        added = [line for line in new if line not in old]
        check(len(added) == 1 and added[0].startswith("- [ ] buy milk <!--t:"), f"added lines {added}")
        check([line for line in new if line != added[0]] == old, "MIRL.md changed beyond the new line")
        heading = new.index("## Todo")
        check(new.index(added[0]) > heading, "the new task is not under ## Todo")
        check(notes(d) == [], f"notes after triage: {notes(d)}")
    finally:
        end_program(d, env)


LEGACY = ("# Captures\n\n"
          "<!--capture:abc123 2024-03-01T08:00:00Z bytes=11-->\nold thought\n<!--/capture-->\n\n"
          "<!--capture:abc124 2024-03-02T09:30:00Z bytes=12-->\nsecond thing\n<!--/capture-->\n\n")


def scenario_migration(env):
    folder = os.path.join(env.home, ".mirl")
    os.makedirs(folder, exist_ok=True)
    inbox = os.path.join(folder, "inbox.md")
    with open(inbox, "w") as f:
        f.write(LEGACY)
    d = Driver(env)
    try:
        require_captures(d)
        before = notes(d)
        click(d, "//aside[contains(@class,'sidebar')]" + button("设置"))
        dialog = "//*[@role='dialog' and @aria-labelledby='settings-title']"
        click(d, dialog + button("立即迁移"))
        report = wait_for(lambda: d.script("const r = document.querySelector('[data-testid=inbox-migration-report]');"
                                           "return r && r.textContent"), what="migration report")
        check(report.startswith("已迁移 2 条随记到收件箱，原文件改名 inbox.md.migrated-"), f"report {report!r}")
        check(not os.path.exists(inbox), "inbox.md is still there")
        renamed = [n for n in os.listdir(folder) if n.startswith("inbox.md.migrated-")]
        check(len(renamed) == 1 and report.endswith(renamed[0]), f"renamed {renamed} for {report!r}")
        after = notes(d)
        check(len(after) == len(before) + 2 and {"old thought", "second thing"} <= set(after), f"notes {after}")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


if __name__ == "__main__":
    # The board checks' runner, over these scenarios.
    board_e2e.SCENARIOS.clear()
    board_e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(board_e2e.main())
