import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

const CHECKLIST = 'notes/checklist.md';
const LIST = 'notes/list.md';
const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

async function open(page: Page, origin: string) {
  const host = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-05-10' });
  await page.goto(origin);
  // The first visit asks which sources to enrol; dismissing it enrols them all.
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toHaveCount(0);
  return host;
}

const selector = (page: Page) => page.getByLabel('任务来源', { exact: true });

async function select(page: Page, path: string) {
  await selector(page).selectOption(path);
  const view = page.getByRole('region', { name: '来源只读预览' });
  await expect(view).toBeVisible();
  await expect(view.getByRole('heading', { level: 2 })).toContainText(path);
  return view;
}

const callsOf = async (host: FakeHost, command: string) => (await host.calls()).filter((c) => c.command === command);

/** What the host answers for this preview; the model is deterministic, so it equals the page's answer. */
const hostPreview = (page: Page, path: string, loose: boolean) =>
  page.evaluate(
    ([sourcePath, l]) =>
      (window as unknown as { __MIRL_HOST__: { invoke(c: string, a: unknown): Promise<{ base_hash: string }> } }).__MIRL_HOST__.invoke(
        'preview_adopt',
        { sourcePath, loose: l },
      ),
    [path, loose] as const,
  );

test.describe('source preview and adoption', () => {
  test('an unmanaged checklist: raw text, adoption diff, confirm with the base hash, then managed', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await open(page, server.origin);
    const view = await select(page, CHECKLIST);
    await expect(view).toContainText('发现普通任务清单，当前只读。先查看接管 diff，确认后才加入工具管理。');
    await expect(view.getByLabel('来源原文')).toContainText('检查发布清单');
    await expect(view).not.toContainText('原文只显示前 16 KB');
    await expect(page.getByTestId('goal-view')).toHaveCount(0);

    await view.getByRole('button', { name: '预览接管差异' }).click();
    await expect(view.getByRole('heading', { name: '接管差异预览' })).toBeVisible();
    await expect(view.locator('.diff-head__label')).toHaveText([CHECKLIST, '接管后']);
    await expect(view.locator('.diff-cell--added').first()).toBeVisible();
    expect((await callsOf(host, 'preview_adopt')).map((c) => c.args)).toEqual([{ sourcePath: CHECKLIST, loose: false }]);
    expect(await callsOf(host, 'apply_adopt')).toEqual([]);

    const { base_hash } = await hostPreview(page, CHECKLIST, false);
    await view.getByRole('button', { name: '确认接管并写入' }).click();
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await expect(page.getByRole('region', { name: '来源只读预览' })).toHaveCount(0);
    const applied = await callsOf(host, 'apply_adopt');
    expect(applied).toHaveLength(1);
    expect(applied[0]!.args).toEqual({ sourcePath: CHECKLIST, baseHash: base_hash, projectPath: '/home/demo/mirl-multi', loose: false });
    await expect(selector(page)).toHaveValue(CHECKLIST);
    await expect(selector(page).locator('option:checked')).toHaveText(`${CHECKLIST} · 已管理`);
  });

  test('a conflict on confirm drops the preview and asks to read again', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const view = await select(page, CHECKLIST);
    await view.getByRole('button', { name: '预览接管差异' }).click();
    await expect(view.getByRole('heading', { name: '接管差异预览' })).toBeVisible();
    await host.failNext('apply_adopt', CONFLICT);
    await view.getByRole('button', { name: '确认接管并写入' }).click();
    await expect(view.getByRole('alert')).toHaveText(`接管未完成，文件未按此预览写入。${CONFLICT} 请重新读取并预览。`);
    await expect(view.getByRole('heading', { name: '接管差异预览' })).toHaveCount(0);
    await expect(view.getByRole('button', { name: '预览接管差异' })).toBeEnabled();
    await expect(selector(page).locator('option:checked')).toHaveText(`${CHECKLIST} · 未接管`);
  });

  test('a held preview shows its progress; nothing is written before the confirm', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const view = await select(page, CHECKLIST);
    await host.holdNext('preview_adopt');
    await view.getByRole('button', { name: '预览接管差异' }).click();
    await expect(view.getByRole('button', { name: '生成预览…' })).toBeDisabled();
    await host.release('preview_adopt');
    await expect(view.getByRole('heading', { name: '接管差异预览' })).toBeVisible();
    await view.getByRole('button', { name: '取消接管' }).click();
    await expect(view.getByLabel('来源原文')).toBeVisible();
    expect(await callsOf(host, 'apply_adopt')).toEqual([]);
  });

  test('a source that failed to read shows its error and raw text and offers no action', async ({ page, server }) => {
    await open(page, server.origin);
    const view = await select(page, 'broken.md');
    await expect(view.getByRole('alert')).toHaveText('git conflict marker found on line 4; file is read-only');
    await expect(view).toContainText('此来源读取或解析失败；仅展示原文，不写入。');
    await expect(view.getByRole('button', { name: /预览接管差异/ })).toHaveCount(0);
    await expect(view.getByRole('button', { name: '启用宽松解析' })).toHaveCount(0);
  });

  test('a raw text over 16 KB is cut with a note; the diff still covers the whole file', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const tail = '长清单的最后一项';
    await host.externalEdit(CHECKLIST, `${'很长的说明'.repeat(1300)}${tail}`);
    const view = await select(page, CHECKLIST);
    await expect(view).toContainText('原文只显示前 16 KB；接管差异与写入使用完整文件。');
    await expect(view.getByLabel('来源原文')).not.toContainText(tail);
    await view.getByRole('button', { name: '预览接管差异' }).click();
    await expect(view.locator('.diff')).toContainText(tail);
  });

  test('loose reading: the offer, the snapshot with the loose list, the badge and the converting preview', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const view = await select(page, LIST);
    await expect(view).toContainText('这个文件里没有复选框，但有 4 个「- 」列表项。');
    await view.getByRole('button', { name: '启用宽松解析' }).click();

    const loose = page.getByRole('region', { name: '来源只读预览' });
    await expect(loose.getByRole('heading', { level: 2 })).toContainText('宽松解析 · Beta');
    const snapshots = await callsOf(host, 'project_snapshot');
    expect(snapshots.at(-1)!.args).toEqual({ sourcePath: LIST, looseSources: [LIST] });
    await expect(loose).not.toContainText('这个文件里没有复选框');
    await expect(loose).toContainText('共 4 项，只读。');
    await expect(selector(page).locator('option:checked')).toHaveText(`${LIST} · 宽松解析 Beta`);

    await loose.getByRole('button', { name: '预览接管差异（转换 4 个列表项）' }).click();
    await expect(loose.getByRole('heading', { name: '接管差异预览' })).toBeVisible();
    await expect(loose.locator('.diff')).toContainText('- [ ] 买咖啡豆');
    expect((await callsOf(host, 'preview_adopt')).at(-1)!.args).toEqual({ sourcePath: LIST, loose: true });
    await loose.getByRole('button', { name: '确认接管并写入' }).click();
    await expect(page.getByTestId('goal-view')).toBeVisible();
    expect((await callsOf(host, 'apply_adopt')).at(-1)!.args).toMatchObject({ sourcePath: LIST, loose: true });
    await expect(selector(page).locator('option:checked')).toHaveText(`${LIST} · 已管理`);
  });

  test('switching loose reading off returns to the offer', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const view = await select(page, LIST);
    await view.getByRole('button', { name: '启用宽松解析' }).click();
    await page.getByRole('region', { name: '来源只读预览' }).getByRole('button', { name: '关闭宽松解析' }).click();
    await expect(page.getByRole('region', { name: '来源只读预览' })).toContainText('这个文件里没有复选框，但有 4 个「- 」列表项。');
    expect((await callsOf(host, 'project_snapshot')).at(-1)!.args).toEqual({ sourcePath: LIST, looseSources: [] });
  });

  test('at 700 px the preview fits the window and works by keyboard', async ({ page, server }) => {
    await page.setViewportSize({ width: 700, height: 700 });
    const host = await open(page, server.origin);
    const view = await select(page, CHECKLIST);
    const fits = async () => {
      const box = (await view.boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(700);
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(700);
    };
    await fits();
    const previewButton = view.getByRole('button', { name: '预览接管差异' });
    await previewButton.focus();
    await page.keyboard.press('Enter');
    await expect(view.getByRole('heading', { name: '接管差异预览' })).toBeVisible();
    await fits();
    const grid = (await view.locator('.diff-grid').boundingBox())!;
    expect(grid.x + grid.width).toBeLessThanOrEqual(700);
    const confirm = view.getByRole('button', { name: '确认接管并写入' });
    await view.getByRole('button', { name: '取消接管' }).focus();
    await page.keyboard.press('Tab');
    await expect(confirm).toBeFocused();
    await confirm.scrollIntoViewIfNeeded();
    const box = (await confirm.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(700);
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('goal-view')).toBeVisible();
    expect(await callsOf(host, 'apply_adopt')).toHaveLength(1);
  });
});
