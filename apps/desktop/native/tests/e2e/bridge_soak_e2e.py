#!/usr/bin/env python3
"""A soak of the page bridge in the real program's window (xvfb-run -a).

Bursts of concurrent commands of the kinds the screens send (board reads and
writes, notes, capture lists, status and reading-list reads, quick adds whose
background parse ends in "reading://parsed"), with idle gaps of one to three
seconds, page reloads while a burst is still in flight and edits of MIRL.md
from outside. Every answer is checked against what its command must give, and
the program must live to the end.

It runs MIRL_BRIDGE_SOAK_SECONDS seconds (60 unless told); bench/bridge_soak.sh
runs it for longer.
"""

import argparse
import json
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
import shell_e2e  # noqa: E402
from board_e2e import Project, button, click, end_program, find, open_by_script, program_pid  # noqa: E402
from board_writes_e2e import file_state, running  # noqa: E402
from inbox_e2e import closed_port  # noqa: E402
from shell_e2e import Driver, Env, check, fail, wait_for  # noqa: E402

SOURCE = "MIRL.md"
INTRO = "这一轮只做桌面端，移动端放到下个季度。"
# Tasks the bursts write, one write each per burst; the reload bursts write
# their own task, so its last body tells whether a write sent before the
# reload was carried out.
BURST_TASKS = ("f5g8h1", "m2n7b4", "x9c3v6", "p4q8s1")
RELOAD_TASK = "w1e4t7"
PARSED = "reading://parsed"

# Runs the calls at once; each answer as {ok} or {error}, all as one JSON text.
BURST = ("const done = arguments[arguments.length - 1];"
         "Promise.all(arguments[0].map(([c, a]) => window.__MIRL_HOST__.invoke(c, a)"
         ".then(v => ({ok: v === undefined ? null : v}), e => ({error: String(e)}))))"
         ".then(rs => done(JSON.stringify(rs)));")
# Sends the calls and returns at once; their answers go to a page about to go.
FIRE = "for (const [c, a] of arguments[0]) window.__MIRL_HOST__.invoke(c, a).catch(() => {}); return true;"
LISTEN = ("const done = arguments[arguments.length - 1]; window.__soakParsed = window.__soakParsed || [];"
          "window.__MIRL_HOST__.listen(arguments[0], p => window.__soakParsed.push(p))"
          ".then(() => done('ok'), e => done(String(e)));")


def task_of(snap, task_id):
    found = [t for t in snap.get("tasks", []) if (t.get("local_id") or t["id"]) == task_id]
    check(len(found) == 1, f"task {task_id} in the answer: {[t.get('local_id') or t['id'] for t in snap['tasks']]}")
    return found[0]


class Soak:
    def __init__(self, env, d, project, seconds, seed):
        self.env, self.d, self.project = env, d, project
        self.seconds = seconds
        self.rng = random.Random(seed)
        self.pid = program_pid(env)
        check(self.pid is not None, "no program running")
        self.answers = 0
        self.bursts = 0
        self.reloads = 0
        self.outside = 0
        self.intro = INTRO
        self.bodies = {}        # task -> its last written body
        self.notes = set()      # id of every note answered
        self.captures = set()   # text of every capture answered
        self.added = {}         # quick-added article id -> its url
        self.parsed = {}        # article id -> outcome, as the page heard it
        self.reloaded_writes = 0

    def alive(self, what):
        if not running(self.pid):
            fail(f"the program is gone after {self.answers} answers in {self.bursts} bursts ({what})")

    # ---- the page ------------------------------------------------------------

    def page_ready(self):
        """After a (re)load: the bridge is there, parse events are heard, the Inbox shows."""
        wait_for(lambda: self.alive("a reload") or self.d.script(
            "return document.readyState === 'complete' && typeof window.__MIRL_HOST__ === 'object'"),
            timeout=60, what="the page after a reload")
        check(self.d.async_script(LISTEN, PARSED) == "ok", "listen to parse events")
        # The Inbox reloads its list on each parse event: keep it on screen.
        click(self.d, "//aside[contains(@class,'sidebar')]" + button("收件箱"))
        find(self.d, "//*[@data-testid='reading-view']")

    def heard(self):
        """Takes the parse events the page has heard since the last look."""
        got = self.d.script("const p = window.__soakParsed || []; window.__soakParsed = []; return p;")
        for outcome in got:
            check(outcome.get("id") in self.added, f"parse event for an article never added: {outcome}")
            check(outcome.get("status") == "failed" and outcome.get("error"),
                  f"a parse behind a closed proxy must fail with a reason: {outcome}")
            self.parsed[outcome["id"]] = outcome

    # ---- bursts --------------------------------------------------------------

    def calls(self, k, reload):
        """The burst's calls, each with the check of its answer."""
        out = []
        tasks = (RELOAD_TASK,) if reload else BURST_TASKS
        for j, task in enumerate(tasks):
            body = f"soak {k}-{j} 第 {k} 轮 \"引号\" </script> \\ {task}"
            intent = {"type": "set_body", "id": task, "body": body}
            if (k + j) % 2:
                call = ("project_mutate", {"sourcePath": SOURCE, "intent": intent, "projectPath": self.project.dir})
            else:
                call = ("mutate", {"intent": intent})

            def wrote(v, task=task, body=body):
                check(task_of(v, task)["body"] == body, f"write answer shows {task_of(v, task)['body']!r}, not {body!r}")
                self.bodies[task] = body
            out.append((call, wrote))
        if reload:
            self.bodies[RELOAD_TASK] = out[0][0][1]["intent"]["body"]
        for j in range(8):
            def read(v):
                check(os.path.realpath(v["project_path"]) == os.path.realpath(self.project.dir),
                      f"snapshot of {v.get('project_path')}")
                for task, allowed in self.allowed.items():
                    body = task_of(v, task)["body"]
                    check(body in allowed, f"snapshot body of {task} is {body!r}, want one of {allowed}")
            out.append((("snapshot", {}), read))
        for j in range(4):
            md = f"soak note {k}-{j} `x` \"y\" \u2028 全局"

            def noted(v, md=md):
                check(v.get("kind") == "note" and isinstance(v.get("id"), str), f"note answer {v}")
                self.notes.add(v["id"])
            out.append((("reading_note_append", {"markdown": md}), noted))
        for j in range(2):
            text = f"soak capture {k}-{j} 速记"

            def captured(v, text=text):
                check(text in json.dumps(v, ensure_ascii=False), f"capture answer without its text: {v}")
                self.captures.add(text)
            out.append((("capture_append", {"text": text}), captured))
        for j in range(4):
            def capture_list(v):
                check(isinstance(v, (list, dict)), f"capture list {v}")
                have = json.dumps(v, ensure_ascii=False)
                # Captures answered in earlier bursts are all listed.
                for text in self.captures_before:
                    check(text in have, f"capture {text!r} missing from the list")
            out.append((("capture_list", {}), capture_list))
        for j in range(4):
            def status(v):
                check(isinstance(v.get("startup_ms"), int) and "shortcut_status" in v, f"desktop_status {v}")
            out.append((("desktop_status", {}), status))
        for j in range(2):
            def listed(v):
                check(isinstance(v, list), f"reading_list {type(v)}")
                # Notes answered in earlier bursts are all listed.
                missing = self.notes_before - {a.get("id") for a in v if a.get("kind") == "note"}
                check(not missing, f"notes missing from the reading list: {sorted(missing)[:3]}")
            out.append((("reading_list", {}), listed))
        url = f"https://soak-{k}.invalid/article"

        def quick(v, url=url):
            check(isinstance(v.get("id"), str) and v.get("parse_status") in ("pending", "failed"), f"quick add {v}")
            self.added[v["id"]] = url
        out.append((("reading_quick_add", {"url": url}), quick))
        self.rng.shuffle(out)
        return out

    def burst(self, k):
        calls = self.calls(k, reload=False)
        # A read in this burst sees each task as it was, or after this burst's write of it.
        self.allowed = {t: {v["body"]} for t, v in file_state(self.project.bytes().decode()).items()
                        if t in (*BURST_TASKS, RELOAD_TASK)}
        for (command, args), _ in calls:
            if command in ("mutate", "project_mutate"):
                self.allowed[args["intent"]["id"]].add(args["intent"]["body"])
        self.captures_before = set(self.captures)
        self.notes_before = set(self.notes)
        text = self.d.async_script(BURST, [c for c, _ in calls])
        check(isinstance(text, str), f"burst {k} answered {text!r}")
        results = json.loads(text)
        check(len(results) == len(calls), f"burst {k}: {len(results)} answers for {len(calls)} calls")
        for (call, checker), r in zip(calls, results):
            if "ok" not in r:
                self.alive(call[0])
                fail(f"burst {k}: {call[0]} answered {r}")
            try:
                checker(r["ok"])
            except (AssertionError, KeyError, TypeError) as e:
                fail(f"burst {k}: {call[0]} {call[1]}: {e!r}")
            self.answers += 1
        self.bursts += 1

    def reload_burst(self, k):
        """Sends a burst and reloads the page before its answers are in."""
        calls = self.calls(k, reload=True)
        self.d.script(FIRE, [c for c, _ in calls])
        self.d.call("POST", self.d.prefix + "/refresh", {})
        self.reloads += 1
        self.page_ready()
        # The write sent before the reload was carried out all the same.
        body = self.bodies[RELOAD_TASK]
        wait_for(lambda: self.alive("a write sent before a reload")
                 or file_state(self.project.bytes().decode())[RELOAD_TASK]["body"] == body,
                 timeout=30, what=f"the write of {RELOAD_TASK} sent before reload {self.reloads}")
        self.reloaded_writes += 1
        # So was the quick add: its article is listed, and its parse is one of ours.
        url = next(a["url"] for c, a in (c for c, _ in calls) if c == "reading_quick_add")

        def listed():
            self.alive("a quick add sent before a reload")
            r = self.d.invoke("reading_list")
            check("ok" in r, f"reading_list: {r}")
            return next((a["id"] for a in r["ok"] if a.get("url") == url), None)
        self.added[wait_for(listed, timeout=30, what=f"the quick add sent before reload {self.reloads}")] = url

    def outside_edit(self):
        text = self.project.bytes().decode()
        check(self.intro in text, f"intro line {self.intro!r} missing")
        self.outside += 1
        new_intro = f"外部修改第 {self.outside} 次。"
        text = text.replace(self.intro, new_intro, 1)
        self.intro = new_intro
        tmp = self.project.file + ".outside"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, self.project.file)

    def check_file(self, when):
        text = self.project.bytes().decode()
        check(self.intro in text, f"{when}: the last outside edit is lost")
        have = file_state(text)
        for task, body in self.bodies.items():
            check(have[task]["body"] == body, f"{when}: {task} is {have[task]['body']!r}, want {body!r}")

    def idle(self):
        """One to three seconds with no bridge traffic: WebKit's quiet-time work runs."""
        end = time.time() + self.rng.uniform(1.0, 3.0)
        while time.time() < end:
            self.alive("an idle gap")
            time.sleep(0.2)

    def run(self):
        started = time.time()
        k = 0
        self.page_ready()
        while time.time() - started < self.seconds or k < 8:
            if k % 3 == 2:
                self.outside_edit()
            if k % 4 == 3:
                self.reload_burst(k)
            else:
                self.burst(k)
            self.heard()
            self.check_file(f"after burst {k}")
            self.alive(f"burst {k}")
            if k % 2 == 0:
                self.idle()
            k += 1
            if k % 10 == 0:
                print(f"{self.answers} answers in {self.bursts} bursts, {self.reloads} reloads, "
                      f"{len(self.parsed)} parse events, {time.time() - started:.0f} s", flush=True)
        # Every quick add was parsed (and failed behind the closed proxy).
        def all_parsed():
            self.alive("the last parses")
            listing = self.d.invoke("reading_list")
            check("ok" in listing, f"reading_list at the end: {listing}")
            state = {a["id"]: a.get("parse_status") for a in listing["ok"] if a["id"] in self.added}
            return len(state) == len(self.added) and all(s == "failed" for s in state.values())
        wait_for(all_parsed, timeout=120, step=0.5, what="every quick add parsed")
        self.heard()
        check(self.parsed, "the page heard no parse event")
        check(running(self.pid), "the program is gone at the end")
        print(f"{self.answers} answers checked in {self.bursts} bursts; {self.reloads} reloads with "
              f"{self.reloaded_writes} writes in flight carried out; {self.outside} outside edits; "
              f"{len(self.parsed)} of {len(self.added)} parse events heard; {time.time() - started:.0f} s")


def scenario_bridge_soak(env, seconds, seed):
    # Quick adds fetch through a closed loopback port: nothing leaves the machine.
    env.vars["https_proxy"] = env.vars["HTTPS_PROXY"] = f"http://127.0.0.1:{closed_port()}"
    project = Project(env)
    d = Driver(env)
    try:
        board_e2e.require_routed(d)
        open_by_script(d, project)
        Soak(env, d, project, seconds, seed).run()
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
    seconds = float(os.environ.get("MIRL_BRIDGE_SOAK_SECONDS", "60"))
    seed = int(os.environ.get("MIRL_BRIDGE_SOAK_SEED", str(int(time.time()))))
    print(f"soak of {seconds:.0f} s, seed {seed}", flush=True)
    env = Env()
    try:
        scenario_bridge_soak(env, seconds, seed)
    except AssertionError as e:
        print(f"FAIL bridge_soak: {e}", file=sys.stderr)
        return 1
    finally:
        env.close()
    print("ok bridge_soak")
    return 0


if __name__ == "__main__":
    sys.exit(main())
