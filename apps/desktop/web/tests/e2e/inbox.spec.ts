import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost, type FakeHostConfig } from './fakeHost';
import { blankArticle } from '../../src/reading/demoLibrary';
import { recordNativeDialogs } from './support/nativeDialogs';

async function openInbox(page: Page, origin: string) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(origin);
  await page.getByRole('navigation', { name: '主要视图' }).getByRole('button', { name: '收件箱' }).click();
  await expect(page.getByTestId('reading-view')).toBeVisible();
}

async function inboxHost(page: Page, origin: string, config: Partial<FakeHostConfig> = {}): Promise<FakeHost> {
  const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10', ...config });
  await openInbox(page, origin);
  return host;
}

const input = (page: Page) => page.getByLabel('收件箱输入：链接存文章，文本记随记');
const card = (page: Page, text: string) => page.getByTestId('reading-card').filter({ hasText: text });
const calls = async (host: FakeHost, command: string) => (await host.calls()).filter((c) => c.command === command);

const item = (id: string, patch: Record<string, unknown>) => ({
  ...blankArticle(id, `https://a.example/${id}`, `文章 ${id}`, Date.now() - 60_000),
  site_name: 'a.example',
  excerpt: '摘要',
  word_count: 100,
  reading_minutes: 2,
  ...patch,
});

test.describe('the Inbox on demonstration data', () => {
  test('counts kinds and unread items, and state counts ignore the kind filter', async ({ page, server }) => {
    await openInbox(page, server.origin);
    const counts = page.getByTestId('inbox-counts');
    await expect(counts).toContainText('2 文章');
    await expect(counts).toContainText('1 随记');
    await expect(counts).toContainText('2 未读');
    const states = page.getByRole('group', { name: '按阅读状态筛选' });
    const before = await states.innerText();
    await page.getByRole('group', { name: '按类型筛选' }).getByRole('button', { name: /随记/ }).click();
    await expect(page.getByTestId('reading-card')).toHaveCount(1);
    expect(await states.innerText()).toBe(before);
    await expect(states.getByRole('button', { name: /未读/ })).toContainText('2');
  });

  test('a dotted word saves an article, two words a note, a chat with three links a batch', async ({ page, server }) => {
    await openInbox(page, server.origin);
    await input(page).fill('news.example');
    await expect(page.getByRole('button', { name: '添加文章' })).toBeVisible();
    await input(page).press('Enter');
    await expect(card(page, 'news.example 上的文章')).toBeVisible();
    await expect(input(page)).toHaveValue('');

    await input(page).fill('two words');
    await expect(page.getByRole('button', { name: '存入随记' })).toBeVisible();
    await input(page).press('Enter');
    await expect(page.getByRole('article', { name: '随记：two words' })).toBeVisible();

    await input(page).fill('群里：https://one.example/a ，还有 https://two.example/b 以及 https://three.example/c 。');
    await input(page).press('Enter');
    await expect(input(page)).toHaveValue('');
    for (const host of ['one.example', 'two.example', 'three.example']) await expect(card(page, `${host} 上的文章`)).toBeVisible();
    await expect(page.getByTestId('inbox-counts')).toContainText('6 文章');
  });

  test('"随记分拣" opens capture triage', async ({ page, server }) => {
    await openInbox(page, server.origin);
    await page.getByRole('button', { name: '随记分拣' }).click();
    await expect(page.getByTestId('capture-view')).toBeVisible();
  });
});

test.describe('the Inbox in the fake host', () => {
  test('failed, pending and read cards', async ({ page, server }) => {
    await inboxHost(page, server.origin, {
      results: {
        reading_list: [
          item('f', { parse_status: 'failed', parse_error: '网页返回 HTTP 404', title: '坏链接' }),
          item('p', { parse_status: 'pending', title: 'pending.example', word_count: 0 }),
          item('r', { progress_percent: 40, read_at: Date.now() - 1000, title: '读过的' }),
        ],
      },
    });
    const failed = card(page, '坏链接');
    await expect(failed).toContainText('解析失败');
    await expect(failed).toContainText('网页返回 HTTP 404');
    await expect(failed.getByRole('button', { name: '重试解析' })).toBeEnabled();
    await expect(failed.getByRole('button', { name: '打开：坏链接' })).toBeDisabled();

    const pending = card(page, 'pending.example');
    await expect(pending.getByText('解析中…', { exact: true })).toHaveCount(2);
    await expect(pending.getByRole('button', { name: '重新解析：pending.example' })).toBeDisabled();

    const read = card(page, '读过的');
    await expect(read).toContainText('已读');
    const widths = await read.getByTestId('reading-progress').evaluate((bar) => [bar.getBoundingClientRect().width, bar.parentElement!.clientWidth]);
    expect(Math.abs(widths[0]! - widths[1]!)).toBeLessThan(1);
  });

  test('a quick add shows pending, then the parse result without a reload by hand', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    await input(page).fill('https://fresh.example/post');
    await input(page).press('Enter');
    await expect(card(page, 'fresh.example 上的文章')).toBeVisible();
    expect(await calls(host, 'reading_resume_pending')).toHaveLength(1);
  });

  test('the note editor formats the selection and saves with Ctrl+Enter', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    await page.getByRole('button', { name: /^编辑随记：周会前整理/ }).first().click();
    const dialog = page.getByRole('dialog', { name: '编辑随记' });
    const area = dialog.getByLabel('随记正文（Markdown）');
    await expect(area).toBeFocused();
    await area.fill('加粗这里');
    await area.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(2, 4));
    await dialog.getByRole('button', { name: 'B', exact: true }).click();
    await expect(area).toHaveValue('加粗**这里**');
    await expect(area).toBeFocused();
    expect(await area.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd])).toEqual([6, 6]);
    const hint = dialog.getByTestId('note-save-hint');
    await expect(hint).toHaveText('Ctrl + Enter 保存');
    await expect(dialog).not.toContainText('⌘');
    await area.press('Control+Enter');
    await expect(dialog).toHaveCount(0);
    expect((await calls(host, 'reading_note_update')).map((c) => c.args)).toEqual([{ id: 'demo3', markdown: '加粗**这里**' }]);
    await expect(page.getByRole('article', { name: '随记：加粗**这里**' })).toBeVisible();
  });

  test('"浏览器保存" of a loopback page shows each refusal as new, in words about saving', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    const save = page.getByRole('button', { name: '浏览器保存' });
    const refusal = page.locator('.inbox-form__error');
    const attempt = async () => {
      await save.click();
      const askUrl = page.getByRole('dialog', { name: '粘贴浏览器当前页面的 URL' });
      await askUrl.getByRole('textbox').fill('http://127.0.0.1:8080/page');
      await askUrl.getByRole('textbox').press('Enter');
      const askHtml = page.getByRole('dialog', { name: '粘贴浏览器复制的页面 HTML（开发者工具中复制 outerHTML）' });
      await askHtml.getByRole('textbox').fill('<html><body><p>正文</p></body></html>');
      // While the page is asked for, the last refusal has gone.
      await expect(refusal).toHaveCount(0);
      await askHtml.getByRole('textbox').press('Control+Enter');
    };
    await attempt();
    await expect(refusal).toHaveText('不能保存本机或内网地址的页面');
    await refusal.evaluate((el) => el.setAttribute('data-seen', ''));
    await attempt();
    await expect(refusal).toHaveText('不能保存本机或内网地址的页面');
    // A new line, arriving as one, not the old one left standing.
    await expect(refusal).not.toHaveAttribute('data-seen');
    expect(await refusal.evaluate((el) => getComputedStyle(el).animationName)).not.toBe('none');
    await expect(page.getByText(/抓取本机/)).toHaveCount(0);
    expect(await calls(host, 'reading_import_browser')).toHaveLength(2);
  });

  test('"浏览器保存" asks for the address and then the page in a multi-line field, by keyboard', async ({ page, server }) => {
    const native = recordNativeDialogs(page);
    const host = await inboxHost(page, server.origin);
    const save = page.getByRole('button', { name: '浏览器保存' });
    await save.click();
    const askUrl = page.getByRole('dialog', { name: '粘贴浏览器当前页面的 URL' });
    const url = askUrl.getByRole('textbox', { name: '粘贴浏览器当前页面的 URL' });
    await expect(url).toBeFocused();
    expect(await url.evaluate((el) => el.tagName)).toBe('INPUT');
    // Declining the first question asks nothing more.
    await page.keyboard.press('Escape');
    await expect(askUrl).toHaveCount(0);
    await expect(save).toBeFocused();

    await save.click();
    await url.fill(' https://page.example/post ');
    await url.press('Enter');
    const askHtml = page.getByRole('dialog', { name: '粘贴浏览器复制的页面 HTML（开发者工具中复制 outerHTML）' });
    const html = askHtml.getByRole('textbox');
    await expect(html).toBeFocused();
    expect(await html.evaluate((el) => el.tagName)).toBe('TEXTAREA');
    await expect(askHtml.getByRole('button', { name: '确定' })).toBeDisabled();
    // Enter is a new line in the page text; Ctrl+Enter sends it.
    await html.pressSequentially('<html><body>');
    await html.press('Enter');
    await html.pressSequentially('<p>正文</p></body></html>');
    await expect(askHtml).toBeVisible();
    await html.press('Control+Enter');
    await expect(askHtml).toHaveCount(0);
    expect((await calls(host, 'reading_import_browser')).map((c) => c.args)).toEqual([
      { url: 'https://page.example/post', html: '<html><body>\n<p>正文</p></body></html>' },
    ]);
    expect(native).toEqual([]);
  });

  test('deleting an article asks in the screen’s own dialog', async ({ page, server }) => {
    const native = recordNativeDialogs(page);
    const host = await inboxHost(page, server.origin, { results: { reading_list: [item('x', { title: 'x.com' })] } });
    const remove = card(page, 'x.com').getByRole('button', { name: '删除：x.com' });
    await remove.click();
    const ask = page.getByRole('alertdialog', { name: '删除「x.com」？本地正文、图片与笔记都会一并删除。' });
    await expect(ask.getByRole('button', { name: '删除' })).toBeFocused();
    // Tab stays inside the question.
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Tab');
      expect(await ask.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
    await ask.getByRole('button', { name: '取消' }).click();
    await expect(ask).toHaveCount(0);
    expect(await calls(host, 'reading_remove')).toEqual([]);
    await remove.click();
    await ask.getByRole('button', { name: '删除' }).click();
    await expect(card(page, 'x.com')).toHaveCount(0);
    expect((await calls(host, 'reading_remove')).map((c) => c.args)).toEqual([{ id: 'x' }]);
    expect(native).toEqual([]);
  });

  test('deleting a note from its editor asks over the editor and returns there when declined', async ({ page, server }) => {
    const native = recordNativeDialogs(page);
    const host = await inboxHost(page, server.origin);
    await page.getByRole('button', { name: /^编辑随记：周会前整理/ }).first().click();
    const drawer = page.getByRole('dialog', { name: '编辑随记' });
    const remove = drawer.getByRole('button', { name: '删除', exact: true });
    await remove.click();
    const ask = page.getByRole('alertdialog', { name: /^删除随记「周会前整理/ });
    await expect(ask).toBeVisible();
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await ask.evaluate((el) => el.contains(document.activeElement)), key).toBe(true);
    }
    await page.keyboard.press('Escape');
    await expect(ask).toHaveCount(0);
    await expect(drawer).toBeVisible();
    await expect(remove).toBeFocused();
    expect(await calls(host, 'reading_remove')).toEqual([]);
    await remove.click();
    await ask.getByRole('button', { name: '删除' }).click();
    await expect(drawer).toHaveCount(0);
    expect((await calls(host, 'reading_remove')).map((c) => c.args)).toEqual([{ id: 'demo3' }]);
    expect(native).toEqual([]);
  });

  test('"打开文件" asks for one text file and imports it', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin, { dialogAnswers: ['/home/demo/notes/plan.md'] });
    await page.getByRole('button', { name: '打开文件' }).click();
    await expect(card(page, 'plan')).toBeVisible();
    expect(await calls(host, 'dialog|open')).toEqual([
      {
        command: 'dialog|open',
        args: { multiple: false, title: '导入到收件箱', filters: [{ name: '文本内容', extensions: ['html', 'htm', 'md', 'markdown', 'txt'] }] },
      },
    ]);
    expect((await calls(host, 'reading_import_file')).map((c) => c.args)).toEqual([{ path: '/home/demo/notes/plan.md' }]);
  });
});

test.describe('notes made tasks', () => {
  // reading_list as the desktop answers it: a note made a task carries where it went.
  const note = (id: string, title: string, triagedTo?: string) => ({
    ...blankArticle(id, `note://${id}`, title, Date.now() - 60_000),
    kind: 'note',
    excerpt: title,
    word_count: 3,
    reading_minutes: 1,
    ...(triagedTo === undefined ? {} : { triaged_to: triagedTo }),
  });

  test('a note made a task says where it went and counts as unread nowhere', async ({ page, server }) => {
    await inboxHost(page, server.origin, {
      results: {
        reading_list: [note('n1', '买牛奶', 'MIRL.md · doing'), note('n2', '还在等'), item('a1', {}), item('a2', { read_at: Date.now() })],
      },
    });
    await expect(page.getByTestId('reading-card')).toHaveCount(4);
    await expect(card(page, '买牛奶').getByTestId('note-triaged')).toHaveText('已分拣为任务 → MIRL.md · doing');
    await expect(card(page, '还在等').getByTestId('note-triaged')).toHaveCount(0);
    // The waiting note and the unread article: two, in the counts, the filter and the badge.
    await expect(page.getByTestId('inbox-counts')).toContainText('2 未读');
    const states = page.getByRole('group', { name: '按阅读状态筛选' });
    await expect(states.getByRole('button', { name: /未读/ })).toContainText('2');
    const badge = page.getByRole('navigation', { name: '主要视图' }).getByRole('button', { name: '收件箱' }).locator('.primary-nav__badge');
    await expect(badge).toHaveText('2');
    await states.getByRole('button', { name: /未读/ }).click();
    await expect(card(page, '买牛奶')).toHaveCount(0);
    await expect(card(page, '还在等')).toHaveCount(1);
  });
});

test.describe('notes stored from the capture sheet', () => {
  test('the open Inbox and the triage screen read them again when the window comes back', async ({ page, server }) => {
    await inboxHost(page, server.origin);
    const counts = page.getByTestId('inbox-counts');
    await expect(counts).toContainText('1 随记');
    // The capture sheet, a window of its own, stores two notes and hides.
    await page.evaluate(async () => {
      await window.__MIRL_HOST__!.invoke('reading_note_append', { markdown: '窗口外记下的一条' });
      await window.__MIRL_HOST__!.invoke('reading_note_append', { markdown: '又一条' });
    });
    const lists = async () => (await page.evaluate(() => window.__MIRL_FAKE__!.calls.filter((c) => c.command === 'reading_list').length));
    const before = await lists();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(counts).toContainText('3 随记');
    await expect(card(page, '窗口外记下的一条')).toHaveCount(1);
    expect(await lists()).toBeGreaterThan(before);

    await page.getByRole('button', { name: /随记分拣/ }).click();
    await expect(page.getByTestId('capture-view')).toBeVisible();
    await expect(page.locator('.view-heading__meta')).toContainText('2 条 Capture');
    await page.evaluate(() => window.__MIRL_HOST__!.invoke('capture_append', { text: '分拣页开着时记下的' }));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(page.locator('.view-heading__meta')).toContainText('3 条 Capture');
  });
});

test.describe('synchronisation in the fake host', () => {
  const openPanel = async (page: Page) => {
    await page.getByRole('button', { name: '同步', exact: true }).click();
    return page.getByTestId('sync-panel');
  };

  test('a run keeps the address in local storage, the token in the key store, and sends it once', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    const panel = await openPanel(page);
    await panel.getByLabel('服务器').fill('https://sync.invalid');
    await panel.getByLabel('Token').fill('tok-123');
    await panel.getByRole('button', { name: '立即对账' }).click();
    await expect(panel).toContainText('下行 0 · 上行 0');
    expect(await calls(host, 'secret_store')).toHaveLength(1);
    expect(await host.storedSecret('sync-token')).toBe('tok-123');
    const storage = await page.evaluate(() => Object.entries(window.localStorage));
    expect(storage).toContainEqual(['bresk-sync-config', '{"base":"https://sync.invalid"}']);
    expect(JSON.stringify(storage)).not.toContain('tok-123');
    expect(await page.content()).not.toContain('tok-123');
    await expect(panel.getByLabel('Token')).toHaveAttribute('placeholder', '已保存（留空沿用）');

    await panel.getByRole('button', { name: '立即对账' }).click();
    await expect.poll(async () => (await calls(host, 'reading_sync_now')).length).toBe(2);
    const runs = await calls(host, 'reading_sync_now');
    expect('token' in runs[0]!.args!).toBe(true);
    expect(runs[1]!.args).toEqual({ base: 'https://sync.invalid' });
    expect(await calls(host, 'secret_store')).toHaveLength(1);
  });

  test('follows link events, and disconnect while connecting goes back to idle', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    const panel = await openPanel(page);
    const line = panel.locator('.sync-panel__link');
    await host.emit('reading://link', { state: 'connecting', retry_in: 0, error: null });
    await expect(line).toHaveText('正在连接…');
    await host.emit('reading://link', { state: 'online', retry_in: 0, error: null });
    await expect(line).toHaveText('自动同步已连接');
    await host.emit('reading://link', { state: 'offline', retry_in: 20, error: '服务器返回 503' });
    await expect(line).toHaveText('离线，20s 后重试');
    await expect(panel.getByRole('alert')).toHaveText('服务器返回 503');
    await host.emit('reading://link', { state: 'connecting', retry_in: 0, error: null });
    await panel.getByRole('button', { name: '断开自动同步' }).click();
    await expect(page.locator('.sync-panel__button')).toHaveText('同步');
    await expect(panel.getByRole('button', { name: '断开自动同步' })).toHaveCount(0);
    expect(await calls(host, 'reading_sync_watch_stop')).toHaveLength(1);
    expect(await calls(host, 'secret_delete')).toHaveLength(1);
  });

  test('a stored configuration starts the watch once over visits, again for a new address; plain http is refused', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
    await page.addInitScript(() => {
      if (!window.localStorage.getItem('bresk-sync-config')) {
        window.localStorage.setItem('bresk-sync-config', JSON.stringify({ base: 'https://sync.invalid', token: 'old-token' }));
      }
    });
    await openInbox(page, server.origin);
    const nav = page.getByRole('navigation', { name: '主要视图' });
    for (let i = 0; i < 2; i += 1) {
      await nav.getByRole('button', { name: '目标' }).click();
      await expect(page.getByTestId('reading-view')).toHaveCount(0);
      await nav.getByRole('button', { name: '收件箱' }).click();
      await expect(page.getByTestId('reading-view')).toBeVisible();
    }
    await expect.poll(async () => (await calls(host, 'reading_sync_watch_start')).length).toBe(1);
    expect(await host.storedSecret('sync-token')).toBe('old-token');
    expect(await page.evaluate(() => window.localStorage.getItem('bresk-sync-config'))).toBe('{"base":"https://sync.invalid"}');

    // The watch is connecting now, so the button names the link state.
    await page.locator('.sync-panel__button').click();
    const panel = page.getByTestId('sync-panel');
    await panel.getByLabel('服务器').fill('https://other.invalid');
    await panel.getByRole('button', { name: '立即对账' }).click();
    await expect.poll(async () => (await calls(host, 'reading_sync_watch_start')).length).toBe(2);

    const before = (await host.calls()).length;
    await panel.getByLabel('服务器').fill('http://sync.invalid');
    await panel.getByRole('button', { name: '立即对账' }).click();
    await expect(panel.getByRole('alert')).toHaveText('同步服务器必须使用 https 地址（http 仅限本机地址）');
    expect((await host.calls()).slice(before).filter((c) => c.command.startsWith('reading_sync'))).toEqual([]);
  });
});

test.describe('batch import', () => {
  test('the panel stays open with what was placed and what was refused, and why', async ({ page, server }) => {
    const host = await inboxHost(page, server.origin);
    await page.getByRole('button', { name: '批量导入' }).click();
    const panel = page.getByRole('region', { name: '批量导入' });
    await panel.getByRole('textbox').fill('看这两篇 https://b.example/one 还有 http://127.0.0.1:8080/admin 内网的');
    await panel.getByRole('button', { name: '导入' }).click();
    const result = panel.getByRole('status');
    await expect(result).toContainText('已放入 1 条，正文在后台解析；可直接继续添加。 另有 1 条链接未能放入，原因见下。');
    await expect(result).toContainText('http://127.0.0.1:8080/admin — 不能抓取本机或内网地址');
    await expect(result).not.toContainText('无法识别');
    await expect(panel).toBeVisible();
    await expect(card(page, 'b.example')).toBeVisible();
    expect((await calls(host, 'reading_quick_add')).map((c) => c.args!.url)).toEqual(['https://b.example/one', 'http://127.0.0.1:8080/admin']);
  });
});
