#!/usr/bin/env python3
"""End-to-end checks of the Inbox in the real program (xvfb-run -a).

The program embeds the interface's own build. Every scenario skips (77) while
the program does not route the reading commands yet.
"""

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
from board_e2e import Skip, button, click, end_program, find, type_into  # noqa: E402
from shell_e2e import Driver, check, wait_for  # noqa: E402


def require_reading(d):
    for command in ("reading_list", "reading_note_append", "reading_quick_add"):
        r = d.invoke(command, {"markdown": ""} if command == "reading_note_append" else
                     {"url": ""} if command == "reading_quick_add" else None)
        if r.get("error") == f"Command {command} not found":
            raise Skip(f"{command} is not routed in the program yet")


def open_inbox(d):
    click(d, "//aside[contains(@class,'sidebar')]" + button("收件箱"))
    find(d, "//*[@data-testid='reading-view']")


INPUT = "//input[@aria-label='收件箱输入：链接存文章，文本记随记']"


def submit(d, text):
    type_into(d, INPUT, text)
    d.script("document.querySelector('.inbox-form').requestSubmit()")


def scenario_note(env):
    d = Driver(env)
    try:
        require_reading(d)
        open_inbox(d)
        submit(d, "a typed thought")
        find(d, "//article[@data-testid='reading-card' and @aria-label='随记：a typed thought']")
        r = d.invoke("reading_list")
        check("ok" in r and [a["kind"] for a in r["ok"]] == ["note"], f"reading_list: {r}")
    finally:
        end_program(d, env)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def scenario_parse_failure(env):
    # Every fetch goes to a closed loopback port: nothing leaves the machine.
    env.vars["https_proxy"] = f"http://127.0.0.1:{closed_port()}"
    env.vars["HTTPS_PROXY"] = env.vars["https_proxy"]
    d = Driver(env)
    try:
        require_reading(d)
        open_inbox(d)
        submit(d, "https://a.invalid/x")
        card = "//article[@data-testid='reading-card']"
        find(d, card + "[@data-parse-status='pending']")
        failed = find(d, card + "[@data-parse-status='failed']")
        check(failed is not None, "no failed card")
        text = d.script("return document.querySelector('[data-parse-status=failed]').textContent")
        check("解析失败" in text, f"card text {text!r}")
        r = d.invoke("reading_list")
        reason = r["ok"][0]["parse_error"] if "ok" in r and r["ok"] else ""
        check(reason != "" and reason in text, f"native reason {reason!r} not on the card {text!r}")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


if __name__ == "__main__":
    board_e2e.SCENARIOS.clear()
    board_e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(board_e2e.main())
