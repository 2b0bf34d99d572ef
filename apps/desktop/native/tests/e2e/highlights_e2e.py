#!/usr/bin/env python3
"""End-to-end check of reader highlights in the real program (xvfb-run -a).

An imported article with Chinese text and an emoji before the passage: a
highlight made with the real pointer and the toolbar reads back from
reading_get with the exact quote and a range as long as the quote in UTF-16
code units, and after a restart it is drawn at the same place. Skips (77)
while the program does not route the reading commands it needs.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board_e2e  # noqa: E402
import shell_e2e  # noqa: E402
from board_e2e import Skip, button, click, end_program, find  # noqa: E402
from shell_e2e import Driver, check, wait_for  # noqa: E402

PASSAGE = "值得标记的一段话"
ARTICLE = f"""<!doctype html><html><head><meta charset="utf-8"><title>标记的文章</title></head><body>
<article><h1>标记的文章</h1>
<p>开头是中文😀，还有<b>加粗的<i>嵌套</i></b>文字，然后才是{PASSAGE}，后面还有内容。</p>
<p>第二段文字，说明这篇文章不止一段，好让正文清理时留下它。第二段文字继续写下去，写得更长一些。</p>
<p>第三段：{PASSAGE}在这里又出现了一次。</p>
</article></body></html>
"""

NEEDED = ("reading_import_file", "reading_get", "reading_annotation_upsert")


def require_reading(d):
    for command in NEEDED:
        r = d.invoke(command, {})
        if r.get("error") == f"Command {command} not found":
            raise Skip(f"{command} is not routed in the program yet")


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def open_reader(d, article_id):
    click(d, "//aside[contains(@class,'sidebar')]" + button("收件箱"))
    find(d, "//*[@data-testid='reading-view']")
    click(d, "//button[starts-with(@aria-label,'打开：')]")
    find(d, "//aside[@aria-label='标记与笔记']")
    wait_for(lambda: d.script(FIND_PASSAGE + "return where(arguments[0]) !== null", PASSAGE), what="the passage in the reader")


# The passage's first text node in the reader's body (outside the highlights panel).
FIND_PASSAGE = """
function where(text) {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement.closest('.reader-highlights, .reader-hl-toolbar, [data-testid=reading-card]')) continue;
    const at = n.data.indexOf(text);
    if (at >= 0) return { node: n, at };
  }
  return null;
}
"""

# Every drawn range with its text and its offset in the text of the annotated element.
DRAWN = """
const out = [];
for (const [name, h] of CSS.highlights) for (const r of h) {
  let el = r.commonAncestorContainer;
  if (el.nodeType !== 1) el = el.parentElement;
  const body = el.closest(".reader-annotatable") || el;
  const before = document.createRange();
  before.setStart(body, 0);
  before.setEnd(r.startContainer, r.startOffset);
  out.push([r.toString(), before.toString().length, body.textContent.indexOf(arguments[0])]);
}
return out;
"""


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


PASSAGE_SPAN = FIND_PASSAGE + """
    const w = where(arguments[0]);
    const r = document.createRange();
    r.setStart(w.node, w.at);
    r.setEnd(w.node, w.at + arguments[0].length);
    const rects = r.getClientRects();
    const a = rects[0], b = rects[rects.length - 1];
    return [a.left + 1, a.top + a.height / 2, b.right - 1].map(Math.round);
"""


def select_passage(d):
    """Drags the real pointer over the passage: WebDriver's pointer actions
    select no text in WebKitGTK. The passage's place is read once the page has
    stopped moving under it; a loaded program can still lay out or scroll
    while the pointer moves, and then the drag selects something else: the
    selection is cleared and the drag made again."""
    d.script(FIND_PASSAGE + "where(arguments[0]).node.parentElement.scrollIntoView({ block: 'center' });", PASSAGE)
    window = shell_e2e.the_window("Ostrel Bresk")
    for _ in range(3):
        last = [None]

        def settled():
            now = d.script(PASSAGE_SPAN, PASSAGE)
            same, last[0] = now == last[0], now
            return now if same else None
        x1, y, x2 = wait_for(settled, step=0.3, what="the passage in one place")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                  capture_output=True, text=True, check=True).stdout
        origin = dict(line.split("=", 1) for line in geometry.split())
        ox, oy = int(origin["X"]), int(origin["Y"])
        xdotool("mousemove", ox + x1, oy + y, "mousedown", 1)
        steps = []
        for i in range(1, 7):
            steps += ["mousemove", ox + x1 + (x2 - x1) * i // 6, oy + y, "sleep", 0.02]
        xdotool(*steps)
        xdotool("mouseup", 1)
        end = time.time() + 5
        selected = ""
        while time.time() < end and not selected:
            selected = d.script("return String(window.getSelection())")
            time.sleep(0.1)
        if selected == PASSAGE:
            return
        d.script("window.getSelection().removeAllRanges()")
    shell_e2e.fail("the drag never selected the passage alone")


def scenario_highlight(env):
    path = os.path.join(env.root, "marked.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(ARTICLE)
    d = Driver(env)
    try:
        require_reading(d)
        r = d.invoke("reading_import_file", {"path": path})
        check("ok" in r, f"reading_import_file: {r}")
        article_id = r["ok"]["id"]
        open_reader(d, article_id)
        select_passage(d)
        toolbar = "//*[@role='toolbar' and @aria-label='标记操作']"
        find(d, toolbar)
        click(d, toolbar + button("标记"))
        find(d, "//aside[@aria-label='标记与笔记']//*[normalize-space()='1 条标记 · 0 条笔记']")

        def stored():
            got = d.invoke("reading_get", {"id": article_id})
            return got["ok"]["annotations"] if "ok" in got and got["ok"]["annotations"] else None
        [mark] = wait_for(stored, what="the stored highlight")
        check(mark["quote"] == PASSAGE, f"quote {mark['quote']!r}")
        check(mark["end"] - mark["start"] == utf16_length(PASSAGE), f"range {mark['start']}..{mark['end']}")
        drawn = wait_for(lambda: d.script(DRAWN, PASSAGE) or None, what="the drawn highlight")
        check(drawn == [[PASSAGE, mark["start"], mark["start"]]], f"drawn {drawn}, stored {mark}")
        # Offsets are UTF-16 code units: the emoji before the passage counts two.
        text = d.script("return document.querySelector('.reader-annotatable').textContent")
        before = text[:text.index(PASSAGE)]
        check("😀" in before, "no emoji before the passage")
        check(mark["start"] == utf16_length(before) == len(before) + 1, f"start {mark['start']} for {before!r}")
    finally:
        end_program(d, env)

    d = Driver(env)
    try:
        open_reader(d, article_id)
        drawn = wait_for(lambda: d.script(DRAWN, PASSAGE) or None, what="the highlight after a restart")
        check(drawn == [[PASSAGE, mark["start"], mark["start"]]], f"after a restart: {drawn}, stored {mark}")
    finally:
        end_program(d, env)


SCENARIOS = {name[len("scenario_"):]: fn for name, fn in globals().items() if name.startswith("scenario_")}


if __name__ == "__main__":
    board_e2e.SCENARIOS.clear()
    board_e2e.SCENARIOS.update(SCENARIOS)
    sys.exit(board_e2e.main())
