#!/usr/bin/env python3
"""The review, agent-feed and contract screens in the real program (xvfb-run -a).

Each scenario copies the review fixture project (MIRL.md, two TODO comments in
src/, a loose checkbox in docs/, a contract in .bresk/) into a temporary HOME
whose agent feed is a copy of fixtures/ai-feed/sessions.json, and drives the
screens through WebKitWebDriver. A command the program does not route yet
skips the scenario (exit 77).
"""

import argparse
import contextlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
import shell_e2e  # noqa: E402
from board_e2e import Project, Skip, button, click, end_program, find, gone, open_by_script, click_until  # noqa: E402
from shell_e2e import Driver, check, fail, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
AI_FIXTURE = os.path.join(HERE, "fixtures", "ai-feed", "sessions.json")
COMMANDS = ("scan_repository", "apply_rewrite", "history_list", "history_preview", "alignment_prompt",
            "ai_list", "ai_ack", "contract_check")
FINDINGS = ("read the port from the settings", "close the socket on shutdown", "补上部署说明")
SIDEBAR = "//aside[contains(@class,'sidebar')]"
REVIEW = "//*[@data-testid='review-view']"


def require_routed(d):
    for command in COMMANDS:
        if d.invoke(command, {}).get("error") == f"Command {command} not found":
            raise Skip(f"command {command} is not routed in the program")


def put_feed(env, project, extra=()):
    """The feed file with the fixture's records in the project, written by rename."""
    with open(AI_FIXTURE, encoding="utf-8") as f:
        feed = json.loads(f.read().replace("@PROJECT@", project.dir))
    feed["sessions"].extend(extra)
    path = env.vars["MIRL_AI_STORE"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(feed, f, ensure_ascii=False, indent=2)
    os.replace(path + ".tmp", path)


def read_feed(env):
    with open(env.vars["MIRL_AI_STORE"], encoding="utf-8") as f:
        return json.load(f)["sessions"]


def write_by_rename(path, data):
    with open(path + ".outside", "wb") as f:
        f.write(data)
    os.replace(path + ".outside", path)


@contextlib.contextmanager
def program(env):
    """The program over a fresh copy of the project and the feed; ended afterwards."""
    project = Project(env)
    put_feed(env, project)
    d = Driver(env)
    try:
        require_routed(d)
        yield d, project
    finally:
        end_program(d, env)


def open_view(d, label):
    click(d, SIDEBAR + button(label))


def open_review(d, project):
    """The project open, MIRL.md chosen as the one source, the review screen shown."""
    open_by_script(d, project)
    wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"goal-view\"]')"), timeout=40,
             what="Goal board")
    open_view(d, "扫描与历史")
    # A snapshot that lists its sources needs one chosen before the scan.
    d.script("""
        const s = document.querySelector('select[aria-label="任务来源"]');
        if (!s || s.value === 'MIRL.md') return;
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'MIRL.md');
        s.dispatchEvent(new Event('change', {bubbles: true}));
    """)
    find(d, REVIEW + "//h2[normalize-space()='扫描全仓']")


def alert_text(d):
    return d.script("const a = document.querySelector('[data-testid=\"review-view\"] [role=alert]');"
                    "return a ? a.textContent : null")


def preview_import(d):
    # A button still disabled by the screen's loading would ignore the click.
    click_until(d, REVIEW + button("扫描") + "[not(@disabled)]", REVIEW + "//*[@data-testid='scan-summary']",
                "the scan summary", failed=lambda: alert_text(d))
    click_until(d, REVIEW + button("预览导入") + "[not(@disabled)]",
                REVIEW + "//h2[normalize-space()='导入扫描结果']", "the import preview", failed=lambda: alert_text(d))


def scenario_review_import_restore(env):
    """Import the scan's findings, then restore the version before the import."""
    with program(env) as (d, project):
        open_review(d, project)
        preview_import(d)
        click(d, REVIEW + button("确认并写入"))
        after = wait_for(lambda: project.bytes() != project.original and project.bytes(), timeout=30,
                         what="MIRL.md written")
        text = after.decode()
        for finding in FINDINGS:
            check(finding in text, f"{finding!r} not imported: {text}")
        journal = [json.loads(line) for line in project.journal()]
        check([e["op"] for e in journal] == ["scan-import"], f"journal {journal}")
        with open(os.path.join(project.history, journal[0]["blob"]), "rb") as f:
            check(f.read() == project.original, "the restore point is not the file before the import")

        # The history list was read again after the write; restore its only entry.
        click(d, REVIEW + "//li[@data-version='1']" + button("预览恢复"))
        find(d, REVIEW + "//h2[normalize-space()='恢复到 v1']")
        click(d, REVIEW + button("确认并写入"))
        wait_for(lambda: project.bytes() == project.original, timeout=30, what="MIRL.md restored")
        journal = [json.loads(line) for line in project.journal()]
        check([e["op"] for e in journal] == ["scan-import", "restore"], f"journal {journal}")
        wait_for(lambda: gone(d, REVIEW + "//h2[normalize-space()='恢复到 v1']"), what="preview closed")


# Looks at the preview and clicks its confirm in one task of the page: nothing
# the page hears in between can turn the button into another.
CONFIRM_IF_CURRENT = """
    const preview = document.querySelector('[data-testid="review-view"] .review-preview');
    if (!preview) return 'no preview';
    if (preview.dataset.stale !== undefined) return 'stale';
    const confirm = [...preview.querySelectorAll('button')].find(b => b.textContent.trim() === '确认并写入');
    if (!confirm || confirm.disabled) return 'no enabled confirm';
    confirm.click();
    return 'clicked';
"""
CURRENT_PREVIEW = (REVIEW + "//div[contains(@class,'review-preview') and not(@data-stale)]"
                   + button("确认并写入") + "[not(@disabled)]")


def scenario_review_conflict(env):
    """MIRL.md edited between the preview and the confirm: refused, the edit kept."""
    with program(env) as (d, project):
        open_review(d, project)
        preview_import(d)
        # The page hears of an outside edit about a debounce later and then
        # offers a new preview in place of the write: the confirm has to come
        # first. When the page was quicker (a loaded machine), the edit is
        # previewed again and edited once more.
        for attempt in range(1, 6):
            find(d, CURRENT_PREVIEW)
            edited = project.original.replace("写好发布清单".encode(), f"写好发布清单（外部修改 {attempt}）".encode())
            write_by_rename(project.file, edited)
            outcome = d.script(CONFIRM_IF_CURRENT)
            if outcome == "clicked":
                break
            check(outcome == "stale", f"the confirm: {outcome}")
            click_until(d, REVIEW + button("重新预览") + "[not(@disabled)]", CURRENT_PREVIEW, "a new preview",
                        failed=lambda: alert_text(d))
        else:
            fail("the page heard of every edit before its confirm")
        message = wait_for(lambda: alert_text(d), timeout=30, what="the refusal")
        check("rebase" in message, f"refusal {message!r}")
        check(not gone(d, REVIEW + "//h2[normalize-space()='导入扫描结果']"), "the preview closed")
        check(project.bytes() == edited, "MIRL.md is not the edited file")
        check(project.journal() == [], f"journal {project.journal()}")


def card_titles(d):
    return d.script("return [...document.querySelectorAll('[data-testid=\"ai-view\"] .ai-card__title')]"
                    ".map(e => e.textContent)")


def scenario_ai_feed(env):
    """The feed file's records show; one written later shows too; 标记已读 lands in the file."""
    with program(env) as (d, project):
        open_by_script(d, project)
        open_view(d, "AI")
        wait_for(lambda: sorted(card_titles(d) or []) == sorted(["等确认的会话", "读完了的会话", "还在跑的会话"]),
                 timeout=30, what="the three fixture records")
        added = dict(read_feed(env)[2], session_id="n1", title="新来的会话", state="unread", event_at=1765000009000)
        put_feed(env, project, [added])
        # Change events carry it within moments; the deadline leaves room for a loaded machine.
        wait_for(lambda: "新来的会话" in (card_titles(d) or []), timeout=15, what="the added record")
        # The button is disabled while the board behind the view reloads, and a
        # click on a disabled button is dropped without a word: click it once it
        # is enabled, again if the card has not moved on a loaded machine. An
        # acknowledged card leaves the attention list, so no second ack is sent.
        seen = "//section[contains(@class,'ai-section--seen')]//h3[normalize-space()='等确认的会话']"
        click_until(d, "//article[.//h3[normalize-space()='等确认的会话']]" + button("标记已读") + "[not(@disabled)]",
                    seen, "the acknowledged card",
                    failed=lambda: d.script("return document.querySelector('.ai-notice')?.textContent ?? null"))

        def acked():
            record = next(r for r in read_feed(env) if r["session_id"] == "w1")
            return record.get("acked_at") is not None
        wait_for(acked, timeout=30, what="acked_at in sessions.json")


def scenario_contract(env):
    """The contract screen lists what the native check reports for the fixture contract."""
    with program(env) as (d, project):
        open_by_script(d, project)
        native = d.invoke("contract_check", {})
        check("ok" in native, f"contract_check: {native}")
        open_view(d, "规范")
        rules = [f["rule"] for f in native["ok"]["findings"]]
        wait_for(lambda: d.script("return [...document.querySelectorAll('.contract-finding > code:first-of-type')]"
                                  ".map(e => e.textContent)") == rules, timeout=30, what=f"findings {rules}")
        path = native["ok"]["contract_path"]
        check(path and path.endswith(os.path.join(".bresk", "project.yaml")), f"contract path {path}")
        check(d.script("return document.querySelector('.contract-pill--path')?.textContent") == path, "path pill")


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()
    shell_e2e.BRESK = os.path.abspath(a.bresk)
    board_e2e.FIXTURE = os.path.abspath(a.fixture)
    return board_e2e.run_scenario(SCENARIOS[a.scenario], a.scenario)

if __name__ == "__main__":
    sys.exit(main())
