import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

// The Overview in Chromium over the fake host's registry.

const view = (page: Page) => page.getByTestId('overview-view');
const tile = (page: Page, label: string) => view(page).locator('.ov-total', { has: page.getByText(label, { exact: true }) });
const chip = (page: Page, label: string) => view(page).getByRole('group', { name: '按状态筛选' }).getByRole('button', { name: label, exact: true });

async function openOverview(page: Page) {
  await page.locator('aside.sidebar').getByRole('button', { name: '总览', exact: true }).click();
  await expect(view(page).getByRole('heading', { name: '总览' })).toBeVisible();
}

test.describe('overview', () => {
  test('an empty registry: zero tiles, no warnings, the empty text under every filter', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main' });
    await page.goto(server.origin);
    await openOverview(page);
    await expect(tile(page, '项目').locator('strong')).toHaveText('0');
    await expect(tile(page, '路径正常').locator('strong')).toHaveText('0');
    await expect(tile(page, '进行中会话').locator('strong')).toHaveText('0');
    await expect(view(page).locator('.ov-total--warn')).toHaveCount(0);
    for (const label of ['全部', '活跃', '有进行中会话', '目录缺失']) {
      await chip(page, label).click();
      await expect(chip(page, label)).toHaveAttribute('aria-pressed', 'true');
      await expect(view(page).getByText('还没有注册项目。到「工作空间」添加一个真实目录开始。')).toBeVisible();
    }
  });

  test('sessions, missing folders and a failed refresh', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', folders: { '/srv/live': [], '/srv/gone': [] } });
    await page.goto(server.origin);
    await page.evaluate(async () => {
      const h = window.__MIRL_HOST__!;
      const w = (await h.invoke('workspace_create', { name: 'W', description: '' })) as { id: string };
      const live = (await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/live' })) as { project: { id: string } };
      await h.invoke('workspace_add_project', { workspaceId: w.id, path: '/srv/gone' });
      const profile = { description: '', project_type: '', lifecycle_status: '', tech_stack: [], current_milestone: 'v1', progress_summary: '', blockers: '', next_action: '写文档', updated_at: 0 };
      await h.invoke('project_profile_set', { projectId: live.project.id, profile });
      await h.invoke('session_begin', { projectId: live.project.id, goal: '接入 watcher' });
    });
    await host.removeFolder('/srv/gone');
    await openOverview(page);
    const live = view(page).locator('.ov-card', { hasText: 'live' });
    const gone = view(page).locator('.ov-card', { hasText: 'gone' });
    await expect(live.locator('dd').nth(1)).toHaveText('接入 watcher');
    await expect(live.getByText('会话进行中')).toBeVisible();
    await expect(live.getByText('active', { exact: true })).toBeVisible();
    await expect(gone.locator('dd').nth(0)).toHaveText('—');
    await expect(gone.locator('dd').nth(1)).toHaveText('—');
    await expect(gone).toHaveClass(/ov-card--missing/);
    await expect(tile(page, '项目').locator('strong')).toHaveText('2');
    await expect(tile(page, '路径正常').locator('strong')).toHaveText('1');
    await expect(tile(page, '目录缺失').locator('strong')).toHaveText('1');
    await expect(tile(page, '目录缺失')).toHaveClass(/ov-total--warn/);
    await expect(tile(page, '进行中会话').locator('strong')).toHaveText('1');

    await chip(page, '活跃').click();
    await expect(view(page).locator('.ov-card')).toHaveCount(1);
    await expect(live).toBeVisible();
    await chip(page, '目录缺失').click();
    await expect(view(page).locator('.ov-card')).toHaveCount(1);
    await expect(gone).toBeVisible();
    await chip(page, '全部').click();

    await host.failNext('overview_summary', '工作空间注册表不可用：无法确定用户主目录');
    await view(page).getByRole('button', { name: '刷新' }).click();
    await expect(view(page).getByRole('alert')).toHaveText('工作空间注册表不可用：无法确定用户主目录');
    await expect(view(page).locator('.ov-card')).toHaveCount(2);
    const order = await view(page).evaluate((el) => {
      const alert = el.querySelector('[role="alert"]')!;
      const cards = el.querySelector('.ov-cards')!;
      return cards.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING;
    });
    expect(order).toBeTruthy();
  });
});
