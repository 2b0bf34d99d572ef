import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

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

    page.once('dialog', (dialog) => void dialog.accept());
    await workspace(page, '默认工作空间').getByRole('button', { name: '删除工作空间（项目保留）' }).click();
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

  test('declining the delete confirmation sends nothing', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await page.goto(server.origin);
    await openWorkspaces(page);
    await expect(workspace(page, '默认工作空间')).toBeVisible();
    let message = '';
    page.once('dialog', (dialog) => {
      message = dialog.message();
      void dialog.dismiss();
    });
    await workspace(page, '默认工作空间').getByRole('button', { name: '删除工作空间（项目保留）' }).click();
    await expect.poll(() => message).toBe('删除工作空间「默认工作空间」？项目记录与目录都会保留。');
    expect((await host.calls()).filter((c) => c.command === 'workspace_delete')).toEqual([]);
  });
});
