#!/usr/bin/env python3
"""End-to-end checks of how the screens sit in the real program's window
(xvfb-run -a): what WebKitGTK draws, not what Chromium would.

tooltip        a tooltip under a resting pointer (real X pointer moves through
               xdotool) leaves when an outside edit moves its card, and the
               webview's own tooltip window never shows beside the page's.
goal_fit       the Goal board fits the default 1180x780 window; each region's
               body scrolls on its own and the work area does not.
hero_ribbon    the welcome screen's ribbon lies inside its clipped box, so the
               fade at both of its ends is what shows.
folder_missing the open project's folder moved away outside: the screen says
               目录缺失 and raises no banner.

With --shots, X screenshots of the window go there.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e  # noqa: E402
from shell_e2e import Driver, check, wait_for  # noqa: E402

FIXTURE = None
SHOTS = None


def shot(d, name):
    if not SHOTS:
        return
    settle(d)  # two frames: what the page holds has been drawn
    os.makedirs(SHOTS, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, f"{name}.png")], check=False)


def open_project(d, env, size=(1280, 800)):
    folder = os.path.join(env.root, "projects", "qinglan")
    shutil.copytree(FIXTURE, folder)
    check("ok" in d.invoke("open_project", {"path": folder}), "open_project")
    d.call("POST", d.prefix + "/window/rect", {"width": size[0], "height": size[1], "x": 0, "y": 0})
    d.call("POST", d.prefix + "/refresh", {})
    wait_for(lambda: d.script("return document.querySelectorAll('article[data-task-id]').length") > 3,
             what="the board's cards")
    settle(d)
    return folder


def settle(d):
    """Waits until no finite animation runs and two frames agree on the layout."""
    d.async_script("""
        const done = arguments[arguments.length - 1];
        Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished)).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    """)


def window_origin(d):
    """Where the page's (0, 0) is on the X screen."""
    return d.script("return [window.screenX, window.screenY, window.outerHeight - window.innerHeight];")


def native_tooltips():
    """Mapped small override windows of the program: GTK draws a tooltip as one."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        line = line.strip()
        if not line.startswith("0x") or '"bresk"' not in line:
            continue
        wid = line.split()[0]
        info = shell_e2e.x_info(int(wid, 16))
        if info.get("map") == "IsViewable" and info.get("width", 0) > 10 and info.get("height", 0) < 120:
            found.append(line)
    return found


def add_to_doing(task_file, bodies):
    with open(task_file, encoding="utf-8") as f:
        text = f.read()
    check("\n## Doing\n\n" in text, "fixture without a Doing column")
    lines = "".join(f"- [ ] {b} <!--t:zz{i:04d}-->\n" for i, b in enumerate(bodies))
    with open(task_file, "w", encoding="utf-8") as f:
        f.write(text.replace("\n## Doing\n\n", "\n## Doing\n\n" + lines, 1))


def scenario_tooltip(env):
    d = Driver(env)
    try:
        folder = open_project(d, env)
        box = d.script("""
            const b = document.querySelector('[data-region="focus"] button[title="记录失败"]');
            if (!b) return null;
            const r = b.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];""")
        check(box is not None, "a 记录失败 button in the focus region")
        sx, sy, chrome = window_origin(d)
        x, y = int(box[0] + sx), int(box[1] + sy + chrome)
        subprocess.run(["xdotool", "mousemove", str(x - 2), str(y)], check=True)
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        tip = "const t = document.querySelector('.page-tip'); return t && t.isConnected ? t.textContent : null;"
        # The page's tooltip comes after GTK's own delay: a webview tooltip would show by now.
        wait_for(lambda: d.script(tip) == "记录失败", what="the page's tooltip")
        check(native_tooltips() == [], f"the webview's own tooltip shows too: {native_tooltips()}")
        shot(d, "tooltip-shown")
        add_to_doing(os.path.join(folder, "MIRL.md"), ["外部新增一", "外部新增二"])
        wait_for(lambda: d.script("return document.body.textContent.includes('外部新增一')"), what="the outside edit")
        wait_for(lambda: d.script(tip) is None, what="the tooltip to leave")
        check(native_tooltips() == [], f"a webview tooltip stays: {native_tooltips()}")
        shot(d, "tooltip-after-edit")
    finally:
        d.close()


FIT = """
    const area = document.querySelector('.workspace__content');
    const bottom = area.getBoundingClientRect().bottom;
    const out = {overflow: area.scrollHeight - area.clientHeight, below: {}};
    for (const r of document.querySelectorAll('[data-region]')) {
      out.below[r.dataset.region] = Math.max(0, Math.round(r.getBoundingClientRect().bottom - bottom));
    }
    return out;"""


def scenario_goal_fit(env):
    d = Driver(env)
    try:
        open_project(d, env, size=(1180, 780))
        d.script("window.scrollTo(0, 0);")
        fit = d.script(FIT)
        check(fit["overflow"] <= 0, f"the work area scrolls: {fit}")
        check(all(v == 0 for v in fit["below"].values()), f"regions reach below the window: {fit}")
        shot(d, "goal-fit-1180x780")
        # Collapsed, Todo's row shows whole.
        d.script("document.querySelector('[data-region=\"todo\"] .region-toggle').click();")
        wait_for(lambda: d.script("return document.querySelector('[data-region=\"todo\"]').classList.contains('is-collapsed')"),
                 what="Todo collapsed")
        settle(d)
        fit = d.script(FIT)
        check(fit["overflow"] <= 0 and all(v == 0 for v in fit["below"].values()), f"collapsed Todo: {fit}")
        shot(d, "goal-fit-todo-collapsed")
    finally:
        d.close()


def scenario_hero_ribbon(env):
    d = Driver(env)
    try:
        d.call("POST", d.prefix + "/window/rect", {"width": 1280, "height": 800, "x": 0, "y": 0})
        wait_for(lambda: d.script("return !!document.querySelector('.project-empty .ribbon--hero')"),
                 what="the welcome screen")
        settle(d)
        seen = d.script("""
            const el = document.querySelector('.project-empty .ribbon--hero');
            const box = el.getBoundingClientRect();
            let left = 0, right = window.innerWidth;
            for (let up = el.parentElement; up; up = up.parentElement) {
              if (getComputedStyle(up).overflowX === 'visible') continue;
              const r = up.getBoundingClientRect();
              left = Math.max(left, r.left); right = Math.min(right, r.right);
            }
            return {box: [box.left, box.right], shown: [left, right], mask: getComputedStyle(el).webkitMaskImage || getComputedStyle(el).maskImage};""")
        (bl, br), (sl, sr) = seen["box"], seen["shown"]
        check(bl >= sl - 0.5 and br <= sr + 0.5, f"the ribbon reaches outside what shows: {seen}")
        check(br - bl > (sr - sl) * 0.8, f"the ribbon is much narrower than its box: {seen}")
        check("linear-gradient" in (seen["mask"] or ""), f"the ribbon has no fading mask: {seen}")
        shot(d, "hero-ribbon")
    finally:
        d.close()


def scenario_folder_missing(env):
    d = Driver(env)
    try:
        folder = open_project(d, env)
        moved = folder + "-moved"
        os.rename(folder, moved)
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"project-missing\"]')"),
                 timeout=30, what="the missing-folder state")
        check(d.script("return document.querySelectorAll('[data-testid=\"status-banner\"]').length") == 0,
              "a banner for a folder that moved away")
        check("目录缺失" in d.script("return document.querySelector('.sidebar-status').textContent"),
              "the sidebar does not say 目录缺失")
        shot(d, "folder-missing")
        os.rename(moved, folder)
    finally:
        d.close()


SCENARIOS = {
    "tooltip": scenario_tooltip,
    "goal_fit": scenario_goal_fit,
    "hero_ribbon": scenario_hero_ribbon,
    "folder_missing": scenario_folder_missing,
}


def main():
    global FIXTURE, SHOTS
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--fixture", required=True)
    p.add_argument("--shots")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()
    shell_e2e.BRESK = os.path.abspath(a.bresk)
    FIXTURE = os.path.abspath(a.fixture)
    SHOTS = a.shots
    return shell_e2e.run_scenario(SCENARIOS[a.scenario], a.scenario)


if __name__ == "__main__":
    sys.exit(main())
