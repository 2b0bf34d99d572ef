import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost } from './fakeHost';
import { routeHighlightsPage } from './support/highlightsPage';

// The highlights over the real annotation component, in a small reader stand-in
// over the fake desktop host.

const PHRASE = '可以被标记的短语';
const ARTICLE = `<html><head><title>标记测试</title></head><body>
<h1>标记测试</h1>
<p>中文开头😀，<b>嵌套<i>的元素</i></b>之后，这里有${PHRASE}，供选择。</p>
<p>第二段<br>换行 <img alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="> 之后还有${PHRASE}一次。</p>
<p>结尾。</p>
</body></html>`;

interface Hl {
  importPage(url: string, html: string): Promise<string>;
  open(id: string): Promise<void>;
  close(): void;
  bodyText(): string;
  drawnRanges(): { name: string; text: string; start: number }[];
  api: { upsertAnnotation(a: unknown): Promise<unknown>; get(id: string): Promise<Record<string, unknown>> };
}
declare global {
  interface Window {
    __hl: Hl;
  }
}

async function startPage(page: Page, origin: string, options: { narrow?: boolean; width?: number } = {}): Promise<FakeHost> {
  const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
  await routeHighlightsPage(page, origin);
  await page.setViewportSize({ width: options.width ?? 1280, height: 800 });
  await page.goto(`${origin}/__highlights.html${options.narrow ? '?narrow=1' : ''}`);
  await page.waitForFunction(() => window.__hl !== undefined);
  return host;
}

const importArticle = (page: Page, html = ARTICLE) => page.evaluate((h) => window.__hl.importPage('https://a.example/marks', h), html);

async function openArticle(page: Page, id: string) {
  await page.evaluate((i) => window.__hl.open(i), id);
  await expect(page.getByTestId('article-body')).toContainText('结尾');
}

/** Drags the mouse over the first occurrence of the text in the body, as a user would. */
async function dragOver(page: Page, text: string) {
  const box = await page.evaluate((t) => {
    const body = document.querySelector('[data-testid="article-body"]')!;
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      const at = node.data.indexOf(t);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + t.length);
      const rects = range.getClientRects();
      const first = rects[0]!;
      const last = rects[rects.length - 1]!;
      return { x1: first.left + 1, y1: first.top + first.height / 2, x2: last.right - 1, y2: last.top + last.height / 2 };
    }
    throw new Error(`not in the body: ${t}`);
  }, text);
  await page.mouse.move(box.x1, box.y1);
  await page.mouse.down();
  await page.mouse.move(box.x2, box.y2, { steps: 8 });
  await page.mouse.up();
}

const upserts = async (host: FakeHost) =>
  (await host.calls()).filter((c) => c.command === 'reading_annotation_upsert').map((c) => c.args!.annotation as Record<string, unknown>);

test.describe('highlights over the real annotation component', () => {
  test('a mouse selection is marked, stored with UTF-16 offsets, and drawn again on reopening', async ({ page, server }) => {
    const host = await startPage(page, server.origin);
    const id = await importArticle(page);
    await openArticle(page, id);
    await expect(page.getByText('0 条标记 · 0 条笔记')).toBeVisible();

    await dragOver(page, PHRASE);
    const toolbar = page.getByRole('toolbar', { name: '标记操作' });
    await expect(toolbar).toBeVisible();
    // The component's own proposal is not drawn.
    expect(await page.evaluate(() => window.__hl.drawnRanges())).toEqual([]);
    await toolbar.getByRole('button', { name: '标记', exact: true }).click();
    await expect(page.getByText('1 条标记 · 0 条笔记')).toBeVisible();
    await expect(toolbar).toHaveCount(0);
    await expect(page.getByRole('toolbar').getByRole('button', { name: '取消标记' })).toBeVisible();

    const text = await page.evaluate(() => window.__hl.bodyText());
    const start = text.indexOf(PHRASE);
    const [stored] = await upserts(host);
    expect(stored).toMatchObject({ article_id: id, quote: PHRASE, start, end: start + PHRASE.length, note: '' });
    expect(stored!.id).toMatch(/^annotation-[0-9a-z]+$/);
    await expect.poll(() => page.evaluate(() => window.__hl.drawnRanges().map((r) => [r.text, r.start]))).toEqual([[PHRASE, start]]);

    await page.evaluate(() => window.__hl.close());
    await expect(page.getByTestId('article-body')).toHaveCount(0);
    await openArticle(page, id);
    await expect.poll(() => page.evaluate(() => window.__hl.drawnRanges().map((r) => [r.text, r.start]))).toEqual([[PHRASE, start]]);
    await expect(page.locator('.reader-note')).toHaveCount(1);
  });

  test('after a <br> and an image the offsets still count text content; a click selects, 取消标记 removes', async ({ page, server }) => {
    const host = await startPage(page, server.origin);
    const id = await importArticle(page);
    await openArticle(page, id);
    const passage = '之后还有';
    await dragOver(page, passage);
    await page.getByRole('toolbar', { name: '标记操作' }).getByRole('button', { name: '标记', exact: true }).click();
    await expect(page.getByText('1 条标记 · 0 条笔记')).toBeVisible();
    const text = await page.evaluate(() => window.__hl.bodyText());
    const [stored] = await upserts(host);
    expect(stored).toMatchObject({ quote: passage, start: text.indexOf(passage), end: text.indexOf(passage) + passage.length });

    const selectedNames = () =>
      page.evaluate(() => window.__hl.drawnRanges().map((r) => [r.text, r.name.endsWith('-selected')]));
    await expect.poll(selectedNames).toEqual([[passage, true]]);
    const bar = page.getByRole('toolbar').filter({ has: page.getByRole('button', { name: '取消标记' }) });
    await expect(bar).toBeVisible();

    // A click on plain text clears the selection and the toolbar; a click on the highlight brings both back.
    await page.evaluate(() => window.getSelection()?.removeAllRanges());
    await page.getByText('结尾。').click();
    await expect.poll(selectedNames).toEqual([[passage, false]]);
    await expect(bar).toHaveCount(0);
    const point = await page.evaluate((t) => {
      const hl = [...CSS.highlights.values()].flatMap((h) => [...(h as unknown as Iterable<Range>)]).find((r) => r.toString() === t)!;
      const r = hl.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, passage);
    await page.mouse.click(point.x, point.y);
    await expect(bar).toBeVisible();
    await expect.poll(selectedNames).toEqual([[passage, true]]);
    await expect(page.locator('.reader-note.is-selected')).toHaveCount(1);

    await bar.getByRole('button', { name: '取消标记' }).click();
    await expect(bar).toHaveCount(0);
    await expect.poll(() => page.evaluate(() => window.__hl.drawnRanges())).toEqual([]);
    await expect(page.getByText('0 条标记 · 0 条笔记')).toBeVisible();
    expect((await host.calls()).filter((c) => c.command === 'reading_annotation_delete').map((c) => c.args)).toEqual([{ id: stored!.id }]);
  });

  test('a re-fetched text draws the moved phrase at its first occurrence, and the next reported change stores it', async ({ page, server }) => {
    const host = await startPage(page, server.origin);
    const id = await importArticle(page);
    // Stored against the old text: the second occurrence, offsets that no longer fit the new one.
    const detail = await page.evaluate((i) => window.__hl.api.get(i), id);
    const oldText = await page.evaluate((html) => {
      const div = document.createElement('div');
      div.innerHTML = html;
      return div.textContent ?? '';
    }, detail.content_html as string);
    const oldStart = oldText.lastIndexOf(PHRASE);
    await page.evaluate(
      ([i, s, q]) => window.__hl.api.upsertAnnotation({ id: 'annotation-moved', article_id: i, quote: q, start: s, end: s + q.length, note: '' }),
      [id, oldStart, PHRASE] as const,
    );
    const stored = await page.evaluate((i) => window.__hl.api.get(i), id);
    // The re-fetch put a new paragraph in front.
    await host.setResult('reading_get', { ...stored, content_html: `<p>新增的引言段落，多出几个字。</p>${stored.content_html as string}` });

    await openArticle(page, id);
    const text = await page.evaluate(() => window.__hl.bodyText());
    const first = text.indexOf(PHRASE);
    expect(first).not.toBe(oldStart);
    await expect.poll(() => page.evaluate(() => window.__hl.drawnRanges().map((r) => [r.text, r.start]))).toEqual([[PHRASE, first]]);
    expect((await upserts(host)).length).toBe(1);

    // Writing a note makes the component report the highlight changed: the new place is stored.
    await page.getByRole('button', { name: '添加笔记' }).click();
    await page.getByRole('textbox', { name: '笔记内容' }).fill('移动过的标记');
    await page.getByRole('button', { name: '保存' }).click();
    await expect
      .poll(async () => (await upserts(host)).at(-1))
      .toEqual({ id: 'annotation-moved', article_id: id, quote: PHRASE, start: first, end: first + PHRASE.length, note: '移动过的标记' });
  });

  test('at 1,000 px the floating button toggles the sheet; scrim and close button shut it, Escape in the note does not', async ({ page, server }) => {
    await startPage(page, server.origin, { narrow: true, width: 1000 });
    const id = await importArticle(page);
    await openArticle(page, id);
    await dragOver(page, PHRASE);
    await page.getByRole('toolbar', { name: '标记操作' }).getByRole('button', { name: '标记', exact: true }).click();

    const toggle = page.getByRole('button', { name: '标记与笔记，1 条标记 · 0 条笔记' });
    await expect(toggle).toBeVisible();
    const sheet = page.getByRole('complementary', { name: '标记与笔记' });
    await expect(sheet).toHaveCount(0);
    await toggle.click();
    await expect(sheet).toBeVisible();
    await toggle.click();
    await expect(sheet).toHaveCount(0);

    await toggle.click();
    // The scrim lies under the sheet on the right; click it on the left.
    await page.getByTestId('reader-highlights-scrim').click({ position: { x: 20, y: 400 } });
    await expect(sheet).toHaveCount(0);

    await toggle.click();
    await sheet.getByRole('button', { name: '添加笔记' }).click();
    const area = sheet.getByRole('textbox', { name: '笔记内容' });
    await expect(area).toBeFocused();
    await area.press('Escape');
    await expect(area).toHaveCount(0);
    await expect(sheet).toBeVisible();
    await sheet.getByRole('button', { name: '收起标记与笔记' }).click();
    await expect(sheet).toHaveCount(0);

    await toggle.click();
    await page.keyboard.press('Escape');
    await expect(sheet).toHaveCount(0);
  });

  test('"复制" reads "已复制" for 1,200 ms, and "复制失败" when the clipboard is refused', async ({ page, server }) => {
    const host = await startPage(page, server.origin);
    await page.evaluate(() => {
      const w = window as unknown as { __copied: string[]; __refuse: boolean };
      w.__copied = [];
      w.__refuse = false;
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: {
          writeText: async (text: string) => {
            if (w.__refuse) throw new DOMException('denied', 'NotAllowedError');
            w.__copied.push(text);
          },
        },
      });
    });
    await host.setFailure('clipboard_write_text', '剪贴板不可用');
    const id = await importArticle(page);
    await openArticle(page, id);
    await dragOver(page, PHRASE);
    const toolbar = page.getByRole('toolbar', { name: '标记操作' });
    const copy = toolbar.getByRole('button').nth(2);
    await expect(copy).toHaveText('复制');

    await copy.click();
    const shown = Date.now();
    await expect(copy).toHaveText('已复制');
    expect(await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied)).toEqual([PHRASE]);
    await expect(copy).toHaveText('复制', { timeout: 10_000 });
    expect(Date.now() - shown).toBeGreaterThanOrEqual(1_000);

    await page.evaluate(() => ((window as unknown as { __refuse: boolean }).__refuse = true));
    await copy.click();
    await expect(copy).toHaveText('复制失败');
    await expect(copy).toHaveText('复制', { timeout: 10_000 });
    expect((await host.calls()).filter((c) => c.command === 'clipboard_write_text').map((c) => c.args)).toEqual([{ text: PHRASE }]);
  });
});
