#!/usr/bin/env python3
"""End-to-end checks of the workspaces, project detail and overview screens in
the real program (xvfb-run -a), with a temporary HOME and workspace store.

Each scenario copies the registry fixture into the scenario's folder, drives
the screens through WebKitWebDriver and reads the registry back through the
host's commands. A program that does not route the registry yet skips (77).
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e  # noqa: E402
from shell_e2e import Driver, check, wait_for  # noqa: E402
from board_e2e import Skip, button, click, end_program, find, gone, type_into  # noqa: E402

FIXTURE = None
SIDEBAR = "//aside[contains(@class,'sidebar')]"
WS_VIEW = "//*[@data-testid='workspaces-view']"
DETAIL = "//*[@data-testid='project-detail']"


def require_registry(d):
    if d.invoke("workspace_list").get("error") == "Command workspace_list not found":
        raise Skip("workspace_list is not routed in this program")


def copy_fixture(env):
    folder = os.path.join(env.root, "projects", "registry")
    shutil.copytree(FIXTURE, folder)
    return folder


def ok(result, what):
    check("ok" in result, f"{what}: {result}")
    return result["ok"]


def workspaces(d):
    return ok(d.invoke("workspace_list"), "workspace_list")


def show_workspaces(d):
    click(d, SIDEBAR + button("工作空间"))
    find(d, WS_VIEW + "//h1[normalize-space()='工作空间']")


def card(path):
    return f"{WS_VIEW}//article[contains(@class,'ws-project')][.//*[@title='{path}']]"


def text_of(d, css):
    return d.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)


def register(d, folder):
    """The folder in the first workspace through the host's command, then a reload to show it."""
    show_workspaces(d)
    find(d, WS_VIEW + "//h2[normalize-space()='默认工作空间']")
    first = workspaces(d)[0]
    added = ok(d.invoke("workspace_add_project", {"workspaceId": first["id"], "path": folder}), "workspace_add_project")
    d.call("POST", d.prefix + "/refresh", {})
    wait_for(lambda: d.script("return document.readyState") == "complete", timeout=60, what="reload")
    show_workspaces(d)
    return added["project"]


def scenario_registry_default(env):
    d = Driver(env)
    try:
        require_registry(d)
        show_workspaces(d)
        find(d, WS_VIEW + "//h2[normalize-space()='默认工作空间']")
        # Away and back again: still one.
        click(d, SIDEBAR + button("目标"))
        show_workspaces(d)
        find(d, WS_VIEW + "//h2[normalize-space()='默认工作空间']")
        names = [w["name"] for w in workspaces(d)]
        check(names == ["默认工作空间"], f"workspaces {names}")
    finally:
        end_program(d, env)


def scenario_registry_project(env):
    folder = copy_fixture(env)
    d = Driver(env)
    try:
        require_registry(d)
        project = register(d, folder)
        pid = project["id"]
        find(d, card(project["root_path"]))

        # Opening makes it the board's project.
        click(d, card(project["root_path"]) + button("打开"))
        find(d, card(project["root_path"]) + "//*[normalize-space()='当前打开']")
        snap = ok(d.invoke("snapshot"), "snapshot")
        check(os.path.realpath(snap["project_path"]) == os.path.realpath(folder), f"project_path {snap['project_path']}")

        # A profile field left by blur is stored.
        click(d, card(project["root_path"]) + button("档案"))
        field = DETAIL + "//label[span[normalize-space()='当前里程碑']]/input"
        type_into(d, field, "v1 发布")
        d.script("document.activeElement.blur()")
        wait_for(lambda: ok(d.invoke("project_profile_get", {"projectId": pid}), "profile")["current_milestone"] == "v1 发布",
                 what="the milestone in the stored profile")

        # The documents: three Markdown files, a search, a raw script that never runs.
        click(d, DETAIL + button("扫描文档"))
        wait_for(lambda: d.script("return [...document.querySelectorAll('.ws-doc')].map(e => e.dataset.path).sort()")
                 == ["MIRL.md", "docs/runbook.md", "notes/raw.md"], what="three documents")
        type_into(d, DETAIL + "//input[@aria-label='搜索知识文档']", "deploy")
        click(d, DETAIL + button("搜索"))
        snippet = wait_for(lambda: text_of(d, ".ws-hit__snippet"), what="a search hit")
        check("【deploy】" in snippet, f"snippet {snippet!r}")
        click(d, DETAIL + "//li[@data-path='notes/raw.md']//button[contains(@class,'ws-doc__open')]")
        body = wait_for(lambda: d.script("const b = document.querySelector('[data-testid=knowledge-body]');"
                                         "return b && b.textContent.includes('After') ? b.innerHTML : null;"),
                        what="the raw document")
        check("<script" not in body.lower(), f"script in the document body: {body!r}")
        check(d.script("return window.__rawScriptRan === undefined"), "the document's script ran")

        # A session begun and finished leaves one summary file.
        type_into(d, DETAIL + "//input[@aria-label='本次会话目标']", "接入 watcher")
        click(d, DETAIL + button("开始会话"))
        find(d, DETAIL + "//*[@role='status' and normalize-space()='会话已开始']")
        click(d, DETAIL + button("完成会话"))
        find(d, DETAIL + "//*[@role='status' and normalize-space()='会话总结已写入 .bresk/sessions/']")
        sessions = os.path.join(folder, ".bresk", "sessions")
        files = sorted(os.listdir(sessions)) if os.path.isdir(sessions) else []
        check(len(files) == 1, f"session files {files}")
    finally:
        end_program(d, env)


def scenario_registry_missing(env):
    folder = copy_fixture(env)
    d = Driver(env)
    try:
        require_registry(d)
        project = register(d, folder)
        find(d, card(project["root_path"]) + "//*[normalize-space()='正常']")
        shutil.move(folder, folder + "-moved")
        # The screen reads the registry at each visit.
        click(d, SIDEBAR + button("目标"))
        show_workspaces(d)
        find(d, card(project["root_path"]) + "//*[normalize-space()='目录缺失']")
        check(gone(d, card(project["root_path"]) + "//button[normalize-space()='打开']"), "a missing folder offers 打开")
        click(d, SIDEBAR + button("总览"))
        tile = "//*[@data-testid='overview-view']//div[contains(@class,'ov-total--warn')][span[normalize-space()='目录缺失']]/strong"
        count = wait_for(lambda: text_of(d, ".ov-total--warn strong") and d.script(
            "const r = document.evaluate(arguments[0], document, null, XPathResult.STRING_TYPE, null); return r.stringValue;",
            tile), what="the missing-folder tile")
        check(count == "1", f"missing tile {count!r}")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    global FIXTURE
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()
    shell_e2e.BRESK = os.path.abspath(a.bresk)
    FIXTURE = os.path.abspath(a.fixture)
    return shell_e2e.run_scenario(SCENARIOS[a.scenario], a.scenario)


if __name__ == "__main__":
    sys.exit(main())
