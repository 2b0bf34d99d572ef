import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';
import { recordNativeDialogs } from './support/nativeDialogs';

// The Workspaces screen in Chromium over the fake host's registry.

const nav = (page: Page, label: string) => page.locator('aside.sidebar').getByRole('button', { name: label, exact: true });
const view = (page: Page) => page.getByTestId('workspaces-view');
const workspace = (page: Page, name: string) => view(page).locator('section.ws-workspace', { has: page.getByRole('heading', { name, exact: true }) });
const creates = async (host: FakeHost) => (await host.calls()).filter((c) => c.command === 'workspace_create');

async function openWorkspaces(page: Page) {
  await nav(page, '工作空间').click();
  await expect(view(page).getByRole('heading', { name: '工作空间', exact: true })).toBeVisible();
}

test.describe('workspaces screen', () => {
  test('one default workspace across a quick revisit, again after deleting the last, none for spaces', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await host.holdNext('workspace_list');
    await nav(page, '工作空间').click();
    await expect(page.getByText('正在载入工作空间…')).toBeVisible();
    await nav(page, '目标').click();
    await openWorkspaces(page);
    await expect(view(page).getByRole('heading', { name: '默认工作空间' })).toHaveCount(1);
    await host.release('workspace_list');
    await expect(view(page).getByText('还没有项目。添加一个真实目录，或从其他工作空间共享项目。')).toBeVisible();
    expect(await creates(host)).toHaveLength(1);
    await expect(view(page).getByRole('heading', { name: '默认工作空间' })).toHaveCount(1);

    // Spaces only: the button stays disabled and Enter sends nothing.
    await view(page).getByRole('button', { name: '新建工作空间' }).click();
    const field = view(page).getByPlaceholder('工作空间名称，例如 Personal、Client Work');
    await expect(field).toBeFocused();
    await field.fill('   ');
    await expect(view(page).getByRole('button', { name: '创建' })).toBeDisabled();
    await field.press('Enter');
    await expect(field).toHaveValue('   ');
    expect(await creates(host)).toHaveLength(1);

    await workspace(page, '默认工作空间').getByRole('button', { name: '删除工作空间（项目保留）' }).click();
    await page.getByRole('alertdialog', { name: '删除工作空间「默认工作空间」？项目记录与目录都会保留。' }).getByRole('button', { name: '删除' }).click();
    await expect.poll(async () => (await creates(host)).length).toBe(2);
    await expect(view(page).getByRole('heading', { name: '默认工作空间' })).toHaveCount(1);
  });

  test('adding a new folder opens it; adding a registered one does not; a shared project shows its count', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', folders: { '/srv/alpha': [] }, dialogAnswers: ['/srv/alpha'] });
    await page.goto(server.origin);
    await openWorkspaces(page);
    await workspace(page, '默认工作空间').getByRole('button', { name: '添加项目' }).click();
    const card = workspace(page, '默认工作空间').locator('.ws-project', { hasText: 'alpha' });
    await expect(card.getByText('当前打开')).toBeVisible();
    const calls = await host.calls();
    expect(calls.find((c) => c.command === 'dialog|open')!.args).toEqual({ directory: true, multiple: false, title: '选择项目根目录' });
    const opens = calls.filter((c) => c.command === 'workspace_open_project');
    expect(opens).toHaveLength(1);
    expect(await page.evaluate(() => window.__MIRL_HOST__!.invoke('snapshot').then((s) => (s as { project_path: string }).project_path))).toBe('/srv/alpha');

    await view(page).getByRole('button', { name: '新建工作空间' }).click();
    await view(page).getByPlaceholder('工作空间名称，例如 Personal、Client Work').fill(' 客户 ');
    await view(page).getByRole('button', { name: '创建' }).click();
    await host.queueDialog('/srv/alpha');
    await workspace(page, '客户').getByRole('button', { name: '添加项目' }).click();
    await expect(workspace(page, '客户').locator('.ws-project', { hasText: 'alpha' })).toBeVisible();
    await expect(view(page).getByText(' · 属于 2 个工作空间')).toHaveCount(2);
    expect((await host.calls()).filter((c) => c.command === 'workspace_open_project')).toHaveLength(1);
    // The listing names no memberships, as the native one does: the count is the screen's own.
    const listed = (await page.evaluate(() => window.__MIRL_HOST__!.invoke('workspace_list'))) as Array<{ projects: Array<{ workspace_ids: string[] }> }>;
    expect(listed.flatMap((w) => w.projects.map((p) => p.workspace_ids))).toEqual([[], []]);

    await workspace(page, '客户').getByRole('button', { name: '从该工作空间移除（项目记录保留）' }).click();
    await expect(workspace(page, '客户').locator('.ws-project')).toHaveCount(0);
    await expect(workspace(page, '默认工作空间').locator('.ws-project', { hasText: 'alpha' })).toContainText('ID ');
    await expect(view(page).getByText('属于', { exact: false })).toHaveCount(0);
  });

  test('a missing folder offers relinking, and a folder held by another project is refused', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', folders: { '/srv/a': [], '/srv/b': [] } });
    await page.goto(server.origin);
    await page.evaluate(async () => {
      const h = window.__MIRL_HOST__!;
      const w = (await h.invoke('workspace_create', { name: 'W', description: '' })) as { id: string };
      await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/a' });
      await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/b' });
    });
    await host.removeFolder('/srv/a');
    await openWorkspaces(page);
    const card = view(page).locator('.ws-project', { hasText: '/srv/a' });
    await expect(card.getByText('目录缺失')).toBeVisible();
    await expect(card).toHaveClass(/ws-project--missing/);
    await expect(card.getByRole('button', { name: '打开', exact: true })).toHaveCount(0);
    await expect(view(page).locator('.ws-project', { hasText: '/srv/b' }).getByRole('button', { name: '打开', exact: true })).toBeVisible();
    await host.queueDialog('/srv/b');
    await card.getByRole('button', { name: '重新关联', exact: true }).click();
    await expect(view(page).getByRole('alert')).toHaveText('路径已被其他项目注册: /srv/b');
    const dialog = (await host.calls()).filter((c) => c.command === 'dialog|open').pop()!;
    expect(dialog.args).toMatchObject({ title: '重新关联项目目录' });
  });

  for (const width of [1280, 700]) {
    test(`at ${width} px the open project's folder moved away is its state, with no banner over a control`, async ({ page, server }) => {
      const host = await installFakeHost(page, { label: 'main', folders: { '/srv/scratch': [] } });
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(server.origin);
      await page.evaluate(async () => {
        const h = window.__MIRL_HOST__!;
        const w = (await h.invoke('workspace_create', { name: 'W', description: '' })) as { id: string };
        await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/scratch' });
      });
      await openWorkspaces(page);
      const card = view(page).locator('.ws-project', { hasText: '/srv/scratch' });
      await card.getByRole('button', { name: '打开', exact: true }).click();
      await page.setViewportSize({ width, height: 800 });
      await expect(card.getByText('当前打开')).toBeVisible();
      await expect(card.getByText('正常')).toBeVisible();

      await host.removeFolder('/srv/scratch');
      await expect(page.getByTestId('project-missing')).toContainText('/srv/scratch');
      await expect(card.getByText('目录缺失')).toBeVisible();
      await expect(card.getByText('正常', { exact: true })).toHaveCount(0);
      if (width > 719) await expect(page.locator('.sidebar-status')).toContainText('目录缺失');
      await expect(page.getByTestId('status-banner')).toHaveCount(0);
      await expect(page.getByText('操作没有完成')).toHaveCount(0);
      // Whatever shows, the controls of the screen are the ones a click reaches.
      const create = view(page).getByRole('button', { name: '新建工作空间' });
      const box = (await create.boundingBox())!;
      expect(await page.evaluate(([x, y]) => document.elementFromPoint(x!, y!)?.closest('button')?.textContent?.trim(), [box.x + box.width / 2, box.y + box.height / 2])).toBe('新建工作空间');

      await host.addFolder('/srv/scratch', []);
      await page.getByTestId('project-missing').getByRole('button', { name: '重新载入' }).click();
      await expect(page.getByTestId('project-missing')).toHaveCount(0);
    });
  }

  test('an error banner takes its own place above the work area and covers no control', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.origin);
    await openWorkspaces(page);
    const create = view(page).getByRole('button', { name: '新建工作空间' });
    await expect(create).toBeVisible();
    await host.emit('desktop://snapshot-error', 'I/O error for /home/someone/projects/a-rather-long-folder-name/elsewhere: Permission denied');
    const banner = page.getByTestId('status-banner');
    await expect(banner).toContainText('操作没有完成');
    const [b, c] = [(await banner.boundingBox())!, (await create.boundingBox())!];
    const overlap = b.x < c.x + c.width && c.x < b.x + b.width && b.y < c.y + c.height && c.y < b.y + b.height;
    expect(overlap, `banner ${JSON.stringify(b)} over the button ${JSON.stringify(c)}`).toBe(false);
  });

  test('project cards are a grid of details and end-aligned actions; a missing folder is dashed and faded', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', folders: { '/srv/a': [], '/srv/much-longer-folder-name/b': [] } });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(server.origin);
    await page.evaluate(async () => {
      const h = window.__MIRL_HOST__!;
      const w = (await h.invoke('workspace_create', { name: 'W', description: '' })) as { id: string };
      await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/a' });
      await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/much-longer-folder-name/b' });
    });
    await host.removeFolder('/srv/much-longer-folder-name/b');
    await openWorkspaces(page);
    const cards = view(page).locator('.ws-project');
    await expect(cards).toHaveCount(2);
    const measured = await cards.evaluateAll((list) =>
      list.map((card) => {
        const style = getComputedStyle(card);
        const box = card.getBoundingClientRect();
        const main = card.querySelector('.ws-project__main')!.getBoundingClientRect();
        const actions = card.querySelector('.ws-project__actions')!.getBoundingClientRect();
        const buttons = [...card.querySelectorAll('.ws-project__actions button')].map((b) => b.getBoundingClientRect().right);
        return {
          display: style.display,
          columns: style.gridTemplateColumns.split(' ').length,
          border: style.borderTopStyle,
          opacity: Number(style.opacity),
          insetRight: box.right - actions.right,
          actionsRight: actions.right,
          mainBeforeActions: main.right <= actions.left,
          sameRow: Math.abs(main.top - actions.top) < 1,
          buttonsEndAligned: buttons.every((right) => Math.abs(right - actions.right) < 1),
        };
      }),
    );
    for (const card of measured) {
      expect(card.display).toBe('grid');
      expect(card.columns).toBe(2);
      expect(card.mainBeforeActions).toBe(true);
      expect(card.sameRow).toBe(true);
      expect(card.buttonsEndAligned).toBe(true);
    }
    expect(measured.map((c) => c.border)).toEqual(['solid', 'dashed']);
    expect(measured.map((c) => c.opacity)).toEqual([1, 0.75]);
    // Both action columns end at the same x, just inside the card's padding.
    expect(Math.abs(measured[0]!.actionsRight - measured[1]!.actionsRight)).toBeLessThan(1);
    expect(measured[0]!.insetRight).toBeCloseTo(15, 0);
  });

  test('the delete confirmations are the screen’s own dialogs; declining sends nothing', async ({ page, server }) => {
    const native = recordNativeDialogs(page);
    const host = await installFakeHost(page, { label: 'main', folders: { '/srv/alpha': [] }, dialogAnswers: ['/srv/alpha'] });
    await page.goto(server.origin);
    await openWorkspaces(page);
    await expect(workspace(page, '默认工作空间')).toBeVisible();
    const removeWs = workspace(page, '默认工作空间').getByRole('button', { name: '删除工作空间（项目保留）' });
    await removeWs.click();
    const askWs = page.getByRole('alertdialog', { name: '删除工作空间「默认工作空间」？项目记录与目录都会保留。' });
    await askWs.getByRole('button', { name: '取消' }).click();
    await expect(askWs).toHaveCount(0);
    await expect(removeWs).toBeFocused();
    // A press on the scrim declines as well.
    await removeWs.click();
    await expect(askWs).toBeVisible();
    await page.mouse.click(5, 300);
    await expect(askWs).toHaveCount(0);
    expect((await host.calls()).filter((c) => c.command === 'workspace_delete')).toEqual([]);

    await workspace(page, '默认工作空间').getByRole('button', { name: '添加项目' }).click();
    const card = workspace(page, '默认工作空间').locator('.ws-project', { hasText: 'alpha' });
    await expect(card).toBeVisible();
    await card.getByRole('button', { name: '从注册表删除项目（目录不受影响）' }).click();
    const askProject = page.getByRole('alertdialog', { name: '从注册表删除「alpha」？磁盘目录不会被删除。' });
    await expect(askProject.getByRole('button', { name: '删除' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(askProject).toHaveCount(0);
    expect((await host.calls()).filter((c) => c.command === 'workspace_delete_project')).toEqual([]);
    await card.getByRole('button', { name: '从注册表删除项目（目录不受影响）' }).click();
    await page.keyboard.press('Enter');
    await expect(card).toHaveCount(0);
    expect((await host.calls()).filter((c) => c.command === 'workspace_delete_project')).toHaveLength(1);
    expect(native).toEqual([]);
  });
});
