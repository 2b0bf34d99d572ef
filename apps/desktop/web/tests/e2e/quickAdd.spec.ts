import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost } from './fakeHost';

// The quick add writes where the bar says, into a column on screen, or says
// why it cannot; a project with one task file needs no choosing.

const barSource = (page: Page) => page.getByLabel('新增到来源', { exact: true });
const barColumn = (page: Page) => page.getByLabel('新增到列', { exact: true });
const field = (page: Page) => page.getByTestId('quick-add-body');
const adds = async (host: FakeHost) =>
  (await host.calls()).filter((c) => c.command === 'project_mutate' && (c.args?.intent as { type?: string })?.type === 'add_task');

/** The box of an element once it has stopped moving (screens slide in as they appear). */
async function settledBox(page: Page, selector: string) {
  let last = '';
  await expect
    .poll(async () => {
      const now = JSON.stringify(await page.locator(selector).boundingBox());
      const same = now === last;
      last = now;
      return same;
    })
    .toBe(true);
  return JSON.parse(last) as unknown;
}

async function openMulti(page: Page, server: { origin: string }) {
  await page.setViewportSize({ width: 1280, height: 800 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-05-10' });
  await page.goto(server.origin);
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('goal-view')).toBeVisible();
  return host;
}

test.describe('quick add', () => {
  test('a source picked under task sources becomes the one the bar adds to, into its shown column', async ({ page, server }) => {
    const host = await openMulti(page, server);
    await barSource(page).selectOption('MIRL.md');
    await page.getByLabel('任务来源', { exact: true }).selectOption('backend/MIRL.md');
    await expect(page.locator('article[data-task-id]', { hasText: '给项目服务加健康检查' })).toBeVisible();
    await expect(barSource(page)).toHaveValue('backend/MIRL.md');
    await expect(barColumn(page).locator('option')).not.toHaveText(['无列']);
    await field(page).fill('后端的新任务');
    await page.keyboard.press('Enter');
    await expect(field(page)).toHaveValue('');
    await expect(page.locator('article[data-task-id]', { hasText: '后端的新任务' })).toBeVisible();
    const [add] = await adds(host);
    expect(add!.args!.sourcePath).toBe('backend/MIRL.md');
    expect((add!.args!.intent as { column?: string }).column).toBeTruthy();
  });

  test('a target whose columns are not on the board is refused where Enter was pressed', async ({ page, server }) => {
    const host = await openMulti(page, server);
    await barSource(page).selectOption('MIRL.md');
    // An unmanaged file shows its preview: no column of MIRL.md is on screen.
    await page.getByLabel('任务来源', { exact: true }).selectOption('notes/checklist.md');
    await expect(page.getByTestId('source-preview')).toBeVisible();
    await expect(page.getByTestId('read-only-notice')).toHaveCount(0);
    await expect(barColumn(page)).toHaveValue('');
    const before = await settledBox(page, '.workspace__content');
    await field(page).fill('看不见的任务');
    await page.keyboard.press('Enter');
    const refusal = page.getByTestId('quick-add-refusal');
    await expect(refusal).toHaveText('「MIRL.md」的列不在当前看板上：请在「任务来源」选择它，或换一个来源文件。');
    await expect(refusal).toBeInViewport();
    // Floats over the content rather than pushing it down.
    expect(await page.locator('.workspace__content').boundingBox()).toEqual(before);
    await expect(field(page)).toHaveValue('看不见的任务');
    expect(await adds(host)).toHaveLength(0);
    await expect(page.getByRole('button', { name: '添加' })).toHaveAttribute('title', /不在当前看板上/);
  });

  test('with no source chosen, Enter says to choose one', async ({ page, server }) => {
    const host = await openMulti(page, server);
    await expect(barSource(page)).toHaveValue('');
    await field(page).fill('还没有来源');
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('quick-add-refusal')).toHaveText('请先在「新增到来源」选择来源文件。');
    await barSource(page).selectOption('MIRL.md');
    await expect(page.getByTestId('quick-add-refusal')).toHaveCount(0);
    expect(await adds(host)).toHaveLength(0);
  });

  test('an add the program refuses says why under the bar, until the next write', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await installFakeHost(page, { label: 'main', scenario: 'fresh' });
    await page.goto(server.origin);
    await expect(barSource(page)).toHaveValue('MIRL.md');
    // What the real command answers once another program removed the lane.
    const gone = 'column not found: todo';
    await host.failNext('project_mutate', gone);
    await field(page).fill('第一项');
    await page.keyboard.press('Enter');
    const refusal = page.getByTestId('quick-add-refusal');
    await expect(refusal).toHaveRole('status');
    await expect(refusal).toContainText('操作没有完成');
    await expect(refusal).toContainText(gone);
    await expect(refusal).toBeInViewport();
    await expect(field(page)).toHaveValue('第一项');
    await expect(page.locator('article[data-task-id]', { hasText: '第一项' })).toHaveCount(0);

    await page.keyboard.press('Enter');
    await expect(page.locator('article[data-task-id]', { hasText: '第一项' })).toBeVisible();
    await expect(refusal).toHaveCount(0);
    await expect.poll(async () => (await adds(host)).length).toBe(2);
  });

  test('with one managed task file, it is the source of the bar and of the review screen', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await installFakeHost(page, { label: 'main', scenario: 'fresh' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-empty')).toBeVisible();
    await expect(barSource(page)).toHaveValue('MIRL.md');
    await field(page).fill('第一项');
    await expect(page.getByRole('button', { name: '添加' })).toBeEnabled();
    await page.keyboard.press('Enter');
    await expect(page.locator('article[data-task-id]', { hasText: '第一项' })).toBeVisible();
    // The write leaves once the frame that draws the card is drawn.
    await expect.poll(async () => (await adds(host))[0]?.args?.sourcePath).toBe('MIRL.md');

    await page.locator('aside.sidebar').getByRole('button', { name: '扫描与历史' }).click();
    await expect(page.getByRole('region', { name: '扫描全仓' })).toBeVisible();
    await expect(page.getByText('扫描、历史与对齐提示词依赖单个来源')).toHaveCount(0);
    await page.getByRole('button', { name: '刷新历史' }).click();
    await expect(page.locator('.review-history__list li')).not.toHaveCount(0);
    const history = (await host.calls()).find((c) => c.command === 'history_list');
    expect(history!.args!.sourcePath).toBe('MIRL.md');
  });
});

test.describe('the task file of an open project', () => {
  test('the empty state of a folder without a task file creates it on request', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await installFakeHost(page, { label: 'main', scenario: 'bare' });
    await page.goto(server.origin);
    const empty = page.getByTestId('goal-empty');
    await expect(empty).toContainText('项目目录已打开');
    expect((await host.calls()).some((c) => c.command === 'create_mirl_md')).toBe(false);
    await empty.getByRole('button', { name: '在此项目创建 MIRL.md' }).click();
    await expect(empty).toContainText('文件已读取，其中没有复选框');
    const create = (await host.calls()).find((c) => c.command === 'create_mirl_md');
    expect(create!.args).toEqual({ dir: '/home/demo/mirl-bare' });
    await expect(barSource(page)).toHaveValue('MIRL.md');
  });

  test('the review screen of a folder without a task file offers the same create', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await installFakeHost(page, { label: 'main', scenario: 'bare' });
    await page.goto(server.origin);
    await page.getByTestId('goal-empty').getByRole('button', { name: '扫描这个仓库' }).click();
    await page.getByRole('button', { name: '在此项目创建 MIRL.md' }).click();
    await expect(page.getByRole('region', { name: '扫描全仓' })).toBeVisible();
    expect((await host.calls()).filter((c) => c.command === 'create_mirl_md')).toHaveLength(1);
  });
});
