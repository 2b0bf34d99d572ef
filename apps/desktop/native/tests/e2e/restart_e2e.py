#!/usr/bin/env python3
"""The page's web process killed under the real program (xvfb-run -a): each
window loads the interface again on its own, the board comes back with the
open project and a short notice, the reason goes to standard error, and a
page that keeps dying is loaded again only a few times in a row.
"""

import base64
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
from board_e2e import Project, end_program, open_board, program_pid  # noqa: E402
from shell_e2e import Driver, check, the_window, wait_for, x_info  # noqa: E402

RESTARTS_IN_A_ROW = 3


def web_processes(env):
    """The pids of the program's WebKitWebProcess children."""
    parent = program_pid(env)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # comm is in parentheses and may hold spaces; the parent pid follows it.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == parent and comm.startswith("WebKitWebProces"):
            found.append(int(pid))
    return sorted(found)


HEAP_GROWTH = b"JSC_heapGrowthMaxIncrease=0.5"


def pages_bound_their_heap(env):
    """Every page process has the program's heap growth in its environment."""
    for pid in web_processes(env):
        with open(f"/proc/{pid}/environ", "rb") as f:
            check(HEAP_GROWTH in f.read().split(b"\0"), f"page process {pid} without {HEAP_GROWTH!r}")


def kill_pages(env):
    pids = wait_for(lambda: web_processes(env), what="the page's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    wait_for(lambda: not set(pids) & set(web_processes(env)), what="the killed web processes gone")
    return pids


def log_text(log):
    with open(log, errors="replace") as f:
        return f.read()


def grab(wid):
    """The window's pixels as (width, height, RGB bytes)."""
    info = x_info(wid)
    raw = subprocess.run(["import", "-window", str(wid), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    check(len(raw) == info["width"] * info["height"] * 3, f"window grab of {len(raw)} bytes for {info}")
    return info["width"], info["height"], raw


# The page shows the board's cards, and no animation or transition with an
# end is still running in it.
BOARD_SHOWN = """return !!document.querySelector('[data-testid="goal-view"]')
    && !!document.querySelector('article[data-task-id]')
    && document.getAnimations().every(a => a.playState !== 'running'
        || !Number.isFinite(a.effect ? a.effect.getComputedTiming().endTime : Infinity));"""


def page_pixels(d):
    """What the page has drawn, by WebDriver's screenshot, as (width, height, RGB bytes)."""
    png = base64.b64decode(d.call("GET", d.prefix + "/screenshot"))
    width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
    raw = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True).stdout
    return width, height, raw


def dark_pixels(image, box):
    """Pixels darker than the interface's light surfaces inside box (x0, y0, x1, y1)."""
    width, _, raw = image
    x0, y0, x1, y1 = box
    count = 0
    for y in range(y0, y1):
        row = raw[(y * width + x0) * 3:(y * width + x1) * 3]
        count += sum(1 for i in range(0, len(row), 3) if row[i] < 80 and row[i + 1] < 80 and row[i + 2] < 80)
    return count


def same_share(a, b, rows):
    """The share of equal pixels, one in seven, in the first `rows` rows of two grabs."""
    width, _, ra = a
    _, _, rb = b
    picked = range(0, width * rows, 7)
    equal = sum(1 for p in picked if ra[p * 3:p * 3 + 3] == rb[p * 3:p * 3 + 3])
    return equal / len(picked)


def painted(image):
    """More than one colour in the grab: the view has drawn into the window."""
    _, _, raw = image
    return len({raw[i:i + 3] for i in range(0, len(raw), 3 * 997)}) > 4


def scenario_page_restart(env):
    log = os.path.join(env.root, "stderr.log")
    project = Project(env)
    d = Driver(env, log=log)
    try:
        open_board(d, project)
        main = the_window("Ostrel Bresk")

        def drawn():
            # The page shows the board, its finite movements are over (the
            # board comes in with one) and the window shows what the page has
            # drawn (a caret may blink): on a loaded machine a frame can stay
            # alike from one grab to the next in the middle of a movement, and
            # the window's pixels lag the page's.
            if not d.script(BOARD_SHOWN):
                return None
            page, now = page_pixels(d), grab(main)
            same_size = page[:2] == now[:2]
            return now if same_size and painted(now) and same_share(page, now, now[1]) > 0.995 else None
        before = wait_for(drawn, timeout=60, step=0.5, what="the board drawn")
        pages_bound_their_heap(env)
        width, height, _ = before
        notice_box = (width // 2 - 90, height - 60, width // 2 + 90, height - 28)
        dark_before = dark_pixels(before, notice_box)
        killed_at = time.time()
        killed = kill_pages(env)
        # WebDriver ends its session with the page it drove: from here the
        # program is watched from outside, through its standard error and
        # its window's pixels.
        wait_for(lambda: "web process of window main crashed; loading the page again" in log_text(log),
                 timeout=60, what="the death and the reload on standard error")
        last = [before]

        def notice_shown():
            now = last[0] = grab(main)
            return dark_pixels(now, notice_box) > dark_before + 1500

        def board_again():
            now = last[0] = grab(main)
            return same_share(before, now, height * 2 // 3) > 0.9
        try:
            wait_for(notice_shown, timeout=60, step=0.2, what="the restart notice")
            print(f"notice {time.time() - killed_at:.1f} s after the kill")
            wait_for(board_again, timeout=60, step=0.5, what="the board again")
            print(f"board back {time.time() - killed_at:.1f} s after the kill")
        except AssertionError:
            for name, image in (("before", before), ("after", last[0])):
                path = os.path.join(board_e2e.SHOT_DIR, f"bresk-e2e-restart-{name}.png")
                subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", path],
                               input=image[2], check=False)
                print(f"screenshot: {path} (dark {dark_pixels(image, notice_box)},"
                      f" same {same_share(before, image, height * 2 // 3):.3f})")
            raise
        wait_for(lambda: "web process of window capture crashed; loading the page again" in log_text(log),
                 timeout=60, what="the capture window reloading on its own")
        wait_for(lambda: log_text(log).count("page of window main running again after its restart") == 1,
                 timeout=60, what="the reloaded page talking to the program")
        check(not set(killed) & set(web_processes(env)), "the same web process")
        # The page's processes collect their script heap sooner, the restarted ones too.
        pages_bound_their_heap(env)

        # A page that dies again and again is loaded a few times in a row, then left.
        for n in range(2, RESTARTS_IN_A_ROW + 1):
            kill_pages(env)
            wait_for(lambda: log_text(log).count("page of window main running again after its restart") == n,
                     timeout=60, what=f"the page back after death {n}")
        kill_pages(env)
        wait_for(lambda: "web process of window main crashed; not restarted: 3 restarts in a row" in log_text(log),
                 timeout=60, what="the restarts given up")
        check(program_pid(env) is not None, "the program ended with its page")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


if __name__ == "__main__":
    board_e2e.SCENARIOS.clear()
    board_e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(board_e2e.main())
