#!/usr/bin/env python3
"""End-to-end checks of the article reader in the real program (xvfb-run -a).

The library stays in its default place under the temporary HOME, inside the
asset scope, so the reader's images load through the asset protocol. Every
scenario skips (77) while the program does not route a command it needs.
"""

import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
from board_e2e import Skip, button, click, end_program, find  # noqa: E402
from shell_e2e import Driver, check, focused, the_window, wait_for, x_windows  # noqa: E402

READING = ("reading_import_file", "reading_get", "reading_clipboard_text")
EXPORTING = ("reading_export_article", "clipboard_write_text")
TITLE = "Field notes on a task board"
DIALOG_TITLE = "选择保存目录（将写入文章的包裹目录：正文 + img/）"


def require(d, commands):
    for command in commands:
        # An argument error is an answer; only a missing route skips.
        if d.invoke(command, {}).get("error") == f"Command {command} not found":
            raise Skip(f"{command} is not routed in the program yet")


def start(env, commands=READING):
    # The library in its default place, $HOME/.mirl/reading.
    env.vars.pop("MIRL_READING_STORE", None)
    d = Driver(env)
    try:
        require(d, commands)
    except BaseException:
        end_program(d, env)
        raise
    return d


def import_fixture(d, env, extra_html=""):
    """The fixture article imported as a local file, its two images in the
    article's folder; `extra_html` goes in after its heading."""
    folder = os.path.join(env.root, "fixture")
    shutil.copytree(board_e2e.FIXTURE, folder)
    if extra_html:
        page = os.path.join(folder, "article.html")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace("</h1>", "</h1>" + extra_html, 1))
    r = d.invoke("reading_import_file", {"path": os.path.join(folder, "article.html")})
    check("ok" in r and r["ok"].get("id"), f"reading_import_file: {r}")
    # A local file's images are not fetched; put them where a saved article's
    # images live, as a fetch would have.
    image_dir = r["ok"].get("image_dir")
    check(image_dir, f"no image folder in {r}")
    os.makedirs(image_dir, exist_ok=True)
    for name in os.listdir(os.path.join(folder, "images")):
        shutil.copy(os.path.join(folder, "images", name), image_dir)
    return r["ok"]["id"]


def open_inbox(d):
    click(d, "//aside[contains(@class,'sidebar')]" + button("收件箱"))
    find(d, "//*[@data-testid='reading-view']")


def open_reader(d):
    click(d, button(f"打开：{TITLE}"))
    find(d, "//*[@data-testid='reader']")


def body_images(d):
    return d.script("return [...document.querySelectorAll('[data-testid=reader-body] img')]"
                    ".map(i => ({src: i.getAttribute('src'), loaded: i.complete && i.naturalWidth > 0}))")


def scenario_images(env):
    d = start(env)
    try:
        import_fixture(d, env)
        open_inbox(d)
        open_reader(d)
        images = wait_for(lambda: (lambda xs: xs if len(xs) == 2 and all(x["loaded"] for x in xs) else None)(body_images(d)),
                          what="both images loaded")
        for image in images:
            check(image["src"].startswith("mirl-asset://localhost/"), f"image not through the asset URL: {image}")
    finally:
        end_program(d, env)


class CountingImages(http.server.BaseHTTPRequestHandler):
    """A loopback image server that counts every request it gets."""
    requests = []

    def do_GET(self):
        CountingImages.requests.append(self.path)
        body = bytes.fromhex("89504e470d0a1a0a") + b"not much of a png"
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def scenario_web_images(env):
    """An article whose images point at loopback and private addresses: the
    reader asks none of them (the program's fetcher refuses them), while the
    library's own copies still show."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingImages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    web = {"loopback": f"http://127.0.0.1:{port}/a.png", "named": f"http://localhost:{port}/b.png",
           "private": f"http://10.1.2.3:{port}/c.png", "mapped": f"http://[::ffff:127.0.0.1]:{port}/d.png"}
    extra = "<p>" + "".join(f'<img src="{src}" alt="{alt}">' for alt, src in web.items()) + "</p>"
    d = start(env)
    try:
        import_fixture(d, env, extra)
        open_inbox(d)
        open_reader(d)

        def settled():
            check(not CountingImages.requests, f"the reader asked the loopback server for {CountingImages.requests}")
            shown = d.script("return [...document.querySelectorAll('[data-testid=reader-body] img')].map(i => ({"
                             "alt: i.alt, src: i.getAttribute('src'), done: i.complete, width: i.naturalWidth}))")
            own = [i for i in shown if i["alt"] not in web]
            others = [i for i in shown if i["alt"] in web]
            if len(own) != 2 or not all(i["done"] and i["width"] > 0 for i in own):
                return None
            if len(others) != len(web) or not all(i["done"] for i in others):
                return None
            return others
        others = wait_for(settled, timeout=60, what="the library's images shown and the web ones settled")
        for image in others:
            check(image["src"] == "mirl-image://localhost/" + urllib.parse.quote(web[image["alt"]], safe="-_.!~*'()"),
                  f"web image not handed to the program: {image}")
            check(image["width"] == 0, f"a refused image shows: {image}")
        check(not CountingImages.requests, f"the reader asked the loopback server for {CountingImages.requests}")
    finally:
        end_program(d, env)
        server.shutdown()


PNG_1X1 = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6364f8cf50000003010100c9fe92ef0000000049454e44ae426082")


class ProxiedImages(http.server.BaseHTTPRequestHandler):
    """The web as an environment proxy sees it: every image of slow.test held
    until the test lets go, any other host answered at once. Before `serving`
    every request is a 404 (the import would download them otherwise)."""
    serving = False
    release = threading.Event()
    asked = []
    lock = threading.Lock()

    def do_GET(self):
        host = urllib.parse.urlsplit(self.path).hostname or ""
        with ProxiedImages.lock:
            ProxiedImages.asked.append((time.monotonic(), self.path))
        if not ProxiedImages.serving:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if host == "slow.test":
            ProxiedImages.release.wait(120)
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PNG_1X1)))
        self.end_headers()
        self.wfile.write(PNG_1X1)

    def log_message(self, *args):
        pass


def scenario_slow_images(env):
    """Behind 18 images of a host that never answers, an image of another
    host shows at once, and the slow host holds a few of the program's
    workers, not all of them."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ProxiedImages)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env.vars["http_proxy"] = f"http://127.0.0.1:{server.server_address[1]}"
    for k in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.vars.pop(k, None)
    # The driver reaches the program on loopback, past the proxy.
    env.vars["no_proxy"] = env.vars["NO_PROXY"] = "127.0.0.1,localhost"
    slow = [f"http://slow.test/{i}.png" for i in range(18)]
    good = "http://good.test/a.png"
    extra = "<p>" + "".join(f'<img src="{src}" alt="s{i}">' for i, src in enumerate(slow)) + \
        f'<img src="{good}" alt="good"></p>'
    d = start(env)
    try:
        import_fixture(d, env, extra)
        ProxiedImages.serving = True
        with ProxiedImages.lock:
            ProxiedImages.asked.clear()
        open_inbox(d)
        opened = time.monotonic()
        open_reader(d)

        def shown():
            state = d.script("return [...document.querySelectorAll('[data-testid=reader-body] img')]"
                             ".map(i => ({alt: i.alt, done: i.complete, width: i.naturalWidth}))")
            by_alt = {i["alt"]: i for i in state}
            return by_alt if by_alt.get("good", {}).get("width", 0) > 0 else None
        by_alt = wait_for(shown, timeout=90, what="the good host's image shown")
        took = time.monotonic() - opened
        pending = [a for a, i in by_alt.items() if a.startswith("s") and not i["done"]]
        check(len(pending) == 18, f"the good image waited for slow ones to settle: {by_alt}")
        with ProxiedImages.lock:
            slow_asked = [p for _, p in ProxiedImages.asked if "slow.test" in p]
        check(1 <= len(slow_asked) <= 4, f"the slow host holds {len(slow_asked)} workers")
        print(f"good image shown {took:.2f} s after the reader was opened, behind 18 held images")
    finally:
        ProxiedImages.release.set()
        end_program(d, env)
        server.shutdown()


def progress(d, article_id):
    r = d.invoke("reading_get", {"id": article_id})
    check("ok" in r, f"reading_get: {r}")
    return r["ok"]["progress_percent"]


def scenario_resume(env):
    d = start(env)
    try:
        article_id = import_fixture(d, env)
        open_inbox(d)
        open_reader(d)
        # An unread article opens at the top without a scroll of the reader's own.
        d.script("const p = document.querySelector('[data-testid=reader-pane]');"
                 "p.scrollTop = Math.round(0.45 * p.scrollHeight - p.clientHeight);")
        wait_for(lambda: "45%" in d.script("return document.querySelector('[data-testid=reader-percent]').textContent"),
                 what="the reader following the scroll")
        click(d, button("返回列表"))
        find(d, "//*[@data-testid='reading-view']")
        stored = wait_for(lambda: progress(d, article_id) or None, what="a stored position")
        check(40 <= stored <= 50, f"stored percent {stored}")
        open_reader(d)
        notice = find(d, "//*[@data-testid='reader-resume']")
        text = d.call("GET", f"{d.prefix}/element/{notice}/text")
        m = re.search(r"已回到上次读到的位置 · (\d+)%", text or "")
        check(m is not None, f"resume notice {text!r}")
        check(abs(int(m.group(1)) - stored) <= 2, f"notice {m.group(1)}% against reading_get's {stored}%")
    finally:
        end_program(d, env)


def choose_in_dialog(d, title, path, done):
    """Types `path` into the GTK folder dialog titled `title` (Ctrl+L, path,
    Return) and presses Return until `done` holds."""
    dialog = the_window(title)

    def focus():
        if focused() == dialog:
            return True
        subprocess.run(["xdotool", "windowfocus", str(dialog)], capture_output=True)
        return False
    wait_for(focus, what="dialog focused")
    subprocess.run(["xdotool", "key", "ctrl+l"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "30", path], check=True)

    def answered():
        if done():
            return True
        if x_windows(title):
            subprocess.run(["xdotool", "key", "Return"], check=True)
            time.sleep(0.5)
        return False
    wait_for(answered, timeout=60, step=0.5, what="the dialog's answer")


def export_records(d):
    return json.loads(d.script("return localStorage.getItem('bresk.reading.exports') || '{}'"))


def scenario_export(env):
    d = start(env, READING + EXPORTING)
    try:
        article_id = import_fixture(d, env)
        out = os.path.join(env.root, "out")
        os.makedirs(out)
        open_inbox(d)
        card = f"//article[@data-testid='reading-card' and @data-article='{article_id}']"
        find(d, card)
        d.script("const c = document.querySelector(arguments[0]); const r = c.getBoundingClientRect();"
                 "c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
                 " clientX: r.left + 40, clientY: r.top + 20}));", f"[data-article='{article_id}']")
        click(d, "//*[@role='menu' and @aria-label='另存文章']//button[normalize-space()='另存为 HTML']")
        choose_in_dialog(d, DIALOG_TITLE, out, lambda: article_id in export_records(d))
        record = export_records(d)[article_id]
        folder, written = record["dir"], record["path"]
        check(os.path.dirname(folder) == out, f"export folder {folder} not inside {out}")
        check(os.path.isfile(written) and os.path.dirname(written) == folder, f"article file {written}")
        images = sorted(os.listdir(os.path.join(folder, "img")))
        check(len(images) == 2, f"img/ holds {images}")
        find(d, "//*[@data-testid='reading-export-notice']")
        # The notice keeps to one line of its strip: a long path ends in an
        # ellipsis there, the whole message in the line's text and its tooltip.
        text, title = d.script("const m = document.querySelector('[data-testid=reading-export-notice] .reading-notice__message');"
                               "return [m.textContent, m.title];")
        check(text == f"已保存到 {written}（图片 2 张）", f"notice {text!r}")
        check(title == text, f"notice tooltip {title!r}")

        click(d, "//*[@data-testid='reading-export-notice']" + button("复制路径"))
        find(d, "//*[@data-testid='reading-export-notice']" + button("已复制"))
        r = d.invoke("reading_clipboard_text")
        check(r.get("ok") == folder, f"clipboard {r} after copying {folder}")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


if __name__ == "__main__":
    board_e2e.SCENARIOS.clear()
    board_e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(board_e2e.main())
