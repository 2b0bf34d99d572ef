#!/usr/bin/env python3
"""What each way of drawing the page costs on this machine's GL (run under
xvfb-run, where GL is Mesa's llvmpipe): the program's CPU time and the board's
reload time over the same work, and which Skia workers the page's process runs
(the GPU workers are where llvmpipe has crashed).

  xvfb-run -a -s "-screen 0 1400x900x24" python3 bench/render_modes.py [build-folder] [rounds] [repeats]
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "e2e"))
import board_e2e  # noqa: E402
import shell_e2e  # noqa: E402
from board_e2e import Project, board_ready, end_program, open_by_script, check_snapshot, program_pid  # noqa: E402
from shell_e2e import Driver, Env  # noqa: E402

MODES = {
    "program's choice": {},
    "gpu": {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "0"},
    "skia cpu": {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"},
    # Cheapest here, but WebKit then hangs on a snapshot (WebDriver's screenshot).
    "no compositing": {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "0", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
}


def family(root):
    """The program and its children (web, network processes)."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        rest = stat[stat.rindex(")") + 2:].split()
        if int(pid) == root or int(rest[1]) == root:
            out.append((int(pid), stat[stat.index("(") + 1:stat.rindex(")")], rest))
    return out


def cpu_seconds(root):
    tick = os.sysconf("SC_CLK_TCK")
    return sum(int(r[11]) + int(r[12]) for _, _, r in family(root)) / tick


def thread_names(root):
    names = set()
    for pid, comm, _ in family(root):
        if not comm.startswith("WebKitWebProces"):
            continue
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    names.add(f.read().strip())
            except OSError:
                pass
    return names


def run(extra, rounds):
    """CPU seconds of the program's processes over `rounds` reloads, the
    median reload, and the page process's painting threads."""
    env = Env()
    env.vars.update(extra)
    project = Project(env)
    d = Driver(env)
    try:
        board_id = check_snapshot(open_by_script(d, project), project)
        board_ready(d, list(board_id.values()))
        root = program_pid(env)
        start = cpu_seconds(root)
        reloads = []
        for _ in range(rounds):
            t = time.time()
            d.call("POST", d.prefix + "/refresh", {})
            board_ready(d, list(board_id.values()))
            reloads.append(time.time() - t)
            # Scroll the page's panes through and back, as reading the board does.
            d.script("for (const el of document.querySelectorAll('*')) {"
                     " if (el.scrollHeight > el.clientHeight + 20) { el.scrollTop = el.scrollHeight; el.scrollTop = 0; } }")
        used = cpu_seconds(root) - start
        painters = sorted(n for n in thread_names(root) if n.startswith("Skia"))
        return used, statistics.median(reloads), painters
    finally:
        end_program(d, env)
        env.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    shell_e2e.BRESK = os.path.abspath(os.path.join(build, "e2e", "bresk"))
    board_e2e.FIXTURE = os.path.abspath(os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "e2e",
                                                     "fixtures", "board-project"))
    results = {mode: [] for mode in MODES}
    # Modes take turns, so a change in the machine's load falls on all of them.
    for _ in range(repeats):
        for mode, extra in MODES.items():
            results[mode].append(run(extra, rounds))
            used, reload, painters = results[mode][-1]
            print(f"  {mode:17} cpu {used:6.2f} s   reload median {reload:.2f} s   {painters}", flush=True)
    print(f"medians over {repeats} runs of {rounds} reloads each:")
    for mode, runs in results.items():
        print(f"{mode:17} cpu {statistics.median(r[0] for r in runs):6.2f} s"
              f"   reload {statistics.median(r[1] for r in runs):.2f} s   painting threads {runs[-1][2]}")


if __name__ == "__main__":
    main()
