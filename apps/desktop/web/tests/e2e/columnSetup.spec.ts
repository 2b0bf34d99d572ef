import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

const INBOX = 'notes/inbox.md';
const sid = (path: string, id: string) => JSON.stringify([path, id]);
const card = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(INBOX, id)}']`);
const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

async function open(page: Page, origin: string, host?: Parameters<typeof installFakeHost>[1]) {
  const fake = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-05-10', ...host });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  // The first visit asks which sources to enrol; dismissing it enrols them all.
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toHaveCount(0);
  return fake;
}

async function openSetup(page: Page) {
  const c = card(page, 'ib0001');
  await c.focus();
  await page.keyboard.press('Shift+F10');
  await page.getByRole('menuitem', { name: '配置任务列…' }).click();
  const dialog = page.getByRole('dialog', { name: '配置任务列' });
  await expect(dialog).toBeVisible();
  return dialog;
}

const applies = async (host: FakeHost) => (await host.calls()).filter((c) => c.command === 'apply_columns');

test.describe('column set-up', () => {
  test('options, headings, preview and apply; the board then shows the columns', async ({ page, server }) => {
    const host = await open(page, server.origin);
    await host.holdNext('column_setup_options');
    const dialog = await openSetup(page);
    await expect(dialog.getByRole('button', { name: '取消' })).toBeFocused();
    await expect(dialog).toContainText('正在读取二级标题…');
    await host.setResult('column_setup_options', {
      source_path: INBOX,
      base_hash: 'x',
      configured: false,
      headings: [
        { name: '想法', line: 4, selectable: true, reason: null },
        { name: '重复', line: 7, selectable: false, reason: null },
      ],
    });
    await host.release('column_setup_options');
    await expect(dialog).not.toContainText('正在读取二级标题…');

    await dialog.getByText('使用现有标题').click();
    await expect(dialog.getByRole('button', { name: '预览差异' })).toBeDisabled();
    await expect(dialog).toContainText('第 7 行 · 无法唯一定位，不能选择。');
    await expect(dialog.getByLabel('使用「重复」（第 7 行）')).toBeDisabled();
    await dialog.getByLabel('使用「想法」（第 4 行）').check();
    await expect(dialog.getByRole('button', { name: '预览差异' })).toBeEnabled();

    // A digit typed in the dialog reaches no card; Tab wraps inside it.
    await page.keyboard.press('2');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    const inside = await dialog.evaluate((el) => el.contains(document.activeElement));
    expect(inside).toBe(true);
    expect((await host.calls()).filter((c) => c.command === 'project_mutate')).toEqual([]);

    await dialog.getByRole('radio', { name: /创建默认状态列/ }).check();
    await dialog.getByRole('button', { name: '预览差异' }).click();
    await expect(dialog.getByRole('heading', { name: '差异预览' })).toBeVisible();
    await expect(dialog.getByRole('list', { name: '将配置的列' })).toContainText('Doing 新建空标题 · 非完成列');
    expect(await applies(host)).toEqual([]);
    const preview = (await host.calls()).filter((c) => c.command === 'preview_columns').at(-1)!;
    await dialog.getByRole('button', { name: '确认并写入' }).click();
    await expect(dialog).toHaveCount(0);
    const sent = await applies(host);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.args).toMatchObject({ sourcePath: INBOX, selection: { mode: 'defaults' } });
    expect(typeof sent[0]!.args!.baseHash).toBe('string');
    expect(sent[0]!.args!.selection).toEqual(preview.args!.selection);
    await expect(page.locator(`.todo-lane[data-lane='${sid(INBOX, 'todo')}']`)).toBeVisible();
  });

  test('a conflict asks for a new preview; Tab wraps; Escape returns the focus to the card', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const dialog = await openSetup(page);
    await dialog.getByRole('button', { name: '预览差异' }).click();
    await expect(dialog.getByRole('heading', { name: '差异预览' })).toBeVisible();
    await host.failNext('apply_columns', CONFLICT);
    await dialog.getByRole('button', { name: '确认并写入' }).click();
    await expect(dialog.getByRole('alert')).toHaveText(`文件已变化，本次配置未写入。${CONFLICT} 请重新预览差异。`);
    await expect(dialog.getByRole('button', { name: '重新预览差异' })).toBeEnabled();

    const cancel = dialog.getByRole('button', { name: '取消' });
    await cancel.focus();
    await page.keyboard.press('Shift+Tab');
    expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Tab');
    await expect(cancel).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(card(page, 'ib0001')).toBeFocused();
  });

  test('dragging an unfiled task onto the focus region previews the start without a click', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    await card(page, 'ib0001').dragTo(page.locator('[data-region="focus"]'));
    await expect(page.getByTestId('goal-announcement')).toHaveText('请预览创建默认列并推进此任务的差异；确认前不写入。');
    const dialog = page.getByRole('dialog', { name: '创建列并推进任务' });
    await expect(dialog.getByRole('heading', { name: '差异预览' })).toBeVisible();
    const previews = (await host.calls()).filter((c) => c.command === 'preview_columns');
    expect(previews).toHaveLength(1);
    expect(previews[0]!.args!.selection).toEqual({ mode: 'defaults_and_start', task_id: 'ib0001' });
    expect(await applies(host)).toEqual([]);
    await dialog.getByRole('button', { name: '确认并写入' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await applies(host)).toHaveLength(1);
  });

  test('at 700 px the dialog fills the window less 8 px and works by keyboard', async ({ page, server }) => {
    await page.setViewportSize({ width: 700, height: 700 });
    await open(page, server.origin);
    const dialog = await openSetup(page);
    const box = (await dialog.boundingBox())!;
    expect(Math.round(box.width)).toBe(692);
    // From Cancel, Tab reaches the preview button; Enter previews; Escape closes.
    await expect(dialog.getByRole('radio', { name: /创建默认状态列/ })).toBeChecked();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: '预览差异' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(dialog.getByRole('heading', { name: '差异预览' })).toBeVisible();
    const confirm = dialog.getByRole('button', { name: '确认并写入' });
    await confirm.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await expect(confirm).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(card(page, 'ib0001')).toBeFocused();
  });
});
