import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';
import { createDemoModel } from '../../src/demo/model';

test.describe.configure({ timeout: 90_000 });

// The desktop form scopes every board id by its source file.
const sid = (id: string) => JSON.stringify(['MIRL.md', id]);
const card = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(id)}']`);
const group = (id: string) => `[data-group-id='${sid(id)}']`;
const child = (page: Page, id: string) => page.locator(`[data-child-id='${sid(id)}']`);
const cell = (page: Page, n: number) => page.locator(`.quadrant-cell--${n}`);
const tray = (page: Page) => page.locator('.unranked-tray');
const live = (page: Page) => page.getByTestId('quadrant-announcement');

async function priorities(host: FakeHost) {
  return (await host.calls())
    .filter((c) => c.command === 'mutate' || c.command === 'project_mutate')
    .map((c) => c.args!.intent as Record<string, unknown>)
    .filter((i) => i.type === 'set_priority');
}

async function open(page: Page, origin: string, options: { scenario?: 'basic' | 'large'; tasks?: number } = {}) {
  const host = await installFakeHost(page, { label: 'main', scenario: options.scenario ?? 'basic', today: '2026-05-10', tasks: options.tasks });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  if (options.scenario === 'large') {
    // The first visit of a multi-source project asks which sources to enrol; Escape enrols all.
    await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
    await page.keyboard.press('Escape');
  }
  await page.locator('aside.sidebar').getByRole('button', { name: '象限' }).click();
  await expect(page.getByTestId('quadrant-view')).toBeVisible();
  return host;
}

test.describe('priority quadrant', () => {
  test('dropping a group on !1 sets the whole subtree and announces both steps', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    await expect(tray(page).locator(group('p2o4i6'))).toContainText('2 个子任务 · 整组改档 · 组内原优先级不同');
    await host.holdNext('project_mutate');
    await card(page, 'p2o4i6').dragTo(cell(page, 1));
    await expect(live(page)).toHaveText('正在把“拆分设置页”整组移到!1');
    await host.release('project_mutate');
    await expect(live(page)).toHaveText('“拆分设置页”整组已移到!1');
    expect(await priorities(host)).toEqual([{ type: 'set_priority', id: 'p2o4i6', priority: 1, scope: 'subtree' }]);
    await expect(cell(page, 1).locator(group('p2o4i6'))).toContainText('2 个子任务 · 整组改档');
    await expect(cell(page, 1).locator(group('p2o4i6'))).not.toContainText('组内原优先级不同');
  });

  test('a failed write, a drop that changes nothing, and a drop on the tray', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    await host.failNext('project_mutate', 'write lock timeout');
    await card(page, 'k3m9x2').dragTo(cell(page, 3));
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”整组没有改动');
    expect(await priorities(host)).toHaveLength(1);
    // The reason is told on the group's card too, and stays while no other write is asked for.
    await expect(card(page, 'k3m9x2').getByRole('status')).toContainText('项目文件暂时繁忙');

    await card(page, 'q8w1e5').dragTo(cell(page, 2));
    await expect(page.locator('.is-drop-target')).toHaveCount(0);
    expect(await priorities(host)).toHaveLength(1);

    // The failed write's banner stands above the work area now: the tray is scrolled to first.
    await tray(page).scrollIntoViewIfNeeded();
    await card(page, 'k3m9x2').dragTo(tray(page));
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”整组已移到未定级');
    expect((await priorities(host)).at(-1)).toEqual({ type: 'set_priority', id: 'k3m9x2', priority: null, scope: 'subtree' });
    await expect(tray(page).locator(group('k3m9x2'))).toBeVisible();
    await expect(page.locator('.task-card__notice')).toHaveCount(0);
  });

  test('digit 0 on a focused two-task group root sends null for the subtree without asking', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    // Give the group a rating first, then clear it from the keyboard.
    await card(page, 'p2o4i6').dragTo(cell(page, 4));
    await expect(live(page)).toHaveText('“拆分设置页”整组已移到!4');
    await card(page, 'p2o4i6').focus();
    await page.keyboard.press('0');
    await expect(live(page)).toHaveText('“拆分设置页”整组已移到未定级');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    expect((await priorities(host)).at(-1)).toEqual({ type: 'set_priority', id: 'p2o4i6', priority: null, scope: 'subtree' });
    await expect(tray(page).locator(group('p2o4i6'))).toBeVisible();
    // Sub-task rows are not draggable; their checkbox goes through the completion flow.
    const row = child(page, 'z7x5c3');
    await expect(row).not.toHaveAttribute('draggable', 'true');
    await row.getByRole('button', { name: '完成“设置页：外观分组”' }).click();
    const confirm = page.getByRole('dialog', { name: '标为完成？' });
    await expect(confirm).toBeVisible();
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await host.calls()).some((c) => (c.args?.intent as { type?: string })?.type === 'set_completed')).toBe(true);
    await expect(child(page, 'z7x5c3').locator('.task-check')).toHaveAttribute('aria-pressed', 'true');
  });

  test('an external edit that removes the dragged root cancels the drag', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    await page.evaluate((selector) => {
      const data = new DataTransfer();
      const source = document.querySelector(selector)!;
      const zone = document.querySelector('.quadrant-cell--3')!;
      source.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, `article[data-task-id='${sid('k3m9x2')}']`);
    await expect(cell(page, 3)).toHaveClass(/is-drop-target/);
    await host.externalRemove('MIRL.md', 'k3m9x2');
    await expect(live(page)).toHaveText('任务已在外部更新，本次拖动已取消');
    await expect(page.locator('.is-drop-target')).toHaveCount(0);
  });

  test('holding a drag near a full cell bottom scrolls it; the drop stops the scrolling', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await open(page, server.origin, { scenario: 'large', tasks: 60 });
    const body = cell(page, 1).locator('.quadrant-cell__body');
    const overflow = await body.evaluate((el) => el.scrollHeight - el.clientHeight);
    expect(overflow).toBeGreaterThan(100);
    const from = (await tray(page).locator('article').first().boundingBox())!;
    const box = (await body.boundingBox())!;
    await page.mouse.move(from.x + 20, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 30, { steps: 4 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20, { steps: 8 });
    for (let i = 0; i < 10; i++) {
      await page.mouse.move(box.x + box.width / 2 + (i % 2), box.y + box.height - 20);
      await page.waitForTimeout(50);
    }
    await expect.poll(() => body.evaluate((el) => el.scrollTop)).toBeGreaterThan(20);
    await page.mouse.up();
    const stopped = await body.evaluate((el) => el.scrollTop);
    await page.waitForTimeout(400);
    expect(await body.evaluate((el) => el.scrollTop)).toBe(stopped);
  });

  test('layout: grid, tray and the narrow stack', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await open(page, server.origin, { scenario: 'large', tasks: 120 });
    const grid = (await page.locator('.quadrant-grid').boundingBox())!;
    // Boxes come back in fractional pixels (419.99997 for a 420 px minimum).
    expect(grid.height).toBeGreaterThanOrEqual(420 - 0.01);
    const viewBox = (await page.getByTestId('quadrant-view').boundingBox())!;
    expect((await tray(page).boundingBox())!.height).toBeLessThanOrEqual(viewBox.height * 0.3 + 1);
    const columns = () => page.locator('.unranked-tray__list').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    expect(await columns()).toBe(3);
    await page.setViewportSize({ width: 1000, height: 800 });
    await expect.poll(columns).toBe(1);

    await page.setViewportSize({ width: 720, height: 800 });
    const boxes = await Promise.all([1, 2, 3, 4].map(async (n) => (await cell(page, n).boundingBox())!));
    for (let i = 1; i < 4; i++) {
      expect(Math.abs(boxes[i]!.x - boxes[0]!.x)).toBeLessThan(1);
      expect(boxes[i]!.y).toBeGreaterThan(boxes[i - 1]!.y);
    }
    for (const b of boxes) expect(b.height).toBeGreaterThanOrEqual(180);
    expect(await cell(page, 1).locator('.quadrant-cell__head').evaluate((el) => getComputedStyle(el).position)).toBe('sticky');
  });

  test('a completed sub-task still shows its failure date', async ({ page, server }) => {
    const raw = createDemoModel({ scenario: 'basic', today: '2026-05-10', nativeForm: true }).snapshot(null, []) as {
      tasks: Array<Record<string, unknown>>;
    };
    const sub = raw.tasks.find((x) => x.id === 'z7x5c3')!;
    Object.assign(sub, { completed: true, failed_on: '2026-05-02' });
    await installFakeHost(page, { label: 'main', results: { snapshot: raw, project_snapshot: raw } });
    await page.goto(server.origin);
    await page.locator('aside.sidebar').getByRole('button', { name: '象限' }).click();
    const row = child(page, 'z7x5c3');
    await expect(row).toContainText('⚠ 2026-05-02');
    await expect(row.locator('.task-check')).toHaveAttribute('aria-pressed', 'true');
  });
});

test.describe('project picker', () => {
  test('on demonstration data: focus on cancel, the link at once, Escape returns the focus', async ({ page, server }) => {
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    const button = page.locator('aside.sidebar .project-switcher');
    await button.click();
    const dialog = page.getByRole('dialog', { name: '打开项目' });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('button', { name: '取消' })).toBeFocused();
    await expect(dialog).toContainText('当前为演示模式');
    await expect(dialog).not.toContainText('服务端项目：');
    const link = dialog.getByRole('link', { name: '打开本机项目服务' });
    await expect(link).toHaveAttribute('href', 'http://127.0.0.1:3017/');
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(button).toBeFocused();
  });

  test('against a project server: its project, and the link opens a tab without opener or referrer', async ({ page, server }) => {
    const raw = createDemoModel({ scenario: 'basic' }).snapshot(null, []);
    server.script((r) => {
      if (r.path === '/api/v1/health') return { json: { ok: true, project: 'p' } };
      if (r.path === '/api/v1/snapshot') return { json: raw };
      return undefined;
    });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await page.locator('aside.sidebar .project-switcher').click();
    const dialog = page.getByRole('dialog', { name: '打开项目' });
    await expect(dialog).toContainText('当前连接到项目服务');
    await expect(dialog.locator('.project-picker__project')).toHaveText('服务端项目：p');
    const field = dialog.getByLabel('本机项目服务地址');
    await field.fill('http://127.0.0.2:3017/');
    await expect(dialog.getByRole('alert')).toHaveText('请输入本机 HTTP 服务根地址，例如 http://127.0.0.1:3017/，不含账号、路径或查询参数。');
    await expect(dialog.getByRole('link')).toHaveCount(0);
    await field.fill(`${server.origin}`);
    const [popup] = await Promise.all([page.waitForEvent('popup'), dialog.getByRole('link', { name: '打开本机项目服务' }).click()]);
    await popup.waitForLoadState('domcontentloaded');
    expect(await popup.evaluate(() => ({ opener: window.opener === null, referrer: document.referrer }))).toEqual({ opener: true, referrer: '' });
    await popup.close();
  });

  test('with the desktop host the project button opens the folder dialog, never the picker', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await page.locator('aside.sidebar .project-switcher').click();
    await expect.poll(async () => (await host.calls()).some((c) => c.command === 'dialog|open')).toBe(true);
    await expect(page.getByRole('dialog', { name: '打开项目' })).toHaveCount(0);
  });
});
