import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost } from './fakeHost';

// A task file that breaks is named where its tasks were, with its error and
// the way to the restore points that mend it.

const ERROR = 'git conflict marker found on line 23; file is read-only';

async function open(page: Page, origin: string, width: number) {
  await page.setViewportSize({ width, height: 800 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-05-10', seedHistory: true });
  await page.goto(origin);
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('goal-view')).toBeVisible();
  return host;
}

test.describe('a task file that cannot be read', () => {
  for (const width of [1280, 700]) {
    test(`${width} px: the board names it with its error, and its history is one press away`, async ({ page, server }) => {
      const host = await open(page, server.origin, width);
      await host.externalBreak('MIRL.md', ERROR);
      const notice = page.getByTestId('broken-sources');
      await expect(notice.locator('li', { hasText: 'MIRL.md' }).first()).toContainText(ERROR);
      await expect(notice).toBeInViewport();
      // The other sources' tasks stay on the board below it.
      await expect(page.locator('article[data-task-id]', { hasText: '给项目服务加健康检查' })).toBeVisible();
      if (width > 720) await expect(page.locator('aside.sidebar')).toContainText('需要处理');

      await notice.locator('li', { hasText: ERROR }).getByRole('button', { name: '历史与恢复' }).click();
      const review = page.getByTestId('review-view');
      await expect(review.getByTestId('review-broken')).toContainText(`MIRL.md 无法读取：${ERROR}`);
      const entries = review.locator('.review-history__list li');
      await expect(entries.locator('.review-tag')).toHaveText(['v3', 'v2', 'v1']);
      expect((await host.calls()).filter((c) => c.command === 'history_list').at(-1)!.args).toEqual({ sourcePath: 'MIRL.md' });
      await expect(review.getByRole('button', { name: '预览导入' })).toBeDisabled();
      await entries.filter({ hasText: 'v2' }).getByRole('button', { name: /预览恢复/ }).click();
      await expect(review.getByRole('heading', { name: '恢复到 v2' })).toBeVisible();
    });
  }

  test('its source preview leads to its history too', async ({ page, server }) => {
    const host = await open(page, server.origin, 1280);
    await host.externalBreak('MIRL.md', ERROR);
    await page.getByLabel('任务来源', { exact: true }).selectOption('MIRL.md');
    const preview = page.getByTestId('source-preview');
    await expect(preview).toContainText(ERROR);
    await preview.getByRole('button', { name: '历史与恢复' }).click();
    await expect(page.getByTestId('review-broken')).toBeVisible();
    await expect(page.locator('.review-history__list li')).toHaveCount(3);
  });
});
