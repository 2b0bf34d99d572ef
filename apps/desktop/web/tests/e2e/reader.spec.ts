import { test, expect } from './support/fixtures';
import type { Locator, Page } from '@playwright/test';
import { installFakeHost, type FakeHost, type FakeHostConfig } from './fakeHost';
import { blankArticle, emptyContext } from '../../src/reading/demoLibrary';

const IMAGE_DIR = '/home/demo/.mirl/reading/a1/images';

function detail(contentHtml: string, patch: Record<string, unknown> = {}) {
  return {
    ...blankArticle('a1', 'https://a.example/a1', '读一篇', Date.now() - 60_000),
    site_name: 'a.example',
    excerpt: '摘要',
    word_count: 900,
    reading_minutes: 4,
    content_html: contentHtml,
    markdown: null,
    image_dir: IMAGE_DIR,
    annotations: [],
    context: emptyContext(),
    ...patch,
  };
}

const summary = (d: ReturnType<typeof detail>) => {
  const { content_html: _c, markdown: _m, image_dir: _i, annotations: _a, context: _x, ...rest } = d;
  return rest;
};

async function openReader(page: Page, origin: string, article: ReturnType<typeof detail>, config: Partial<FakeHostConfig> = {}, width = 1280) {
  const host = await installFakeHost(page, {
    label: 'main',
    scenario: 'basic',
    today: '2026-05-10',
    ...config,
    results: { reading_list: [summary(article)], reading_get: article, ...(config.results ?? {}) },
  });
  await page.setViewportSize({ width, height: 900 });
  await page.goto(origin);
  await page.getByRole('navigation', { name: width < 720 ? '底部导航' : '主要视图' }).getByRole('button', { name: '收件箱' }).click();
  await page.getByRole('button', { name: `打开：${article.title}` }).click();
  await expect(page.getByTestId('reader')).toBeVisible();
  return host;
}

/** The page cannot write the clipboard, nor can the host. */
async function refuseClipboard(page: Page) {
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')), readText: () => Promise.reject(new Error('denied')) },
    });
  });
}

/** From the bottom of the resume notice to the top of the restored block. */
const restoredGap = (page: Page, block: Locator) =>
  block.evaluate((el) => el.getBoundingClientRect().top - document.querySelector('[data-testid="reader-resume"]')!.getBoundingClientRect().bottom);

test.describe('the reader', () => {
  test('hostile markup renders nothing that runs', async ({ page, server }) => {
    const html = [
      '<p>开头</p>',
      '<img src=x onerror="window.__owned=1">',
      '<script>window.__owned=2</script>',
      '<p><a href="javascript:window.__owned=3">点我</a></p>',
      '<iframe srcdoc="<script>parent.__owned=4</script>"></iframe>',
      '<svg><script>window.__owned=5</script><circle r="4"/></svg>',
      '<p>结尾</p>',
      '<img src="data:image/png;base64,AAAA" alt="last">',
    ].join('');
    await openReader(page, server.origin, detail(html));
    const body = page.getByTestId('reader-body');
    await expect(body).toContainText('结尾');
    expect(await body.locator('script, iframe, svg').count()).toBe(0);
    expect(await body.locator('[onerror]').count()).toBe(0);
    expect(await body.locator('a[href^="javascript" i]').count()).toBe(0);
    await body.getByText('点我').click();
    // A broken image placed last has failed once the one before it would have run its handler.
    await expect.poll(() => body.getByAltText('last').evaluate((img: HTMLImageElement) => img.complete)).toBe(true);
    expect(await page.evaluate(() => (window as { __owned?: unknown }).__owned)).toBeUndefined();
    await expect(page.getByTestId('reader')).toBeVisible();
  });

  test('a stored row\'s class and id are dropped, so it takes on none of the program\'s looks', async ({ page, server }) => {
    const html = '<div class="dialog-scrim" id="root"><p class="reader-body" id="x1">外来的一段</p></div><p>下一段</p>';
    await openReader(page, server.origin, detail(html));
    const body = page.getByTestId('reader-body');
    await expect(body).toContainText('外来的一段');
    expect(await body.locator('[class="dialog-scrim"], [class="reader-body"], #root, #x1').count()).toBe(0);
    expect(await page.locator('.dialog-scrim').count()).toBe(0);
    // Nothing covers the reader: its own text takes a press.
    await body.getByText('下一段').click({ trial: true, timeout: 5_000 });
  });

  test('local images load through the asset URL; remote ones only through the program\'s image fetcher', async ({ page, server }) => {
    await openReader(page, server.origin, detail('<p><img src="images/a.png" alt="a"></p><p><img src="https://img.invalid/b.png" alt="b"></p>'));
    const body = page.getByTestId('reader-body');
    await expect(body.getByAltText('a')).toHaveAttribute('src', `mirl-asset://localhost/${encodeURIComponent(`${IMAGE_DIR}/a.png`)}`);
    await expect(body.getByAltText('a')).not.toHaveAttribute('referrerpolicy', /./);
    await expect(body.getByAltText('b')).toHaveAttribute('src', `mirl-image://localhost/${encodeURIComponent('https://img.invalid/b.png')}`);
  });

  test('bare links become links without the sentence\'s ")."; code stays plain; the link menu reports a refused copy', async ({ page, server }) => {
    await refuseClipboard(page);
    await openReader(
      page,
      server.origin,
      detail('<p>看这里 https://a.invalid/c). 还有 <code>https://b.invalid/x</code></p>'),
      { failures: { clipboard_write_text: '剪贴板不可用' } },
    );
    const body = page.getByTestId('reader-body');
    const link = body.getByRole('link', { name: 'https://a.invalid/c' });
    await expect(link).toHaveAttribute('href', 'https://a.invalid/c');
    await expect(body.locator('p')).toContainText('https://a.invalid/c). 还有');
    expect(await body.locator('code a').count()).toBe(0);

    await link.click();
    const menu = page.getByRole('menu', { name: '链接操作' });
    await expect(menu.getByRole('menuitem', { name: '在浏览器打开' })).toBeVisible();
    await menu.getByRole('menuitem', { name: '复制链接' }).click();
    await expect(menu.getByRole('menuitem', { name: '复制失败' })).toBeVisible();
    await expect(menu.getByRole('menuitem', { name: '复制链接' })).toBeVisible();
    expect(page.url()).toBe(`${server.origin}/`);
  });

  test('an image opens "图片预览"; with lightboxOutsideClose off only Escape and the close button close it', async ({ page, server }) => {
    await page.addInitScript(() => localStorage.setItem('mirl.app-settings.v1', JSON.stringify({ lightboxOutsideClose: false })));
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    await openReader(page, server.origin, detail(`<p><img src="${pixel}" alt="图" width="200" height="120"></p>`));
    const image = page.getByTestId('reader-body').getByAltText('图');
    const preview = page.getByRole('dialog', { name: '图片预览' });

    await image.click();
    await expect(preview).toBeVisible();
    await preview.click({ position: { x: 5, y: 5 } });
    await expect(preview).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(preview).toHaveCount(0);

    await image.click();
    await expect(preview).toBeVisible();
    await page.getByRole('button', { name: '关闭图片预览' }).click();
    await expect(preview).toHaveCount(0);
  });

  test('an unread article at 45 % opens at block 12 with the resume notice, and leaving stores the new place', async ({ page, server }) => {
    const paragraphs = Array.from({ length: 80 }, (_, i) => `<p>第 ${i} 段。${'字'.repeat(120)}</p>`).join('');
    const host = await openReader(page, server.origin, detail(paragraphs, { progress_percent: 45, progress_anchor: 'idx:12' }));
    await expect(page.getByRole('status').filter({ hasText: '已回到上次读到的位置 · 45%' })).toBeVisible();
    const block = page.locator('[data-r-idx="12"]');
    await expect(block).toHaveClass(/reader-last-read/);
    // The block sits 12 px below the notice that floats over the pane's top.
    await expect.poll(() => restoredGap(page, block)).toBeCloseTo(12, 0);

    await page.getByRole('button', { name: '从头开始' }).click();
    await expect(page.getByRole('status').filter({ hasText: '已回到上次读到的位置' })).toHaveCount(0);
    await page.getByRole('button', { name: '返回列表' }).click();
    await expect(page.getByTestId('reading-view')).toBeVisible();
    const saves = (await host.calls()).filter((c) => c.command === 'reading_progress').map((c) => c.args);
    expect(saves).toEqual([{ id: 'a1', percent: 0, anchor: null }]);
  });

  for (const [width, scheme] of [[1180, 'light'], [700, 'dark']] as const) {
    test(`${width} px, ${scheme}: the notice leaves the restored block uncovered and hides the text it floats over`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme });
      const paragraphs = Array.from({ length: 80 }, (_, i) => `<p>第 ${i} 段。${'字'.repeat(120)}</p>`).join('');
      await openReader(page, server.origin, detail(paragraphs, { progress_percent: 51, progress_anchor: 'idx:30' }), {}, width);
      const notice = page.getByTestId('reader-resume');
      await expect(notice).toHaveText(/已回到上次读到的位置 · 51%/);
      const block = page.locator('[data-r-idx="30"]');
      await expect(block).toHaveClass(/reader-last-read/);
      await expect.poll(() => restoredGap(page, block)).toBeGreaterThanOrEqual(8);
      // Its first line is what a press there reaches, inside the pane's view.
      const hit = await block.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const pane = el.closest('[data-testid="reader-pane"]')!.getBoundingClientRect();
        const line = box.top + 6 + 14;
        const at = document.elementFromPoint(box.left + box.width / 2, line);
        return { inside: at !== null && el.contains(at), visible: line < pane.bottom };
      });
      expect(hit).toEqual({ inside: true, visible: true });
      // Its ground is opaque: the lines scrolled under it do not show through.
      const ground = await notice.evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(ground).toMatch(/^rgb\(/);
    });
  }

  for (const width of [1280, 700]) {
    test(`${width} px: the resume notice leaves once the reader scrolls the text under it`, async ({ page, server }) => {
      const paragraphs = Array.from({ length: 80 }, (_, i) => `<p>第 ${i} 段。${'字'.repeat(120)}</p>`).join('');
      await openReader(page, server.origin, detail(paragraphs, { progress_percent: 45, progress_anchor: 'idx:12' }), {}, width);
      const notice = page.getByTestId('reader-resume');
      await expect(notice).toBeVisible();
      const pane = page.getByTestId('reader-pane');
      await expect.poll(() => restoredGap(page, page.locator('[data-r-idx="12"]'))).toBeCloseTo(12, 0);
      const box = (await pane.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      // A few lines down and back: the notice leaves at once. (A restore still
      // to come may show it again and put the pane back; then once more.)
      await expect(async () => {
        await page.mouse.wheel(0, 200);
        await page.mouse.wheel(0, -200);
        await expect(notice).toHaveCount(0, { timeout: 1_000 });
      }).toPass({ timeout: 15_000 });
    });
  }

  test('700 px: with an article and its highlights open, every tab is reached by a press at its centre', async ({ page, server }) => {
    const mark = (id: string, quote: string) => ({ id, article_id: 'a1', quote, start: 0, end: 0, note: '', created_at: 1, updated_at: 1 });
    await openReader(page, server.origin, detail('<p>第一段文字。</p><p>第二段文字。</p>', { annotations: [mark('h1', '第一段'), mark('h2', '第二段')] }), {}, 700);
    const toggle = page.getByRole('button', { name: /^标记与笔记，2 条标记/ });
    await expect(toggle).toBeVisible();
    const bar = page.getByRole('navigation', { name: '底部导航' });
    const tabs = bar.getByRole('button');
    expect(await tabs.count()).toBeGreaterThan(2);
    const reached = await tabs.evaluateAll((list) =>
      list.map((tab) => {
        const box = tab.getBoundingClientRect();
        const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return `${tab.getAttribute('aria-label')}: ${at !== null && tab.contains(at)}`;
      }),
    );
    expect(reached.every((line) => line.endsWith(': true')), reached.join(', ')).toBe(true);
    // The floating button keeps above the bar.
    const [button, top] = [await toggle.boundingBox(), (await bar.boundingBox())!.y];
    expect(button!.y + button!.height).toBeLessThanOrEqual(top);

    const mine = (await bar.getByRole('button', { name: '我的', exact: true }).boundingBox())!;
    await page.mouse.click(mine.x + mine.width / 2, mine.y + mine.height / 2);
    await expect(page.getByRole('dialog', { name: '设置', exact: true })).toBeVisible();
  });

  test('a locally imported file has no web address: "在浏览器打开" is off and says why', async ({ page, server }) => {
    const host = await openReader(page, server.origin, detail('<p>本机的文件。</p>', { url: 'local-file://notes/plan.html' }));
    const open = page.getByRole('button', { name: '在浏览器打开' });
    await expect(open).toBeDisabled();
    await expect(open).toHaveAttribute('title', '本机导入的文件没有网页地址，不能在浏览器打开');
    expect((await host.calls()).filter((c) => c.command.includes('open'))).toEqual([]);
  });

  test('a failed parse opens the context panel expanded', async ({ page, server }) => {
    // The card of a failed article cannot open; its stored context still says so after a later parse.
    const article = detail('<p>x</p>');
    article.context.parse_status = 'failed';
    await openReader(page, server.origin, article);
    await expect(page.getByText('解析失败 · URL 已保留')).toBeVisible();
    await expect(page.getByPlaceholder('为什么保存这篇文章？例如：研究 GitOps 部署流程时发现。')).toBeVisible();
  });
});

test.describe('export and the clipboard offer in the Inbox', () => {
  async function inbox(page: Page, origin: string, config: Partial<FakeHostConfig>): Promise<FakeHost> {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10', ...config });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(origin);
    await page.getByRole('navigation', { name: '主要视图' }).getByRole('button', { name: '收件箱' }).click();
    await expect(page.getByTestId('reading-view')).toBeVisible();
    return host;
  }

  test('a card\'s save-as writes the article and the card shows "已保存"', async ({ page, server }) => {
    await inbox(page, server.origin, {
      dialogAnswers: ['/d'],
      results: { reading_export_article: { path: '/d/x/x.html', dir: '/d/x', images: 2 } },
    });
    const card = page.locator('[data-testid="reading-card"]:not(.reading-card--note)').first();
    await card.click({ button: 'right' });
    await page.getByRole('menu', { name: '另存文章' }).getByRole('menuitem', { name: '另存为 HTML' }).click();
    const notice = page.getByTestId('reading-export-notice');
    await expect(notice).toContainText('已保存到 /d/x/x.html（图片 2 张）');
    await expect(card).toContainText('已保存');
  });

  test('exporting from a card far down the list shows the notice in view', async ({ page, server }) => {
    const many = Array.from({ length: 24 }, (_, i) => summary(detail('<p>x</p>', { id: `m${i}`, title: `文章 ${i}`, url: `https://a.example/m${i}` })));
    await inbox(page, server.origin, {
      dialogAnswers: ['/d'],
      results: { reading_list: many, reading_export_article: { path: '/d/x/x.html', dir: '/d/x', images: 0 } },
    });
    const last = page.getByTestId('reading-card').filter({ hasText: '文章 23' });
    await last.scrollIntoViewIfNeeded();
    const scroller = page.locator('.workspace__content');
    expect(await scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(200);
    await last.click({ button: 'right' });
    await page.getByRole('menu', { name: '另存文章' }).getByRole('menuitem', { name: '另存为 HTML' }).click();
    const notice = page.getByTestId('reading-export-notice');
    await expect(notice).toContainText('已保存到 /d/x/x.html（图片 0 张）');
    // Wholly inside the scrolled area's visible part, while the list stays where it was.
    const [box, view] = [(await notice.boundingBox())!, (await scroller.boundingBox())!];
    expect(box.y).toBeGreaterThanOrEqual(view.y);
    expect(box.y + box.height).toBeLessThanOrEqual(view.y + view.height);
    await expect(last).toBeInViewport();
  });

  test('the export notice moves no card when it comes or goes', async ({ page, server }) => {
    await page.clock.install();
    await inbox(page, server.origin, {
      dialogAnswers: ['/d'],
      results: { reading_export_article: { path: '/d/x/x.html', dir: '/d/x', images: 0 } },
    });
    const cards = page.locator('[data-testid="reading-card"]');
    // Where the cards stand once nothing on the page is still moving; less than a
    // pixel apart is the same place (layout rounds sub-pixel heights either way).
    const places = async () => {
      await page.evaluate(() =>
        Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
      );
      return cards.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().y));
    };
    const samePlaces = (now: number[], then: number[]) =>
      expect(now.length === then.length && now.every((y, i) => Math.abs(y - then[i]!) < 1), `cards at ${now} against ${then}`).toBe(true);
    await expect(cards.first()).toBeVisible();
    const before = await places();
    await cards.last().click({ button: 'right' });
    await page.getByRole('menu', { name: '另存文章' }).getByRole('menuitem', { name: '另存为 HTML' }).click();
    const notice = page.getByTestId('reading-export-notice');
    await expect(notice).toContainText('已保存到 /d/x/x.html（图片 0 张）');
    samePlaces(await places(), before);
    await page.clock.fastForward(13_000);
    await expect(notice).toHaveCount(0);
    samePlaces(await places(), before);
  });

  // Every control of the list that shows in the scrolled area is the one a click there reaches.
  // The notice's strip, opaque while it holds a notice, is the top edge of that area:
  // what scrolled under it is out of sight like anything scrolled past the top.
  const coveredControls = (page: Page) =>
    page.evaluate(() => {
      const slot = document.querySelector<HTMLElement>('[data-testid="reading-notice-slot"]')!;
      const ground = getComputedStyle(slot).backgroundColor;
      const opaque = ground !== 'transparent' && !/rgba\(.*,\s*0(\.\d+)?\)$/.test(ground);
      const scroller = document.querySelector('.workspace__content')!.getBoundingClientRect();
      const view = { top: opaque ? Math.max(scroller.top, slot.getBoundingClientRect().bottom) : scroller.top, bottom: scroller.bottom };
      const covered: string[] = [];
      for (const el of document.querySelectorAll<HTMLElement>('[data-testid="reading-card"], [data-testid="reading-card"] button, [data-testid="reading-card"] a')) {
        const r = el.getBoundingClientRect();
        for (const [x, y] of [[r.left + 4, r.top + 4], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 4, r.bottom - 4]] as const) {
          if (y < view.top || y > view.bottom) continue;
          const hit = document.elementFromPoint(x, y);
          if (hit?.closest('[data-testid="reading-notice-slot"]')) covered.push(el.textContent?.trim().slice(0, 20) ?? el.tagName);
        }
      }
      return covered;
    });

  for (const width of [1280, 700]) {
    test(`at ${width} px the export notice lies over no card, at the top or scrolled`, async ({ page, server }) => {
      const many = Array.from({ length: 12 }, (_, i) => summary(detail('<p>x</p>', { id: `m${i}`, title: `文章 ${i}`, url: `https://a.example/m${i}` })));
      await inbox(page, server.origin, {
        dialogAnswers: ['/d', '/d'],
        results: { reading_list: many, reading_export_article: { path: '/d/a-rather-long-folder-name/x/x.html', dir: '/d/x', images: 0 } },
      });
      await page.setViewportSize({ width, height: 800 });
      const cards = page.getByTestId('reading-card');
      await cards.nth(1).click({ button: 'right' });
      await page.getByRole('menu', { name: '另存文章' }).getByRole('menuitem', { name: '另存为 HTML' }).click();
      const notice = page.getByTestId('reading-export-notice');
      await expect(notice).toContainText('已保存到');
      const [box, first, slot] = [(await notice.boundingBox())!, (await cards.first().boundingBox())!, (await page.getByTestId('reading-notice-slot').boundingBox())!];
      expect(box.y + box.height, 'the notice ends above the first card').toBeLessThanOrEqual(first.y);
      expect(box.y >= slot.y && box.y + box.height <= slot.y + slot.height, 'the notice stays inside its strip').toBe(true);
      expect(await coveredControls(page)).toEqual([]);

      await page.locator('.workspace__content').evaluate((el) => el.scrollTo(0, 400));
      await cards.nth(8).click({ button: 'right' });
      await page.getByRole('menu', { name: '另存文章' }).getByRole('menuitem', { name: '另存为 HTML' }).click();
      await expect(notice).toBeInViewport();
      expect(await coveredControls(page)).toEqual([]);
    });
  }

  test('one clipboard link is offered once', async ({ page, server }) => {
    const host = await inbox(page, server.origin, { clipboard: '快看 https://a.invalid/c' });
    const offer = page.getByRole('status', { name: '剪贴板链接' });
    await expect(offer).toContainText('剪贴板里有链接 a.invalid，要导入吗？');
    await offer.getByRole('button', { name: '忽略' }).click();
    await expect(offer).toHaveCount(0);
    await page.reload();
    await page.getByRole('navigation', { name: '主要视图' }).getByRole('button', { name: '收件箱' }).click();
    await expect(page.getByTestId('reading-view')).toBeVisible();
    await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'reading_clipboard_text').length).toBeGreaterThan(0);
    await expect(page.getByRole('button', { name: '打开文件' })).toBeVisible();
    await expect(offer).toHaveCount(0);
  });
});
