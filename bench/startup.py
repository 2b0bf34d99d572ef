#!/usr/bin/env python3
"""Start-up of the desktop program against a bare WebKitGTK program showing the
same page (bench/startup/bare_webkit.cpp), under xvfb-run -a.

Time: from the process start to the page's first desktop_status answer with a
non-null startup_ms (median of the runs), timestamped inside each program by a
preloaded probe (bench/startup/startup_probe.cpp) at the moment the reply goes
back to the page. Memory: resident memory of the process tree (the program
and WebKit's web and network processes) a moment after that answer.
Targets: within 1.1x (time) and 1.1x (memory) of the bare program.

  bench/startup.py [--build build/release] [--runs 5] [--settle 2]

The release build embeds the interface's build (apps/desktop/web/dist); the
bare program reads the same folder.
"""

import argparse
import contextlib
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET_TIME = 1.1
TARGET_MEMORY = 1.1


def children_of():
    """parent pid -> child pids, from /proc."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def process_tree(pid):
    tree, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def scratch_env(root):
    home = os.path.join(root, "home")
    os.makedirs(home)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "MIRL_AI_STORE": os.path.join(root, "ai", "sessions.json"),
        "MIRL_WORKSPACE_STORE": os.path.join(root, "workspace"),
        "MIRL_READING_STORE": os.path.join(root, "reading"),
        "GIO_USE_VFS": "local",
    })
    return env


def run_once(argv, probe, settle, timeout=60.0):
    """(start-up ms, tree RSS KiB, tree PSS KiB, processes) of one start."""
    root = tempfile.mkdtemp(prefix="bresk-startup-")
    read_fd, write_fd = os.pipe()
    env = scratch_env(root)
    env["LD_PRELOAD"] = probe
    env["MIRL_STARTUP_PROBE_FD"] = str(write_fd)
    proc = None
    try:
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(argv, env=env, pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        write_fd = -1
        ready, _, _ = select.select([read_fd], [], [], timeout)
        line = os.read(read_fd, 64).decode().strip() if ready else ""
        if not line:
            raise RuntimeError(f"{argv[0]}: no desktop_status answer with startup_ms within {timeout:.0f} s "
                               f"(exit {proc.poll()})")
        ms = (int(line.split()[0]) - t0) / 1e6
        time.sleep(settle)
        pids = process_tree(proc.pid)
        rss = sum(status_kib(p, "VmRSS") for p in pids)
        pss = sum(pss_kib(p) for p in pids)
        return ms, rss, pss, sorted(comm(p) for p in pids)
    finally:
        if write_fd >= 0:
            os.close(write_fd)
        os.close(read_fd)
        if proc is not None:
            stop(proc)
        shutil.rmtree(root, ignore_errors=True)


def stop(proc):
    """Ends the program we started, then any of its WebKit processes still left."""
    helpers = [(p, comm(p)) for p in process_tree(proc.pid)[1:]]
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
    end = time.time() + 5
    for pid, name in helpers:
        while comm(pid) == name and time.time() < end:
            time.sleep(0.05)
        if comm(pid) == name:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--web-dir", default=os.path.join(ROOT, "apps", "desktop", "web", "dist"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--settle", type=float, default=2.0, help="seconds after the answer before memory is read")
    a = p.parse_args()

    if not os.environ.get("BRESK_STARTUP_XVFB"):
        env = dict(os.environ, BRESK_STARTUP_XVFB="1")
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", sys.executable, os.path.abspath(__file__),
               *sys.argv[1:]]
        sys.exit(subprocess.run(cmd, env=env).returncode)

    bresk = os.path.join(a.build, "bin", "bresk")
    bare = os.path.join(a.build, "bench", "bare_webkit")
    probe = os.path.join(a.build, "bench", "libstartup_probe.so")
    for path in (bresk, bare, probe, os.path.join(a.web_dir, "index.html")):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: cmake --preset release && cmake --build --preset release -j3")

    programs = {"bresk": [bresk], "bare": [bare, a.web_dir]}
    results = {name: [] for name in programs}
    load_before = os.getloadavg()
    # One unmeasured start each warms the page cache.
    for argv in programs.values():
        run_once(argv, probe, 0.5)
    for i in range(a.runs):
        for name, argv in programs.items():
            ms, rss, pss, procs = run_once(argv, probe, a.settle)
            results[name].append((ms, rss, pss))
            print(f"run {i + 1} {name:5s} {ms:8.1f} ms  RSS {rss / 1024:7.1f} MiB  PSS {pss / 1024:7.1f} MiB  "
                  f"{' '.join(procs)}")
    load_after = os.getloadavg()

    med = {name: tuple(statistics.median(r[k] for r in rs) for k in range(3)) for name, rs in results.items()}
    print()
    print(f"{'':6s} {'start-up ms':>12s} {'RSS MiB':>9s} {'PSS MiB':>9s}   (median of {a.runs})")
    for name in programs:
        ms, rss, pss = med[name]
        print(f"{name:6s} {ms:12.1f} {rss / 1024:9.1f} {pss / 1024:9.1f}")
    t_ratio = med["bresk"][0] / med["bare"][0]
    m_ratio = med["bresk"][1] / med["bare"][1]
    p_ratio = med["bresk"][2] / med["bare"][2]
    print(f"ratio  {t_ratio:12.2f} {m_ratio:9.2f} {p_ratio:9.2f}   targets {TARGET_TIME}x time, {TARGET_MEMORY}x memory")
    print("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f" % (*load_before, *load_after))
    ok = t_ratio <= TARGET_TIME and m_ratio <= TARGET_MEMORY
    print("within targets" if ok else "outside targets")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
