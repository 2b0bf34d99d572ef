import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost } from './fakeHost';

// The Goal board in the default window: nothing of it below the window, each
// region's body scrolling on its own, and a card brought into view by
// scrolling its region only.

const sid = (id: string) => JSON.stringify(['MIRL.md', id]);
const region = (page: Page, name: string) => page.locator(`[data-region="${name}"]`);
const content = (page: Page) => page.locator('.workspace__content');

async function board(page: Page, origin: string, scheme: 'light' | 'dark', extra = 12): Promise<FakeHost> {
  await page.emulateMedia({ colorScheme: scheme });
  await page.setViewportSize({ width: 1180, height: 780 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  for (let i = 1; i <= extra; i++) await host.externalEdit(null, `外部任务 ${i}`);
  await expect(region(page, 'todo').locator('article[data-task-id]').filter({ hasText: `外部任务 ${extra}` })).toHaveCount(extra > 0 ? 1 : 0);
  // Screens slide in as they appear: measured once nothing finite still runs.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );
  return host;
}

/** How far each part reaches below the work area's visible bottom (0 when inside). */
const overhang = (page: Page) =>
  page.evaluate(() => {
    const area = document.querySelector('.workspace__content')!;
    const bottom = area.getBoundingClientRect().bottom;
    const parts: Record<string, number> = { content: area.scrollHeight - area.clientHeight };
    for (const el of document.querySelectorAll<HTMLElement>('[data-region]')) {
      parts[el.dataset.region!] = Math.max(0, Math.round(el.getBoundingClientRect().bottom - bottom));
    }
    return parts;
  });

for (const scheme of ['light', 'dark'] as const) {
  test(`${scheme}: at 1180×780 the board fits, open or with Todo collapsed, and Todo scrolls by itself`, async ({ page, server }) => {
    await board(page, server.origin, scheme);
    expect(await overhang(page)).toEqual({ content: 0, focus: 0, todo: 0, done: 0 });
    const todoBody = region(page, 'todo').locator('.goal-region__body');
    expect(await todoBody.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    await todoBody.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    expect(await content(page).evaluate((el) => el.scrollTop)).toBe(0);

    await region(page, 'todo').getByRole('button', { name: /^收起/ }).click();
    await expect(region(page, 'todo')).toHaveClass(/is-collapsed/);
    expect(await overhang(page)).toEqual({ content: 0, focus: 0, todo: 0, done: 0 });
    await expect(region(page, 'todo').getByRole('button', { name: /^展开/ })).toBeInViewport({ ratio: 1 });
  });
}

test('a card moved to the top of a scrolled Todo is shown by scrolling Todo only, the source bar staying in view', async ({ page, server }) => {
  await board(page, server.origin, 'light');
  const todoBody = region(page, 'todo').locator('.goal-region__body');
  await todoBody.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  const bar = page.locator('.source-controls');
  const barBefore = (await bar.boundingBox())!;
  await page.locator(`article[data-task-id='${sid('a1s2d3')}']`).dragTo(region(page, 'todo'));
  const moved = page.locator(`article[data-task-id='${sid('a1s2d3')}']`);
  await expect(moved).toBeFocused();
  await expect(region(page, 'todo').locator(`article[data-task-id='${sid('a1s2d3')}']`)).toHaveCount(1);
  await expect(moved).toBeInViewport({ ratio: 1 });
  expect(await content(page).evaluate((el) => el.scrollTop)).toBe(0);
  expect((await bar.boundingBox())!.y).toBe(barBefore.y);
});

test('a quick add that lands below the scrolled part of Todo is brought into view and marked', async ({ page, server }) => {
  await board(page, server.origin, 'light');
  const todoBody = region(page, 'todo').locator('.goal-region__body');
  await todoBody.evaluate((el) => el.scrollTo(0, 0));
  await page.keyboard.press('Control+k');
  const field = page.getByTestId('quick-add-body');
  await expect(field).toBeFocused();
  await field.fill('快速新增的任务');
  await field.press('Enter');
  const added = region(page, 'todo').locator('article[data-task-id]').filter({ hasText: '快速新增的任务' });
  await expect(added).toHaveClass(/is-arrived/);
  await expect(added).toBeInViewport({ ratio: 1 });
  expect(await todoBody.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  expect(await content(page).evaluate((el) => el.scrollTop)).toBe(0);
  // The bar keeps the focus for the next add.
  await expect(field).toBeFocused();
});

test('a quick add is drawn in view before the program answers, and stays there under the id the answer gives it', async ({ page, server }) => {
  const host = await board(page, server.origin, 'light');
  const todoBody = region(page, 'todo').locator('.goal-region__body');
  await todoBody.evaluate((el) => el.scrollTo(0, 0));
  await host.holdNext('project_mutate');
  const field = page.getByTestId('quick-add-body');
  await field.fill('先画出来的任务');
  await field.press('Enter');
  const added = region(page, 'todo').locator('article[data-task-id]').filter({ hasText: '先画出来的任务' });
  await expect(added).toBeInViewport({ ratio: 1 });
  await expect(added).toHaveClass(/is-arrived/);
  expect(await host.heldCount('project_mutate')).toBe(1);
  const drawnAs = await added.getAttribute('data-task-id');
  await host.release('project_mutate');
  await expect(added).not.toHaveAttribute('data-task-id', drawnAs!);
  await expect(added).toHaveCount(1);
  await expect(added).toBeInViewport({ ratio: 1 });
  expect(await todoBody.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
});
