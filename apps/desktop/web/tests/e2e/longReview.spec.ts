import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

// The review screen at the sizes a large project brings: a long diff, a long scan.
test.describe.configure({ timeout: 90_000 });

const review = (page: Page) => page.getByTestId('review-view');

async function openReview(page: Page, origin: string): Promise<FakeHost> {
  await page.setViewportSize({ width: 1280, height: 800 });
  const host = await installFakeHost(page, { label: 'main', seedHistory: true });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  await page.locator('aside.sidebar').getByRole('button', { name: '扫描与历史' }).click();
  await page.getByLabel('任务来源', { exact: true }).selectOption('MIRL.md');
  await expect(review(page)).toBeVisible();
  return host;
}

// The answer of history_preview for a file of `lines` lines with one replaced line in every 40
// (the shape the command gives: the stored version on the left, the current text on the right).
function longPreview(lines: number) {
  const hunks: Array<{ kind: string; text: string; left_line: number | null; right_line: number | null }> = [];
  let left = 1;
  let right = 1;
  const stored: string[] = [];
  for (let i = 0; i < lines; i++) {
    const text = `- [ ] 第 ${i} 项：整理 \`part-${i}\` <!--t:${i.toString(36).padStart(6, '0')}-->`;
    if (i % 40 === 20) {
      hunks.push({ kind: 'removed', text, left_line: left++, right_line: null });
      hunks.push({ kind: 'added', text: text.replace('[ ]', '[x]'), left_line: null, right_line: right++ });
    } else {
      hunks.push({ kind: 'context', text, left_line: left++, right_line: right++ });
    }
    stored.push(text);
  }
  const changed = Math.ceil((lines - 20) / 40);
  return { proposed: `${stored.join('\n')}\n`, base_hash: 'fnv1a:0000000000000000', diff: { hunks, added: changed, removed: changed } };
}

test('a long restore preview: its buttons and summary in view, rows drawn as they are scrolled to', async ({ page, server }) => {
  const host = await openReview(page, server.origin);
  await review(page).getByRole('button', { name: '刷新历史' }).click();
  await host.setResult('history_preview', longPreview(20_000));
  await review(page).locator('.review-history__list li').first().getByRole('button', { name: '预览恢复' }).click();
  await expect(review(page).getByRole('heading', { name: /^恢复到 v/ })).toBeVisible();
  await expect(review(page).getByRole('button', { name: '取消' })).toBeInViewport();
  await expect(review(page).getByRole('button', { name: '确认并写入' })).toBeInViewport();
  await expect(review(page).locator('.diff-summary')).toBeInViewport();

  const table = review(page).getByRole('table', { name: '左右对比' });
  const total = Number(await table.getAttribute('aria-rowcount'));
  expect(total).toBeGreaterThan(3000);
  expect(await table.locator('[role="row"]').count()).toBeLessThan(total / 4);
  const body = table.locator('.diff-body');
  await body.focus();
  await page.keyboard.press('End');
  await expect(table.locator(`[aria-rowindex="${total}"]`)).toBeInViewport();
  await expect(review(page).getByRole('button', { name: '确认并写入' })).toBeInViewport();
});

test('a scan says that it works and for how long until its answer', async ({ page, server }) => {
  const host = await openReview(page, server.origin);
  await host.holdNext('scan_repository');
  await review(page).getByRole('button', { name: '扫描', exact: true }).click();
  const progress = page.getByTestId('scan-progress');
  await expect(progress).toBeVisible();
  await expect(progress.getByRole('status')).toHaveText(/^正在扫描仓库，已用 \d+ 秒$/);
  await expect(progress.getByRole('status')).toHaveText(/已用 [1-9]\d* 秒/, { timeout: 20_000 });
  await host.release('scan_repository');
  await expect(page.getByTestId('scan-summary')).toBeVisible();
  await expect(progress).toHaveCount(0);
});
