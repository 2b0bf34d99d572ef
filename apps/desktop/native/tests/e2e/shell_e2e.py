#!/usr/bin/env python3
"""End-to-end checks of the desktop program under an X server (xvfb-run -a).

Each scenario starts the real program with a temporary HOME, drives its pages
through WebKitWebDriver (the program's --automation mode) and looks at its
windows with the X tools. Links and files handed to the system land in a stub
handler registered through XDG_DATA_HOME, which logs its arguments.
"""

import argparse
import base64
import contextlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

BRESK = None
WEB_DIR = None
FIXTURE = None
POLICY = ("default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
          "img-src 'self' mirl-asset: mirl-image: data: blob:; style-src 'self' 'unsafe-inline'; "
          "connect-src 'self' http://127.0.0.1:* http://localhost:*")


def fail(msg):
    raise AssertionError(msg)


def check(cond, msg):
    if not cond:
        fail(msg)


def wait_for(pred, timeout=30.0, step=0.1, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    fail(f"timed out waiting for {what() if callable(what) else what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Env:
    """A temporary HOME with a stub handler for web links, files and folders."""

    def __init__(self, home=None):
        self.root = tempfile.mkdtemp(prefix="bresk-e2e-")
        self.home = home or os.path.join(self.root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.log = os.path.join(self.root, "opened.log")
        data = os.path.join(self.root, "data")
        config = os.path.join(self.root, "config")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        os.makedirs(config)
        stub = os.path.join(self.root, "stub-handler")
        with open(stub, "w") as f:
            f.write("#!/usr/bin/env python3\nimport json, sys\n"
                    f"with open({self.log!r}, 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(stub, 0o755)
        with open(os.path.join(apps, "stub-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub\n"
                    f"Exec={stub} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "text/html;text/markdown;inode/directory;\n")
        mime = ("[Default Applications]\n"
                + "".join(f"{t}=stub-handler.desktop\n" for t in (
                    "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                    "text/html", "text/markdown", "inode/directory")))
        for folder in (config, apps):
            with open(os.path.join(folder, "mimeapps.list"), "w") as f:
                f.write(mime)
        self.vars = dict(os.environ)
        self.vars.update({
            "HOME": self.home,
            "XDG_DATA_HOME": data,
            "XDG_CONFIG_HOME": config,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "MIRL_AI_STORE": os.path.join(self.root, "ai", "sessions.json"),
            "MIRL_WORKSPACE_STORE": os.path.join(self.root, "workspace"),
            "MIRL_READING_STORE": os.path.join(self.root, "reading"),
            "GIO_USE_VFS": "local",
        })

    def opened(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Driver:
    """A WebDriver session on the program, through WebKitWebDriver."""

    def __init__(self, env, args=(), log=None):
        """`log`: a file that takes the driver's and the program's standard error."""
        self.port = free_port()
        self.log = open(log, "ab") if log else None
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env.vars,
                                     stdout=subprocess.DEVNULL, stderr=self.log or subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._up, timeout=60, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": BRESK, "args": ["--automation", *args]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]
        self.prefix = f"/session/{self.session}"
        wait_for(self._loaded, timeout=60, what="page load")

    def _loaded(self):
        # Right after the session starts, the page's first document may not be
        # there yet: the driver then answers a script with an empty "unknown error".
        try:
            return self.script("return document.readyState") == "complete"
        except AssertionError as e:
            if '"error":"unknown error","message":""' in str(e):
                return False
            raise

    def _up(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1):
                return True
        except OSError:
            return False

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            fail(f"WebDriver {method} {path}: {e.read().decode(errors='replace')}")

    def script(self, source, *args):
        return self.call("POST", self.prefix + "/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, command, args=None):
        """{'ok': value} or {'error': text} of __MIRL_HOST__.invoke."""
        src = ("const done = arguments[arguments.length - 1];"
               "window.__MIRL_HOST__.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])"
               ".then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));")
        return self.call("POST", self.prefix + "/execute/async", {"script": src, "args": [command, args]})

    def async_script(self, source, *args):
        return self.call("POST", self.prefix + "/execute/async", {"script": source, "args": list(args)})

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", self.prefix + "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def new_window(self):
        return self.call("POST", self.prefix + "/window/new", {"type": "window"})["handle"]

    def switch(self, handle):
        self.call("POST", self.prefix + "/window", {"handle": handle})

    def close(self):
        with contextlib.suppress(Exception):
            self.call("DELETE", self.prefix)
        self.proc.terminate()
        with contextlib.suppress(Exception):
            self.proc.wait(10)
        if self.log:
            self.log.close()


# ---- X window helpers ---------------------------------------------------------

def x_windows(name):
    # xdotool matches a regular expression: a title's "+" or "(" is meant literally.
    pattern = "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in name)
    out = subprocess.run(["xdotool", "search", "--name", f"^{pattern}$"], capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def x_info(wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    info = {}
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            info["width"] = int(line.split()[1])
        elif line.startswith("Height:"):
            info["height"] = int(line.split()[1])
        elif line.startswith("Map State:"):
            info["map"] = line.split(":", 1)[1].strip()
    return info


def x_prop(wid, name):
    return subprocess.run(["xprop", "-id", str(wid), name], capture_output=True, text=True).stdout


def the_window(title):
    wins = wait_for(lambda: x_windows(title), what=f"window {title}")
    check(len(wins) == 1, f"expected one window {title}, found {len(wins)}")
    return wins[0]


def focused():
    out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
    return int(out) if out else 0


# ---- scenarios ---------------------------------------------------------------

def scenario_windows(env):
    """main mapped at its size, capture created unmapped, the embedded page shown
    while the web folder is away."""
    moved = None
    if WEB_DIR and os.path.isdir(WEB_DIR):
        moved = WEB_DIR + ".e2e-moved"
        os.rename(WEB_DIR, moved)
    try:
        d = Driver(env)
        try:
            main = the_window("Ostrel Bresk")
            info = x_info(main)
            check(info.get("map") == "IsViewable", f"main not mapped: {info}")
            check((info["width"], info["height"]) == (1180, 780), f"main size {info}")
            capture = the_window("Bresk 速记")
            check(x_info(capture).get("map") == "IsUnMapped", "capture must start hidden")
            check(d.script("return typeof window.__MIRL_HOST__") == "object", "bridge missing in main")
            check(d.script("return window.__MIRL_HOST__.label") == "main", "label of main")
            check(d.script("return location.href") == "mirl-app://localhost/index.html", "main loads the host page")
            # The page's own script asks the host for desktop_status and shows it.
            text = wait_for(lambda: (lambda t: t if "startup_ms" in t else None)(
                d.script("return document.body.innerText")), what="page text")
            check("Ostrel Bresk" in text and "registered" in text, f"host page not rendered: {text!r}")
            shot = os.path.join(tempfile.gettempdir(), "bresk-e2e-main.png")
            png = d.screenshot(shot)
            check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000, "screenshot")
            print(f"screenshot: {shot}")
        finally:
            d.close()
    finally:
        if moved:
            os.rename(moved, WEB_DIR)


def scenario_bridge(env):
    d = Driver(env)
    try:
        st = wait_for(lambda: (lambda r: r.get("ok") if r.get("ok", {}).get("startup_ms") is not None else None)(
            d.invoke("desktop_status")), what="startup_ms")
        check(isinstance(st["startup_ms"], int), f"startup_ms {st}")
        check(st["shortcut_status"] == {"status": "registered"}, f"shortcut {st}")
        # The reply as the page holds it, written out in its own key order
        # (the driver's answer above need not keep that order).
        text = d.async_script("const done = arguments[arguments.length - 1];"
                              "window.__MIRL_HOST__.invoke('desktop_status').then(v => done(JSON.stringify(v)),"
                              " e => done(String(e)));")
        want = '{"startup_ms":%d,"shortcut_status":{"status":"registered"}}' % st["startup_ms"]
        check(text == want, f"desktop_status bytes {text!r}, want {want!r}")
        for cmd, label in (("plugin:window|show", "main"), ("plugin:event|emit", "main"),
                           ("plugin:global-shortcut|register", "main")):
            r = d.invoke(cmd, {})
            check(r.get("error") == f"command {cmd} not allowed on window {label}", f"{cmd}: {r}")
        r = d.invoke("open_external", {})
        check(r.get("error") == "invalid args `url` for command `open_external`: command open_external missing "
              "required key url", f"missing key: {r}")
        r = d.invoke("open_project", {})
        check(r == {"error": "invalid args `path` for command `open_project`: command open_project missing "
                    "required key path"}, f"open_project without path: {r}")
        # The served policy runs only the embedded script: an inline handler stays dead.
        d.script("document.body.insertAdjacentHTML('beforeend', "
                 "'<img src=\"data:,\" onerror=\"window.__inline_ran = 1\">')")
        time.sleep(0.5)
        check(d.script("return typeof window.__inline_ran") == "undefined", "inline script ran")
        # Every served page carries the policy.
        policy = d.async_script("const done = arguments[0]; fetch('/index.html')"
                                ".then(r => done(r.headers.get('Content-Security-Policy')), e => done(String(e)))")
        check(policy == POLICY, f"served policy {policy!r}")
        # The host object cannot be replaced by page script.
        d.script("try { window.__MIRL_HOST__ = null; } catch (e) {}")
        check(d.script("return typeof window.__MIRL_HOST__.invoke") == "function", "host replaced")
        # listen/unlisten registrations reach the native side and come back.
        got = d.async_script(
            "const done = arguments[0]; const h = window.__MIRL_HOST__;"
            "h.listen('e2e://x', () => {}).then(un => { un(); un(); done('ok'); }, e => done(String(e)));")
        check(got == "ok", f"listen: {got}")
    finally:
        d.close()


def scenario_bridge_answers(env):
    """Answers keep every byte of their texts and reach only the page that asked:
    one meant for a page since reloaded, or named by another page's token,
    resolves nothing in the new page."""
    d = Driver(env)
    try:
        name = 'x");alert(1);//</script>\u2028\u2029\\ 全局'
        r = d.invoke(name, {})
        check(r == {"error": f"Command {name} not found"}, f"command name in its answer: {r!r}")
        wait_for(lambda: "ok" in d.invoke("desktop_status"), what="desktop_status")

        ask = ("window.__e2eAnswer = undefined; window.__MIRL_HOST__.invoke('plugin:dialog|open',"
               " {directory: true, multiple: false, title: arguments[0]})"
               ".then(v => { window.__e2eAnswer = {ok: v}; }, e => { window.__e2eAnswer = {error: String(e)}; });")
        d.script(ask, "e2e 旧页")
        old_dialog = the_window("e2e 旧页")
        d.call("POST", d.prefix + "/refresh", {})
        wait_for(lambda: d.script("return document.readyState === 'complete' && !!window.__MIRL_HOST__"),
                 what="the reloaded page")
        d.script(ask, "e2e 新页")
        new_dialog = the_window("e2e 新页")
        # Answers under another token, for every number this page has used.
        d.script("for (let i = 1; i <= 500; i++)"
                 " window.__MIRL_HOST__._reply('0123456789abcdef', i, '{\"ok\":true,\"value\":\"forged\"}');")

        def cancel(dialog, title):
            def focus():
                if focused() == dialog:
                    return True
                subprocess.run(["xdotool", "windowfocus", str(dialog)], capture_output=True)
                return False
            wait_for(focus, what=f"dialog {title} focused")
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            wait_for(lambda: not x_windows(title), what=f"dialog {title} closed")

        # The old page's dialog answers first; a later answer has come after it.
        cancel(old_dialog, "e2e 旧页")
        check("ok" in d.invoke("desktop_status"), "desktop_status after the old answer")
        got = d.script("return window.__e2eAnswer === undefined ? 'pending' : window.__e2eAnswer")
        check(got == "pending", f"the new page's dialog call took another page's answer: {got!r}")
        cancel(new_dialog, "e2e 新页")
        got = wait_for(lambda: d.script("return window.__e2eAnswer === undefined ? null : window.__e2eAnswer"),
                       what="the new page's own answer")
        check(got == {"ok": None}, f"the new page's dialog answered {got!r}")
    finally:
        d.close()


def scenario_navigation(env):
    d = Driver(env)
    try:
        d.script("location.href = 'https://example.invalid/'")
        opened = wait_for(env.opened, what="opener call")
        check(opened[0] == ["https://example.invalid/"], f"opened {opened}")
        time.sleep(0.5)
        check(d.script("return location.href") == "mirl-app://localhost/index.html", "main navigated away")
        check(d.script("return typeof window.__MIRL_HOST__") == "object", "bridge lost")
        # A sub-frame of another origin is refused too.
        d.script("const f = document.createElement('iframe'); f.id = 'x'; f.src = 'https://example.invalid/frame';"
                 "document.body.append(f);")
        time.sleep(1.0)
        check(d.script("try { return document.getElementById('x').contentWindow.location.href } "
                       "catch (e) { return 'cross-origin' }") in ("about:blank", ""),
              "foreign sub-frame loaded")
        d.script("window.open('https://example.invalid/new', '_blank')")
        time.sleep(0.5)
        check(len(x_windows("Ostrel Bresk")) == 1, "a new window appeared")
    finally:
        d.close()


def scenario_opener(env):
    d = Driver(env)
    try:
        link = 'https://example.com/a b?q="x";$(id)'
        check(d.invoke("open_external", {"url": link}) == {"ok": None}, "open_external")
        opened = wait_for(env.opened, what="stub call")
        check(opened == [["https://example.com/a%20b?q=%22x%22;$(id)"]], f"argv {opened}")
        check(d.invoke("open_external", {"url": "HTTPS://a.b"}) == {"error": "只能打开 http/https 链接"}, "upper")
        r = d.invoke("open_external", {"url": "http://"})
        check(r.get("error", "").startswith("链接无效："), f"http:// {r}")

        docs = os.path.join(env.root, "docs")
        os.makedirs(os.path.join(docs, "x.md"))
        for name in ("report.MD", "page.Html", "page.htm", "notes.markdown", ".md"):
            with open(os.path.join(docs, name), "w") as f:
                f.write("<p>x</p>\n")
        for name in ("report.MD", "page.Html"):
            check(d.invoke("open_exported_file", {"path": os.path.join(docs, name)}) == {"ok": None}, name)
        for name in ("page.htm", "notes.markdown", ".md"):
            r = d.invoke("open_exported_file", {"path": os.path.join(docs, name)})
            check(r == {"error": "只能打开另存为导出的 .html / .md 文件"}, f"{name}: {r}")
        check(d.invoke("open_exported_file", {"path": os.path.join(docs, "x.md")}) == {"error": "路径不是文件"}, "x.md")
        check(d.invoke("open_exported_dir", {"path": docs}) == {"ok": None}, "dir")
        wait_for(lambda: len(env.opened()) >= 4, what="file opens")
        real = os.path.realpath(docs)
        # Each open starts its own handler process, so the log's order is theirs.
        uris = [a[0] for a in env.opened()[1:]]
        check(any(u in ("file://" + real + "/report.MD", real + "/report.MD") for u in uris), f"file uri {uris}")
        check(any(u.endswith("page.Html") for u in uris), f"html {uris}")
    finally:
        d.close()


class QuietPage(http.server.BaseHTTPRequestHandler):
    """A test page server that keeps out of the scenario's output."""

    def send_html(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class SessionPage(QuietPage):
    reports = []

    def do_GET(self):
        if self.path.startswith("/report"):
            SessionPage.reports.append(self.path)
            body = b"ok"
        else:
            body = (b"<!doctype html><title>s</title><script>"
                    b"const r = (k) => fetch('/report?' + k);"
                    b"const p = encodeURIComponent(location.pathname);"
                    b"r('page=' + p + '&host=' + typeof window.__MIRL_HOST__ "
                    b"+ '&webkit=' + typeof (window.webkit && window.webkit.messageHandlers &&"
                    b" window.webkit.messageHandlers.mirl));"
                    b"fetch('mirl-app://localhost/index.html')"
                    b".then(() => r('app=served&of=' + p), () => r('app=refused&of=' + p));"
                    b"</script>")
        self.send_html(body)


def scenario_session(env):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SessionPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    d = Driver(env)
    try:
        def probed(page):
            return any("app=" in r and f"of=%2F{page}" in r for r in SessionPage.reports)
        check(d.invoke("open_session_window", {"url": base + "/first"}) == {"ok": None}, "first open")
        wait_for(lambda: any("page=%2Ffirst" in r for r in SessionPage.reports), what="first page")
        # The second page replaces the first in the one session window: the
        # first page's probe has to be answered before.
        wait_for(lambda: probed("first"), what="the first page's scheme probe")
        check(d.invoke("open_session_window", {"url": base + "/second"}) == {"ok": None}, "second open")
        wait_for(lambda: any("page=%2Fsecond" in r for r in SessionPage.reports), what="second page")
        wait_for(lambda: probed("second"), what="the second page's scheme probe")
        wins = x_windows("Nuvra 会话")
        check(len(wins) == 1, f"session windows: {wins}")
        info = x_info(wins[0])
        check(info.get("map") == "IsViewable" and (info["width"], info["height"]) == (1280, 860), f"session {info}")
        wait_for(lambda: focused() == wins[0], what="session window focused")
        for r in SessionPage.reports:
            if "host=" in r:
                check("host=undefined" in r and "webkit=undefined" in r, f"bridge leaked: {r}")
            if "app=" in r:
                check("app=refused" in r, f"scheme served to session: {r}")
        check(d.invoke("open_session_window", {"url": "ftp://x/"}) == {"error": "只能打开 http/https 链接"}, "ftp")
    finally:
        d.close()
        server.shutdown()


class DialogPage(QuietPage):
    """A session page that asks, unprompted, for the print dialog and each of
    the page dialogs, and reports what each call gave."""
    reports = []

    def do_GET(self):
        if self.path.startswith("/report"):
            DialogPage.reports.append(urllib.parse.unquote(self.path[len("/report?"):]))
            body = b"ok"
        else:
            body = (b"<!doctype html><title>d</title><script>"
                    b"const r = (k) => fetch('/report?' + encodeURIComponent(location.pathname + ' ' + k));"
                    b"r('loaded');"
                    b"setTimeout(() => { print(); r('printed'); alert('a'); r('alerted');"
                    b" r('confirm=' + confirm('c')); r('prompt=' + prompt('p', 'x')); }, 300);"
                    b"window.onbeforeunload = (e) => { e.preventDefault(); return 'stay'; };"
                    b"</script>")
        self.send_html(body)


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True).stdout
    names = []
    for wid in out.split():
        names.append(subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip())
    return names


def scenario_session_dialogs(env):
    """A session page gets no print, alert, confirm or prompt dialog of its
    own (the calls answer as dismissed), and the next session page loads."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DialogPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    d = Driver(env)
    try:
        check(d.invoke("open_session_window", {"url": base + "/first"}) == {"ok": None}, "first open")
        wait_for(lambda: "/first prompt=null" in DialogPage.reports, timeout=60,
                 what=lambda: f"every dialog call answered (reports {DialogPage.reports})")
        check("/first confirm=false" in DialogPage.reports, f"confirm answered: {DialogPage.reports}")
        shown = visible_windows()
        check(sorted(shown) == sorted(["Ostrel Bresk", "Nuvra 会话"]), f"windows shown: {shown}")
        # The page asks to stay; the program's navigation goes on all the same.
        check(d.invoke("open_session_window", {"url": base + "/second"}) == {"ok": None}, "second open")
        wait_for(lambda: "/second loaded" in DialogPage.reports, timeout=60, what="the second page")
        wait_for(lambda: "/second prompt=null" in DialogPage.reports, timeout=60, what="the second page's dialogs")
        shown = visible_windows()
        check(sorted(shown) == sorted(["Ostrel Bresk", "Nuvra 会话"]), f"windows shown: {shown}")
    finally:
        d.close()
        server.shutdown()


def scenario_session_fits(env):
    """On a screen 800 px high the session window fits the work area."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SessionPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    d = Driver(env)
    try:
        check(d.invoke("open_session_window", {"url": base + "/first"}) == {"ok": None}, "open")
        wait_for(lambda: any("page=%2Ffirst" in r for r in SessionPage.reports), what="the page")
        win = the_window("Nuvra 会话")
        info = wait_for(lambda: (lambda i: i if i.get("map") == "IsViewable" else None)(x_info(win)), what="mapped")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(win)], capture_output=True,
                                  text=True).stdout
        y = int(dict(line.split("=", 1) for line in geometry.split())["Y"])
        check(info["width"] <= 1280 and info["height"] <= 800 and y + info["height"] <= 800,
              f"session window {info} at y {y} on a 1280x800 screen")
        check(info["height"] == 800, f"session window not as tall as the screen allows: {info}")
    finally:
        d.close()
        server.shutdown()


class DownloadPage(QuietPage):
    """A session page whose hidden frames and a later navigation of its own
    answer with files to save, one of them named to climb out of the folder."""
    FILES = {"notes": ('attachment; filename="notes.txt"', "text/plain"),
             "profile": ('attachment; filename="profile"', "application/octet-stream"),
             "evil": ('attachment; filename="../../evil.sh"', "text/x-sh"),
             "desktop": ('attachment; filename="x.desktop"', "application/x-desktop"),
             "top": ('attachment; filename="top-nav.sh"', "application/x-sh")}
    served = []

    def do_GET(self):
        name = self.path.rsplit("/", 1)[-1]
        if self.path.startswith("/file/") and name in self.FILES:
            disposition, kind = self.FILES[name]
            body = b"#!/bin/sh\necho written by a web page\n"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Disposition", disposition)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            DownloadPage.served.append(name)
            return
        frames = "".join(f'<iframe style="display:none" src="/file/{n}"></iframe>' for n in self.FILES if n != "top")
        body = ("<!doctype html><title>s</title>" + frames +
                "<script>setTimeout(() => { location.href = '/file/top'; }, 300);</script>").encode()
        self.send_html(body)


def files_named(root, names):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.join(folder, f) for f in files if f in names]
    return found


def scenario_session_downloads(env):
    """The session window saves nothing a page answers as a file: each answer
    is refused where the program says so, and no such file appears under the
    home or the working folder."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DownloadPage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    log = os.path.join(env.root, "stderr.log")
    work = os.path.join(env.root, "work")
    os.makedirs(work)
    names = {"notes.txt", "profile", "evil.sh", "x.desktop", "top-nav.sh", "top", "notes", "evil", "desktop"}
    cwd = os.getcwd()
    os.chdir(work)
    d = Driver(env, log=log)
    try:
        check(d.invoke("open_session_window", {"url": base + "/page"}) == {"ok": None}, "open the session page")
        wait_for(lambda: set(DownloadPage.served) >= set(DownloadPage.FILES), timeout=60, what="every file served")

        def refused():
            written = files_named(env.root, names) + files_named(work, names)
            check(not written, f"the session page wrote {written}")
            with open(log, errors="replace") as f:
                text = f.read()
            return all(f"download refused: {base}/file/{n}" in text for n in DownloadPage.FILES)
        wait_for(refused, timeout=60, what="every file refused by the program")
        # The window still shows its page, not the file it was sent to.
        check(d.invoke("desktop_status").get("ok") is not None, "the program answers")
        check(not files_named(env.root, names) and not files_named(work, names), "a file was written")
        downloads = os.path.join(env.home, "Downloads")
        held = os.listdir(downloads) if os.path.isdir(downloads) else []
        check(not held, f"Downloads holds {held}")
    finally:
        d.close()
        os.chdir(cwd)
        server.shutdown()


FORGED_TOKEN = "0123456789abcdef0123456789abcdef"


def post_raw(d, url, token, msg_id):
    """Posts an open_external message on this frame's own channel, as a page
    script would, without the bridge object."""
    return d.script("const c = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirl;"
                    "if (!c) return 'no channel';"
                    "c.postMessage(JSON.stringify({cmd: 'open_external', args: {url: arguments[0]}, id: arguments[2],"
                    " page: arguments[1]})); return 'posted';", url, token, msg_id)


def scenario_forged_posts(env):
    """Only the top frame's bridge, with the token the host made for this load,
    runs a command: a message with another token, and one from a same-origin
    sub-frame, run nothing and are refused where the program says so."""
    log = os.path.join(env.root, "stderr.log")
    d = Driver(env, log=log)
    try:
        wait_for(lambda: "ok" in d.invoke("desktop_status"), what="desktop_status")
        check(post_raw(d, "https://forged.invalid/top", FORGED_TOKEN, 1) == "posted", "top-frame post")
        d.script("const f = document.createElement('iframe'); f.id = 'sub';"
                 "f.srcdoc = '<!doctype html><p>sub</p>'; document.body.append(f);")
        frame = wait_for(lambda: d.script("const f = document.getElementById('sub');"
                                          "return f && f.contentDocument && f.contentDocument.readyState === 'complete'"
                                          " ? f : null"), what="the sub-frame")
        d.call("POST", d.prefix + "/frame", {"id": frame})
        try:
            check(d.script("return typeof window.__MIRL_HOST__") == "undefined", "the bridge object in a sub-frame")
            # What the sub-frame can get of a token: none of the top frame's.
            check(post_raw(d, "https://forged.invalid/sub", FORGED_TOKEN, 2) == "posted", "sub-frame post")
            check(post_raw(d, "https://forged.invalid/sub-no-token", "", 3) == "posted", "sub-frame post")
        finally:
            d.call("POST", d.prefix + "/frame/parent", {})

        def refusals():
            with open(log, errors="replace") as f:
                return f.read().count("bridge message refused on window main")
        wait_for(lambda: refusals() >= 2, timeout=30, what="the forged messages refused")
        # The real bridge still works, and its open reaches the opener.
        check(d.invoke("open_external", {"url": "https://real.invalid/"}) == {"ok": None}, "open_external")
        wait_for(lambda: ["https://real.invalid/"] in env.opened(), what="the real open")
        opened = env.opened()
        check(not any("forged" in a[0] for a in opened), f"a forged message ran: {opened}")
    finally:
        d.close()


def press_shortcut():
    subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True)


def shortcut_registered(d):
    return (d.invoke("desktop_status").get("ok") or {}).get("shortcut_status") == {"status": "registered"}


def press_shortcut_until(pred, what, every=3.0):
    """Presses the shortcut, and again every `every` seconds, until `pred` holds.
    (That the first press counts is desktop_e2e.shortcut_grab's to show.)"""
    last = [None]

    def pressed():
        if pred():
            return True
        if last[0] is None or time.time() - last[0] >= every:
            press_shortcut()
            last[0] = time.time()
        return False
    wait_for(pressed, what=what)


def scenario_shortcut(env):
    d = Driver(env)
    try:
        main_handle = d.call("GET", d.prefix + "/window")
        capture = the_window("Bresk 速记")
        # The key is grabbed during set-up, after the windows exist.
        wait_for(lambda: shortcut_registered(d), what="shortcut registered")
        press_shortcut_until(lambda: x_info(capture).get("map") == "IsViewable", what="capture shown")
        info = x_info(capture)
        check((info["width"], info["height"]) == (520, 180), f"capture size {info}")
        check("_NET_WM_STATE_ABOVE" in x_prop(capture, "_NET_WM_STATE"), "capture not kept above")
        hints = x_prop(capture, "_MOTIF_WM_HINTS")
        check("0x2, 0x0, 0x0" in hints, f"capture decorated: {hints}")
        wait_for(lambda: focused() == capture, what="capture focused")
        press_shortcut()
        time.sleep(0.5)
        check(x_info(capture).get("map") == "IsViewable", "second press hid capture")
        wait_for(lambda: focused() == capture, what="capture focused after the second press")
        # Drive the capture page: its label, and hideWindow hides it.
        handle = d.new_window()
        d.switch(handle)
        wait_for(lambda: d.script("return document.readyState") == "complete", what="capture page")
        check(d.script("return window.__MIRL_HOST__.label") == "capture", "capture label")
        r = d.invoke("plugin:window|show", {})
        check(r == {"error": "command plugin:window|show not allowed on window capture"}, f"show: {r}")
        got = d.async_script("const done = arguments[0];"
                             "window.__MIRL_HOST__.hideWindow().then(() => done('ok'), e => done(String(e)));")
        check(got == "ok", f"hideWindow: {got}")
        wait_for(lambda: x_info(capture).get("map") == "IsUnMapped", what="capture hidden")
        d.switch(main_handle)
    finally:
        d.close()


def scenario_shortcut_taken(env):
    # Another X client holds the key first: a second copy of the program.
    holder_env = Env()
    holder = Driver(holder_env)
    try:
        # The holder says registered once its grab is in force on the server.
        wait_for(lambda: shortcut_registered(holder), what="the holder's shortcut registered")
        d = Driver(env)
        try:
            st = wait_for(lambda: d.invoke("desktop_status").get("ok"), what="status")
            sc = st["shortcut_status"]
            check(sc["status"] == "error", f"status {st}")
            check(sc["message"].startswith("全局快捷键 Ctrl+Shift+Space 注册失败"), f"message {sc}")
            check(st["startup_ms"] is not None, "startup_ms")
        finally:
            d.close()
    finally:
        holder.close()
        holder_env.close()


def stored_on_disk(folder, *texts):
    """True once one file under `folder` holds every text (as UTF-8 or UTF-16)."""
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if all(t.encode() in data or t.encode("utf-16-le") in data for t in texts):
                return True
    return False


def scenario_storage(env):
    d = Driver(env)
    try:
        d.script("localStorage.setItem('mirl.e2e.v1', 'kept')")
        # WebKit writes local storage out on a timer of its own: the value
        # must be on disk before the program goes.
        wait_for(lambda: stored_on_disk(os.path.join(env.home, ".mirl", "webview"), "mirl.e2e.v1", "kept"),
                 timeout=60, what="local storage written to disk")
    finally:
        d.close()
    mode = os.stat(os.path.join(env.home, ".mirl", "webview")).st_mode & 0o777
    check(mode == 0o700, f"webview folder mode {oct(mode)}")
    d = Driver(env)
    try:
        check(d.script("return localStorage.getItem('mirl.e2e.v1')") == "kept", "local storage lost")
    finally:
        d.close()


def fixture_project(env):
    """A copy of the fixture project in the scenario's folder; its folder and file."""
    folder = os.path.join(env.root, "projects", "fixture")
    shutil.copytree(FIXTURE, folder)
    return folder, os.path.join(folder, "MIRL.md")


def add_task(task_file, body, task_id):
    """Adds a task first under Todo, as an editor would."""
    with open(task_file, encoding="utf-8") as f:
        text = f.read()
    check("\n## Todo\n\n" in text, "fixture without a Todo column")
    text = text.replace("\n## Todo\n\n", f"\n## Todo\n\n- [ ] {body} <!--t:{task_id}-->\n", 1)
    with open(task_file, "w", encoding="utf-8") as f:
        f.write(text)


def scenario_smoke(env):
    """A fixture project opened through the bridge: its snapshot lists the file's tasks."""
    folder, task_file = fixture_project(env)
    with open(task_file, encoding="utf-8") as f:
        ids = re.findall(r"<!--t:([0-9a-z]+)-->", f.read())
    check(len(ids) >= 3, f"fixture tasks {ids}")
    d = Driver(env)
    try:
        opened = d.invoke("open_project", {"path": folder})
        check("ok" in opened, f"open_project: {opened}")
        snap = d.invoke("snapshot").get("ok")
        check(snap is not None, "snapshot after open_project")
        check(os.path.realpath(snap["project_path"]) == os.path.realpath(folder), f"project_path {snap['project_path']}")
        got = [t.get("local_id") or t["id"] for t in snap["tasks"]]
        check(sorted(got) == sorted(ids), f"snapshot tasks {got}, file {ids}")
        shot = os.path.join(env.root, "smoke.png")
        png = d.screenshot(shot)
        check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 2000 and os.path.getsize(shot) == len(png),
              "screenshot")
    finally:
        d.close()


LISTEN = ("const done = arguments[arguments.length - 1];"
          "window.__e2eEvents = [];"
          "window.__MIRL_HOST__.listen('desktop://snapshot-changed', p => window.__e2eEvents.push(p))"
          ".then(un => { window.__e2eUnlisten = un; done('ok'); }, e => done(String(e)));")


def bodies(d):
    """The task bodies of each snapshot-changed payload this page received."""
    return d.script("return window.__e2eEvents.map(p => p.tasks.map(t => t.body))")


def scenario_events(env):
    """The task file's watcher reaches listen callbacks in the listening windows
    only; after main's unlisten, capture still hears it and main does not."""
    folder, task_file = fixture_project(env)
    d = Driver(env)
    try:
        main_handle = d.call("GET", d.prefix + "/window")
        check("ok" in d.invoke("open_project", {"path": folder}), "open_project")
        check(d.async_script(LISTEN) == "ok", "listen in main")
        capture_handle = d.new_window()
        d.switch(capture_handle)
        wait_for(lambda: d.script("return document.readyState") == "complete", what="capture page")
        check(d.script("return window.__MIRL_HOST__.label") == "capture", "capture label")
        check(d.async_script(LISTEN) == "ok", "listen in capture")
        d.switch(main_handle)

        add_task(task_file, "e2e 事件一", "e2ev01")
        wait_for(lambda: any("e2e 事件一" in b for b in bodies(d)), timeout=30, what="event in main")

        d.script("window.__e2eUnlisten()")
        # A round trip after the unlisten: the native side has handled it.
        check("ok" in d.invoke("desktop_status"), "desktop_status")
        before = len(bodies(d))
        add_task(task_file, "e2e 事件二", "e2ev02")
        d.switch(capture_handle)
        wait_for(lambda: any("e2e 事件二" in b for b in bodies(d)), timeout=30, what="event in capture")
        d.switch(main_handle)
        time.sleep(1.0)
        after = bodies(d)
        check(len(after) == before and not any("e2e 事件二" in b for b in after),
              f"main heard the event after its unlisten: {after[before:]}")
    finally:
        d.close()


def choose_folder(d, env, keys, last_project=None):
    """Opens the folder dialog through the bridge, sends `keys` to it, then
    Return until it answers; the chosen path."""
    folder = os.path.join(env.home, ".mirl")
    os.makedirs(folder, exist_ok=True)
    prefs = os.path.join(folder, "desktop.json")
    if last_project is None:
        with contextlib.suppress(FileNotFoundError):
            os.remove(prefs)
    else:
        with open(prefs, "w") as f:
            json.dump({"last_project": last_project}, f)
    d.script("window.__e2eChosen = undefined; window.__MIRL_HOST__.invoke('plugin:dialog|open',"
             " {directory: true, multiple: false, title: '打开项目'})"
             ".then(v => { window.__e2eChosen = {ok: v}; }, e => { window.__e2eChosen = {error: String(e)}; });")
    dialog = the_window("打开项目")
    # No window manager here: the keys go to the dialog once it has the focus.
    def focus():
        if focused() == dialog:
            return True
        subprocess.run(["xdotool", "windowfocus", str(dialog)], capture_output=True)
        return False
    wait_for(focus, what="dialog focused")
    for key in keys:
        subprocess.run(["xdotool", *key], check=True)

    def answered():
        got = d.script("return window.__e2eChosen === undefined ? null : window.__e2eChosen")
        if got is None:
            # One Return goes into a typed folder, the next chooses it.
            subprocess.run(["xdotool", "key", "Return"], check=True)
            time.sleep(0.5)
        return got
    got = wait_for(answered, timeout=60, step=0.5, what="the dialog's answer")
    check("ok" in got, f"dialog answer {got}")
    wait_for(lambda: not x_windows("打开项目"), what="dialog closed")
    return got["ok"]


def scenario_folder_chooser(env):
    """The folder dialog starts in the home folder, or in the folder of the last
    project, and a folder name typed there is chosen."""
    code = os.path.join(env.home, "code")
    for name in ("alpha", "beta"):
        os.makedirs(os.path.join(code, name))
    d = Driver(env)
    try:
        chosen = choose_folder(d, env, [])
        check(chosen == env.home, f"without a last project the dialog chose {chosen!r}, not the home folder")
        chosen = choose_folder(d, env, [], last_project=os.path.join(code, "alpha"))
        check(chosen == code, f"the dialog chose {chosen!r}, not the last project's folder")
        chosen = choose_folder(d, env, [["key", "ctrl+l"], ["type", "--delay", "50", "beta"]],
                               last_project=os.path.join(code, "alpha"))
        check(chosen == os.path.join(code, "beta"), f"the typed folder was not chosen: {chosen!r}")
        # A last project whose folder is gone: the home folder again.
        chosen = choose_folder(d, env, [], last_project=os.path.join(env.root, "gone", "x"))
        check(chosen == env.home, f"with the project's folder gone the dialog chose {chosen!r}")
    finally:
        d.close()


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


def main():
    global BRESK, WEB_DIR, FIXTURE
    p = argparse.ArgumentParser()
    p.add_argument("--bresk", required=True)
    p.add_argument("--web-dir")
    p.add_argument("--fixture")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()
    BRESK = os.path.abspath(a.bresk)
    WEB_DIR = a.web_dir
    FIXTURE = a.fixture and os.path.abspath(a.fixture)
    return run_scenario(SCENARIOS[a.scenario], a.scenario)


class Skip(Exception):
    """Raised by a scenario that cannot run against this program."""


def run_scenario(fn, name):
    """Runs one scenario in a fresh Env: 0 when it holds, 1 on a failed check, 77 when skipped."""
    env = Env()
    try:
        fn(env)
    except AssertionError as e:
        print(f"FAIL {name}: {e}", file=sys.stderr)
        return 1
    except Skip as e:
        print(f"SKIP {name}: {e}")
        return 77
    finally:
        env.close()
    print(f"ok {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
