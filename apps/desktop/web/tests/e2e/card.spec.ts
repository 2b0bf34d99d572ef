import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

// The desktop form scopes every board id by its source file.
const sid = (id: string, path = 'MIRL.md') => JSON.stringify([path, id]);
const card = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(id)}']`);

async function intents(host: FakeHost): Promise<Array<Record<string, unknown>>> {
  return (await host.calls())
    .filter((c) => c.command === 'mutate' || c.command === 'project_mutate')
    .map((c) => c.args!.intent as Record<string, unknown>);
}

async function open(page: Page, origin: string, scenario: 'basic' | 'multi' = 'basic', width = 1180) {
  await page.setViewportSize({ width, height: 780 });
  const host = await installFakeHost(page, { label: 'main', scenario });
  // Show every Doing task as a card.
  await page.addInitScript(() => localStorage.setItem('mirl.goal-layout.v1', JSON.stringify({ focusLimit: 5 })));
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  // The view slides in as it appears, and menus are placed from where the card
  // is when they open: boxes are compared once that motion has ended.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  return host;
}

test.describe('task card', () => {
  test('digit keys set the priority; a held write blocks them', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const c = card(page, 'k3m9x2');
    await c.focus();
    await page.keyboard.press('2');
    await expect(c.locator('.priority')).toHaveText('P2');
    // Drawn ahead of its answer; the next keys are for a card whose write has settled.
    await expect(c).not.toHaveClass(/\bis-busy\b/);
    await page.keyboard.press('5');
    await c.focus();
    await page.keyboard.press('0');
    await expect(c.locator('.priority')).toHaveCount(0);
    // The change is drawn first; the write follows once a frame has shown it.
    await expect
      .poll(() => intents(host))
      .toEqual([
        { type: 'set_priority', id: 'k3m9x2', priority: 2, scope: 'task' },
        { type: 'set_priority', id: 'k3m9x2', priority: null, scope: 'task' },
      ]);
    await host.holdNext('project_mutate');
    await c.focus();
    await page.keyboard.press('1');
    await expect(c).toContainText('写入中');
    await expect(c).toHaveCSS('pointer-events', 'none');
    await expect.poll(() => host.heldCount('project_mutate')).toBe(1);
    await c.focus();
    await page.keyboard.press('3');
    // A write the key had sent would leave after the next frames.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
    expect((await intents(host)).length).toBe(3);
    await host.release('project_mutate');
    await expect(c.locator('.priority')).toHaveText('P1');
  });

  test('Shift+F10 opens the task menu by the keyboard', async ({ page, server }) => {
    await open(page, server.origin);
    const c = card(page, 'k3m9x2');
    await c.focus();
    // The menu is placed from the card's box at the moment it opens.
    const cardBox = (await c.boundingBox())!;
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: '“把同步面板的错误提示改成中文”的任务菜单' });
    await expect(menu).toBeVisible();
    const menuBox = (await menu.boundingBox())!;
    expect(Math.abs(menuBox.x - Math.max(8, Math.min(cardBox.x + Math.min(48, cardBox.width / 2), 1180 - menuBox.width - 8)))).toBeLessThan(1.5);
    expect(Math.abs(menuBox.y - Math.max(8, Math.min(cardBox.y + 32, 780 - menuBox.height - 8)))).toBeLessThan(1.5);
    const items = menu.getByRole('menuitem');
    await expect(items.first()).toBeFocused();
    await expect(items.first()).toHaveText('开始处理（Doing）');
    await expect(menu).toContainText('标为完成（Done）');
    await items.last().focus();
    await page.keyboard.press('ArrowDown');
    await expect(items.first()).toBeFocused();
    const move = menu.getByRole('menuitem', { name: /移动到…/ });
    await move.focus();
    await page.keyboard.press('ArrowRight');
    const sub = page.getByRole('menu', { name: '移动到列' });
    await expect(sub.getByRole('menuitem').nth(1)).toBeFocused(); // Todo is current and disabled
    await expect(sub.getByRole('menuitem', { name: /Todo/ })).toBeDisabled();
    await expect(sub.getByRole('menuitem', { name: /Todo/ })).toContainText('当前');
    const menuRight = menuBox.x + menuBox.width;
    const subBox = (await sub.boundingBox())!;
    expect(Math.abs(subBox.x - (menuRight + 5))).toBeLessThan(1.5);
    await page.keyboard.press('ArrowLeft');
    await expect(move).toBeFocused();
    await menu.getByRole('menuitem', { name: /优先级…/ }).click();
    await expect(page.getByRole('menu', { name: '设置优先级' }).getByRole('menuitem', { name: /!1 最高/ })).toBeDisabled();
    await page.keyboard.press('Escape');
    await expect(menu).toHaveCount(0);
    await expect(c).toBeFocused();
    await c.focus();
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('Tab');
    await expect(c).toBeFocused();
  });

  test('a completed task in Doing offers archive, continue and restore', async ({ page, server }) => {
    await open(page, server.origin);
    const c = card(page, 'f4g5h6');
    await c.locator('.task-check').click();
    await page.getByRole('dialog', { name: '标为完成？' }).waitFor();
    await page.keyboard.press('Enter');
    await expect(c).toHaveAttribute('aria-label', /^已完成/);
    await c.focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: /任务菜单$/ });
    await expect(menu.getByRole('menuitem').nth(0)).toHaveText('归档到（Done）');
    await expect(menu.getByRole('menuitem').nth(1)).toHaveText('继续处理（Doing）');
    await expect(menu.getByRole('menuitem').nth(2)).toHaveText('恢复到 Todo');
    await menu.getByRole('menuitem', { name: /移动到…/ }).click();
    await expect(page.getByRole('menu', { name: '移动到列' }).getByRole('menuitem', { name: /Doing/ })).toBeEnabled();
  });

  test('the sub-menu opens left when the right lacks room', async ({ page, server }) => {
    await open(page, server.origin);
    await card(page, 'j7k8l9').click({ button: 'right', position: { x: 10, y: 10 } });
    const menu = page.getByRole('menu', { name: /任务菜单$/ });
    await menu.getByRole('menuitem', { name: /移动到…/ }).click();
    const menuBox = (await menu.boundingBox())!;
    const subBox = (await page.getByRole('menu', { name: '移动到列' }).boundingBox())!;
    expect(Math.abs(subBox.x + subBox.width - (menuBox.x - 5))).toBeLessThan(1.5);
  });

  test('at 700 px the menu is a bottom sheet', async ({ page, server }) => {
    await open(page, server.origin, 'basic', 700);
    const c = card(page, 'k3m9x2');
    await c.focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: /任务菜单$/ });
    const box = (await menu.boundingBox())!;
    expect(Math.round(box.x)).toBe(8);
    expect(Math.round(700 - box.x - box.width)).toBe(8);
    expect(Math.round(780 - box.y - box.height)).toBe(8);
    for (const h of await menu.getByRole('menuitem').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height))) {
      expect(h).toBeGreaterThanOrEqual(44);
    }
    await menu.getByRole('menuitem', { name: /移动到…/ }).click();
    await expect(menu.getByRole('menu', { name: '移动到列' })).toContainText('Doing');
  });

  test('the body editor', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const c = card(page, 'k3m9x2');
    await c.focus();
    await page.keyboard.press('Enter');
    const editor = page.getByRole('dialog', { name: '编辑任务正文' });
    const field = editor.getByRole('textbox', { name: '任务正文 Markdown' });
    await expect(field).toBeFocused();
    const caret = await field.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.value.length]);
    expect(caret[0]).toBe(caret[1]);
    await field.fill('把同步面板的错误提示改成中文');
    await page.keyboard.press('End');
    // What a paste of two lines inserts.
    await page.keyboard.insertText('\n第二行');
    await expect(field).toHaveValue('把同步面板的错误提示改成中文 第二行');
    await page.mouse.click(5, 790);
    await expect(editor).toBeVisible();
    await field.focus();
    await page.keyboard.press('Enter');
    await expect(editor).toHaveCount(0);
    await expect.poll(async () => (await intents(host)).at(-1)).toEqual({ type: 'set_body', id: 'k3m9x2', body: '把同步面板的错误提示改成中文 第二行' });
    await c.focus();
    await page.keyboard.press('F2');
    await page.keyboard.type('x');
    await page.mouse.click(5, 790);
    await expect(editor).toBeVisible();
    await field.focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.mouse.click(5, 790);
    await expect(editor).toHaveCount(0);
    await c.focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    await expect(c).toBeFocused();
  });

  test('partial and failure forms', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const c = card(page, 'a1s2d3');
    await c.getByRole('button', { name: /^部分完成“/ }).click();
    const slider = c.getByRole('slider', { name: '完成比例' });
    await expect(slider).toHaveValue('40');
    await c.getByRole('spinbutton', { name: '完成比例数值' }).fill('65');
    await expect(slider).toHaveValue('65');
    const note = c.getByRole('textbox', { name: '进度说明' });
    await note.fill('   ');
    await expect(c.getByRole('button', { name: '记录', exact: true })).toBeDisabled();
    await note.fill('接近完成');
    await note.press('Enter');
    await expect(c.locator('.task-partial').first()).toHaveText('◐ 65%');
    await expect.poll(async () => (await intents(host)).at(-1)).toEqual({ type: 'set_partial', id: 'a1s2d3', percent: 65, note: '接近完成' });

    const k = card(page, 'k3m9x2');
    await k.hover();
    await k.getByRole('button', { name: /的失败$/ }).click();
    const reason = k.getByRole('textbox', { name: '失败原因' });
    await reason.press('Escape');
    await expect(reason).toHaveCount(0);
    await k.getByRole('button', { name: /的失败$/ }).click();
    await k.getByRole('textbox', { name: '失败原因' }).fill('接口超时');
    await k.getByRole('textbox', { name: '失败原因' }).press('Enter');
    await expect(k.locator('.task-failed')).toHaveText(/^⚠ \d{4}-\d{2}-\d{2}$/);
    await expect.poll(async () => (await intents(host)).at(-1)).toEqual({ type: 'set_failed', id: 'k3m9x2', note: '接口超时' });
  });

  test('a priority on a task with two nested tasks asks for the scope', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const c = card(page, 'p2o4i6');
    await c.focus();
    await page.keyboard.press('1');
    const dialog = page.getByRole('dialog', { name: '这个任务包含子任务' });
    await expect(dialog).toContainText('同时修改 2 个子任务');
    const buttons = dialog.getByRole('button');
    await expect(buttons.nth(0)).toBeFocused();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await expect(buttons.nth(0)).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(c).toBeFocused();
    await page.keyboard.press('1');
    await dialog.getByRole('button', { name: '仅修改这一项' }).click();
    await expect(dialog).toHaveCount(0);
    await expect.poll(async () => (await intents(host)).at(-1)).toEqual({ type: 'set_priority', id: 'p2o4i6', priority: 1, scope: 'task' });
  });

  test('an id-less task shows "no-id" and opens nothing', async ({ page, server }) => {
    await open(page, server.origin);
    const c = page.locator('article[data-task-id=""]');
    await expect(c.locator('.task-id')).toHaveText('no-id');
    await c.focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+F10');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.getByRole('menu')).toHaveCount(0);
  });

  test('the link menu of a body', async ({ page, server, context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    await page.clock.install();
    const host = await open(page, server.origin);
    const link = card(page, 'q8w1e5').getByRole('link', { name: '使用说明' });
    await link.click();
    const menu = page.getByRole('menu', { name: '链接操作' });
    const linkBox = (await link.boundingBox())!;
    const menuBox = (await menu.boundingBox())!;
    expect(Math.abs(menuBox.y - (linkBox.y + linkBox.height + 6))).toBeLessThan(1.5);
    await menu.getByRole('menuitem', { name: '在浏览器打开' }).click();
    await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'open_external').map((c) => c.args)).toEqual([
      { url: 'https://example.com/docs' },
    ]);
    await link.click();
    // From here the page's clock moves only when told: the menu closes 700 ms after the copy.
    await page.clock.pauseAt(Date.now() + 60_000);
    await menu.getByRole('menuitem', { name: '复制链接' }).click();
    await expect(menu.getByRole('menuitem', { name: '已复制' })).toBeVisible();
    await page.clock.runFor(699);
    await expect(menu.getByRole('menuitem', { name: '已复制' })).toBeVisible();
    await page.clock.runFor(1);
    await expect(menu).toHaveCount(0);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://example.com/docs');
  });
});
