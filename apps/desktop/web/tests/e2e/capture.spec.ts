import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost, type FakeHostConfig } from './fakeHost';
import { recordNativeDialogs } from './support/nativeDialogs';

/** The shell opened on capture triage: the Inbox has no way there yet. */
async function openTriage(page: Page, origin: string) {
  await page.goto(`${origin}/__harness.html`);
  await page.waitForFunction(() => (window as unknown as { __mirl?: unknown }).__mirl !== undefined);
  await page.evaluate(() => (window as unknown as { __mirl: { mountShell: (v: string) => Promise<void> } }).__mirl.mountShell('capture'));
  await expect(page.getByTestId('capture-view')).toBeVisible();
}

async function triageHost(page: Page, origin: string, config: Partial<FakeHostConfig> = {}) {
  await page.setViewportSize({ width: 1280, height: 900 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10', ...config });
  await openTriage(page, origin);
  return host;
}

const commandCalls = async (host: FakeHost, command: string) => (await host.calls()).filter((c) => c.command === command);
const row = (page: Page, text: string) => page.getByTestId('capture-item').filter({ hasText: text });
const selectSource = (page: Page, path: string) => page.getByLabel('任务来源', { exact: true }).selectOption(path);
const NOTICE = '分拣依赖单个可写来源，请先在「任务来源」选择已管理文件。个人随记仍可记录。';

test.describe('capture triage in the fake host', () => {
  test('sorts a note into the first open column of the selected source', async ({ page, server }) => {
    const host = await triageHost(page, server.origin);
    await expect(page.getByTestId('capture-ledger-target')).toHaveText('TRIAGE → 3 COLUMNS');
    await expect(page.locator('.view-heading__meta')).toContainText('2 条 Capture');
    await expect(page.locator('.view-heading__meta')).toContainText('个人收件箱');
    await selectSource(page, 'MIRL.md');
    await expect(page.getByText(NOTICE)).toHaveCount(0);
    const note = row(page, '看板上的截止日期要更醒目');
    await expect(note.getByRole('button', { name: '选择目标列' })).toHaveText('Todo');
    await note.getByRole('button', { name: '分拣为任务' }).click();
    await expect(note).toHaveCount(0);
    await expect(page.locator('.view-heading__meta')).toContainText('1 条 Capture');
    expect((await commandCalls(host, 'capture_triage')).map((c) => c.args)).toEqual([
      { id: 'cap-2', column: 'todo', sourcePath: 'MIRL.md', projectPath: '/home/demo/mirl-demo' },
    ]);
  });

  // Whether notes can be sorted with all sources shown depends on how many files are managed.
  for (const { scenario, managed } of [
    { scenario: 'basic', managed: ['MIRL.md'] },
    { scenario: 'multi', managed: ['MIRL.md', 'notes/inbox.md'] },
  ] as const) {
    test(`with all sources shown and ${managed.length} managed file(s), triage ${managed.length === 1 ? 'writes to it' : 'waits for a choice'}`, async ({ page, server }) => {
      const host = await triageHost(page, server.origin, { scenario });
      if (scenario === 'multi') {
        const enrol = page.getByRole('dialog', { name: '录入任务来源' });
        await expect(enrol).toBeVisible();
        await page.keyboard.press('Escape');
        await expect(enrol).toHaveCount(0);
      }
      await expect(page.getByLabel('任务来源', { exact: true })).toHaveValue('');
      const triage = page.getByTestId('capture-item').first().getByRole('button', { name: '分拣为任务' });
      if (managed.length > 1) {
        await expect(page.getByText(NOTICE)).toBeVisible();
        await expect(triage).toBeDisabled();
        await expect(page.getByTestId('capture-item').first().getByRole('button', { name: '选择目标列' })).toBeDisabled();
        return;
      }
      await expect(page.getByText(NOTICE)).toHaveCount(0);
      const note = row(page, '看板上的截止日期要更醒目');
      await expect(note.getByRole('button', { name: '选择目标列' })).toHaveText('Todo');
      await note.getByRole('button', { name: '分拣为任务' }).click();
      await expect(note).toHaveCount(0);
      expect((await commandCalls(host, 'capture_triage')).map((c) => c.args)).toEqual([
        { id: 'cap-2', column: 'todo', sourcePath: managed[0], projectPath: '/home/demo/mirl-demo' },
      ]);
      await expect(page.getByRole('alert')).toHaveCount(0);
    });
  }

  test('the picker starts on the first column that is not done, and the choice is sent', async ({ page, server }) => {
    const host = await triageHost(page, server.origin);
    // The same project with Done listed first.
    await page.evaluate(async () => {
      const host = window.__MIRL_HOST__!;
      const snapshot = (await host.invoke('project_snapshot', { sourcePath: 'MIRL.md' })) as { columns: Array<{ done: boolean }> };
      snapshot.columns.sort((a, b) => Number(b.done) - Number(a.done));
      window.__MIRL_FAKE__!.setResult('project_snapshot', snapshot);
    });
    await selectSource(page, 'MIRL.md');
    const note = row(page, 'Try the quadrant view');
    const picker = note.getByRole('button', { name: '选择目标列' });
    await expect(picker).toHaveText('Todo');
    await picker.click();
    await page.getByRole('listbox').getByRole('option', { name: 'Doing' }).click();
    await expect(picker).toHaveText('Doing');
    await note.getByRole('button', { name: '分拣为任务' }).click();
    await expect.poll(async () => (await commandCalls(host, 'capture_triage')).map((c) => c.args?.column)).toEqual(['doing']);
  });

  test('a task written without marking the note leaves the row with only deletion', async ({ page, server }) => {
    const host = await triageHost(page, server.origin);
    await selectSource(page, 'MIRL.md');
    const captures = await page.evaluate(() => window.__MIRL_HOST__!.invoke('capture_list'));
    await host.setResult('capture_triage', {
      result: { status: 'task_created_capture_retained', task_id: 'k3m9qa7', message: '随记标记失败：database is locked' },
      snapshot: { status: 'unavailable', message: '快照读取失败' },
      captures: { status: 'available', value: captures },
    });
    const note = row(page, '看板上的截止日期要更醒目');
    await note.getByRole('button', { name: '分拣为任务' }).click();
    const block = note.locator('.partial-success');
    await expect(block).toContainText('任务已创建，随记仍保留');
    await expect(block).toContainText('Project Task k3m9qa 已经写入。请只删除这条 Capture，不要再次分拣。');
    await expect(block).toContainText('随记标记失败：database is locked');
    await expect(note).toHaveClass(/capture-item--partial/);
    await expect(note.getByRole('button', { name: '分拣为任务' })).toHaveCount(0);
    await expect(note.getByRole('button', { name: '选择目标列' })).toHaveCount(0);
    await expect(note.getByRole('button', { name: /^删除 Capture：/ })).toBeEnabled();
  });

  test('a completed triage whose list could not be read drops the note and warns', async ({ page, server }) => {
    const host = await triageHost(page, server.origin);
    await selectSource(page, 'MIRL.md');
    await host.setResult('capture_triage', {
      result: { status: 'completed', task_id: 'k3m9qa7', message: null },
      snapshot: { status: 'unavailable', message: '快照读取失败' },
      captures: { status: 'unavailable', message: '随记列表读取失败' },
    });
    await row(page, 'Try the quadrant view').getByRole('button', { name: '分拣为任务' }).click();
    await expect(row(page, 'Try the quadrant view')).toHaveCount(0);
    await expect(row(page, '截止日期')).toHaveCount(1);
    const banner = page.getByText('任务已创建，列表刷新未完成');
    await expect(banner).toBeVisible();
    await expect(page.locator('body')).toContainText('随记列表读取失败');
  });

  test('deleting asks first in the interface’s own dialog, by keyboard; declining sends nothing', async ({ page, server }) => {
    const native = recordNativeDialogs(page);
    const host = await triageHost(page, server.origin);
    const remove = row(page, '截止日期').getByRole('button', { name: '删除 Capture：看板上的截止日期要更醒目' });
    await remove.click();
    const ask = page.getByRole('alertdialog', { name: '删除这条随记？删除后不可恢复。' });
    await expect(ask).toBeVisible();
    await expect(ask.getByRole('button', { name: '删除' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(ask).toHaveCount(0);
    await expect(remove).toBeFocused();
    await expect(row(page, '截止日期')).toHaveCount(1);
    expect(await commandCalls(host, 'capture_delete')).toEqual([]);

    await remove.press('Enter');
    await expect(ask).toBeVisible();
    await page.keyboard.press('Enter');
    await expect(row(page, '截止日期')).toHaveCount(0);
    expect((await commandCalls(host, 'capture_delete')).map((c) => c.args)).toEqual([{ id: 'cap-2' }]);
    expect(native).toEqual([]);
  });

  test('without a project nothing can be sorted', async ({ page, server }) => {
    await triageHost(page, server.origin, { scenario: 'no-project' });
    await expect(page.getByTestId('capture-ledger-target')).toHaveText('TRIAGE PAUSED / NO PROJECT');
    await expect(page.getByTestId('capture-item')).toHaveCount(2);
    for (const picker of await page.getByRole('button', { name: '选择目标列' }).all()) await expect(picker).toBeDisabled();
    for (const button of await page.getByRole('button', { name: '分拣为任务' }).all()) await expect(button).toBeDisabled();
  });

  test('an unmanaged source pauses sorting; notes are still added and deleted', async ({ page, server }) => {
    const host = await triageHost(page, server.origin, { scenario: 'multi' });
    const enrol = page.getByRole('dialog', { name: '录入任务来源' });
    await expect(enrol).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(enrol).toHaveCount(0);
    await selectSource(page, 'notes/checklist.md');
    await expect(page.getByTestId('capture-view')).toBeVisible();
    await expect(page.getByText(NOTICE)).toBeVisible();
    for (const picker of await page.getByRole('button', { name: '选择目标列' }).all()) await expect(picker).toBeDisabled();
    for (const button of await page.getByRole('button', { name: '分拣为任务' }).all()) await expect(button).toBeDisabled();

    const field = page.getByLabel('记下一件还没想清楚的事');
    await field.fill('  想一想离线模式 ');
    await field.press('Control+Enter');
    await expect(row(page, '想一想离线模式')).toHaveCount(1);
    await expect(field).toHaveValue('');
    expect((await commandCalls(host, 'capture_append')).map((c) => c.args)).toEqual([{ text: '  想一想离线模式 ' }]);
    await row(page, '想一想离线模式').getByRole('button', { name: /^删除 Capture：/ }).click();
    await page.getByRole('alertdialog', { name: '删除这条随记？删除后不可恢复。' }).getByRole('button', { name: '删除' }).click();
    await expect(row(page, '想一想离线模式')).toHaveCount(0);
  });

  test('while a source loads the screen is read-only', async ({ page, server }) => {
    const host = await triageHost(page, server.origin);
    await host.holdNext('project_snapshot');
    await selectSource(page, 'MIRL.md');
    const field = page.getByLabel('记下一件还没想清楚的事');
    await expect(field).toBeDisabled();
    await expect(field).toHaveAttribute('placeholder', '只读模式下不能新增随记');
    await expect(page.locator('form.inline-capture').getByRole('button', { name: '只读' })).toBeDisabled();
    for (const button of await page.getByRole('button', { name: /^删除 Capture：/ }).all()) await expect(button).toBeDisabled();
    await host.release('project_snapshot');
    await expect(field).toBeEnabled();
    await expect(field).toHaveAttribute('placeholder', '先记原话，稍后再分拣……');
  });

  test('an empty list says so; a failed append keeps the text', async ({ page, server }) => {
    const host = await triageHost(page, server.origin, { results: { capture_list: [] } });
    await expect(page.getByRole('heading', { name: '随记已经清空' })).toBeVisible();
    await expect(page.getByText('没有等待分拣的 Capture。新的想法会从全局速记窗口汇入这里。')).toBeVisible();
    await host.failNext('capture_append', '随记内容过大');
    const field = page.getByLabel('记下一件还没想清楚的事');
    await field.fill('留着这句话');
    await page.getByRole('button', { name: '存入随记' }).click();
    await expect(page.locator('body')).toContainText('随记内容过大');
    await expect(field).toHaveValue('留着这句话');
  });
});

test.describe('the capture sheet on demonstration data', () => {
  test('a save shows the saved notice, keeps the sheet visible and empty, and sends no request', async ({ page, server }) => {
    server.script(() => ({ json: { ok: true } }));
    await page.goto(`${server.origin}/?window=capture`);
    const area = page.getByLabel('现在想到什么？');
    await expect(area).toBeFocused();
    await area.fill('buy milk');
    await expect(page.getByTestId('capture-count')).toHaveText('8 / 65,536 bytes');
    await page.keyboard.press('Control+Enter');
    const saved = page.getByRole('status');
    await expect(saved).toHaveText('已存入随记。');
    await expect(page.getByTestId('capture-window')).toBeVisible();
    await expect(area).toHaveValue('');
    await area.press('x');
    await expect(saved).toHaveCount(0);
    expect(server.apiLog).toEqual([]);
  });
});

test.describe('the capture sheet in the fake host', () => {
  test('saves once, hides, and ignores the blur of its hiding', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'capture' });
    await page.goto(server.origin);
    const area = page.getByLabel('现在想到什么？');
    await area.fill('buy milk');
    await host.holdNext('capture_append');
    await page.keyboard.press('Control+Enter');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await expect.poll(() => host.heldCount('capture_append')).toBe(1);
    await host.release('capture_append');
    await expect(area).toHaveValue('');
    await expect.poll(async () => (await host.calls()).map((c) => c.command)).toEqual(['capture_append', 'window|hide']);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(area).toBeFocused();
    await expect(page.getByRole('status')).toHaveCount(0);
    expect((await host.calls()).map((c) => c.command)).toEqual(['capture_append', 'window|hide']);
  });

  test('a refusal keeps the text and a blur sends it again', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'capture' });
    await page.goto(server.origin);
    const area = page.getByLabel('现在想到什么？');
    await area.fill('太长的一段');
    await host.failNext('capture_append', '随记内容过大');
    await page.getByRole('button', { name: '存入随记' }).click();
    await expect(page.getByRole('alert')).toHaveText('没有保存，原文仍在。随记内容过大');
    await expect(area).toHaveValue('太长的一段');
    await expect(area).toBeFocused();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await expect.poll(async () => (await host.calls()).map((c) => c.command)).toEqual(['capture_append', 'capture_append', 'window|hide']);
  });
});

test.describe('inbox migration in the settings', () => {
  const openSettings = async (page: Page) => {
    await page.getByRole('button', { name: '设置', exact: true }).first().click();
    return page.getByRole('dialog', { name: '设置' });
  };

  test('runs once while held and reports each outcome', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 900 });
    const host = await installFakeHost(page, { label: 'main' });
    await page.goto(server.origin);
    const dialog = await openSettings(page);
    await expect(dialog.getByText('把旧随记（inbox.md）并入收件箱')).toBeVisible();
    const report = dialog.getByTestId('inbox-migration-report');

    await host.holdNext('capture_migrate_inbox');
    await dialog.getByRole('button', { name: '立即迁移' }).click();
    const running = dialog.getByRole('button', { name: '迁移中…' });
    await expect(running).toBeDisabled();
    await running.click({ force: true });
    expect(await commandCalls(host, 'capture_migrate_inbox')).toEqual([{ command: 'capture_migrate_inbox' }]);
    await host.release('capture_migrate_inbox');
    await expect(report).toHaveText('没有需要迁移的随记（inbox.md 不存在或为空）');

    await host.setResult('capture_migrate_inbox', { migrated: 3, archived_to: 'C:\\Users\\a\\.mirl\\inbox.md.migrated-20250101-120000' });
    await dialog.getByRole('button', { name: '立即迁移' }).click();
    await expect(report).toHaveText('已迁移 3 条随记到收件箱，原文件改名 inbox.md.migrated-20250101-120000');

    await host.failNext('capture_migrate_inbox', '阅读库不可用：无法确定用户主目录');
    await dialog.getByRole('button', { name: '立即迁移' }).click();
    await expect(report).toHaveText('迁移失败：阅读库不可用：无法确定用户主目录');
    expect(await commandCalls(host, 'capture_migrate_inbox')).toHaveLength(3);
  });

  test('outside the desktop host the row is absent', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(server.origin);
    const dialog = await openSettings(page);
    await expect(dialog.getByRole('heading', { name: '布局密度' })).toBeVisible();
    await expect(dialog.getByText('随记迁移')).toHaveCount(0);
    await expect(dialog.getByRole('button', { name: '立即迁移' })).toHaveCount(0);
  });
});
