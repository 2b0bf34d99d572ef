import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost, type FakeHostConfig } from './fakeHost';
import type { Page } from '@playwright/test';

const PATHS = ['docs/release.md', 'notes/ideas.md', 'ops/oncall.md'];
const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

async function openBatch(page: Page, origin: string, extra: Partial<FakeHostConfig> = {}) {
  await page.setViewportSize({ width: 1280, height: 800 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'adopt', today: '2026-05-10', ...extra });
  await page.goto(origin);
  const enrol = page.getByRole('dialog', { name: '录入任务来源' });
  await expect(enrol).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(enrol).toHaveCount(0);
  await page.getByRole('button', { name: '接管 3 个未接管…' }).click();
  const dialog = page.getByRole('dialog', { name: '批量接管来源' });
  await expect(dialog).toBeVisible();
  return { host, dialog };
}

const callsOf = async (host: FakeHost, command: string) => (await host.calls()).filter((c) => c.command === command);

test.describe('batch adoption', () => {
  test('previews all at once, adopts in order and stops at a conflict on the second file', async ({ page, server }) => {
    const { host, dialog } = await openBatch(page, server.origin);
    await expect(dialog.getByTestId('batch-adopt-lead')).toHaveText(/^3 个来源尚未接管。/);
    await expect(dialog.getByRole('group', { name: '批量选择' })).toContainText('已选 3 / 3');
    for (const path of PATHS) await expect(dialog.getByLabel(`接管 ${path}`)).toBeChecked();

    for (let i = 0; i < 3; i++) await host.holdNext('preview_adopt');
    await dialog.getByRole('button', { name: '预览差异（3）' }).click();
    // Every preview is asked while none has been answered.
    await expect.poll(() => host.heldCount('preview_adopt')).toBe(3);
    expect((await callsOf(host, 'preview_adopt')).map((c) => c.args!.sourcePath)).toEqual(PATHS);
    await expect(dialog.getByText('生成中…')).toHaveCount(3);
    await expect(dialog.getByRole('button', { name: '生成差异…' })).toBeDisabled();
    for (let i = 0; i < 3; i++) await host.release('preview_adopt');

    // Each file gains the frontmatter (4 lines) and loses nothing but its old task lines.
    await expect(dialog.getByTestId('batch-adopt-lead')).toHaveText(
      '已生成 3 个文件的差异，共新增 18 行。文件若在确认前被外部改动，服务会拒绝写入并停止。',
    );
    const list = dialog.getByRole('group', { name: '待接管的来源' });
    await expect(list.locator(`[data-path="${PATHS[0]}"]`)).toContainText('+6 行');
    await list.locator(`[data-path="${PATHS[0]}"]`).getByRole('button').click();
    await expect(list.getByRole('columnheader', { name: '接管后' })).toBeVisible();
    expect(await callsOf(host, 'apply_adopt')).toEqual([]);

    await host.holdNext('apply_adopt');
    await dialog.getByRole('button', { name: '确认接管并写入（3）' }).click();
    await expect.poll(() => host.heldCount('apply_adopt')).toBe(1);
    await expect(dialog.getByTestId('batch-adopt-lead')).toHaveText('正在按顺序写入，每个文件都以预览时的指纹为准…');
    // While applying the dialog cannot be closed.
    expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await expect(dialog.getByRole('button', { name: '关闭' })).toHaveCount(0);
    await page.keyboard.press('Escape');
    await page.mouse.click(4, 4);
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole('button', { name: '写入中…' })).toBeDisabled();

    // The first write goes through; the second file changed since its preview.
    await page.evaluate((text) => {
      const fake = window.__MIRL_FAKE__!;
      fake.release('apply_adopt');
      fake.failNext('apply_adopt', text);
    }, CONFLICT);
    await expect(dialog.getByTestId('batch-adopt-lead')).toHaveText(
      `已接管 1 个文件；在「${PATHS[1]}」停止：${CONFLICT} 未接管的文件保持原样，重新预览后可再试。`,
    );
    const applies = await callsOf(host, 'apply_adopt');
    expect(applies.map((c) => c.args!.sourcePath)).toEqual(PATHS.slice(0, 2));
    // Each apply carries its own preview's fingerprint (the refused file is unchanged, so a new preview gives it again).
    const fresh = await page.evaluate(
      (path) => window.__MIRL_HOST__!.invoke('preview_adopt', { sourcePath: path, loose: false }) as Promise<{ base_hash: string }>,
      PATHS[1]!,
    );
    expect(applies[1]!.args!.baseHash).toBe(fresh.base_hash);
    expect(applies[0]!.args!.baseHash).not.toBe(fresh.base_hash);
    await expect(list.locator(`[data-path="${PATHS[0]}"]`)).toContainText('已接管');
    await expect(list.locator(`[data-path="${PATHS[1]}"]`)).toContainText('失败');
    await expect(list.locator(`[data-path="${PATHS[1]}"]`)).toContainText(CONFLICT);

    await dialog.getByRole('button', { name: '完成' }).click();
    await expect(dialog).toHaveCount(0);
    const options = page.getByLabel('任务来源', { exact: true }).locator('option');
    await expect(options.filter({ hasText: PATHS[0]! })).toHaveText(`${PATHS[0]} · 已管理`);
    await expect(options.filter({ hasText: PATHS[1]! })).toHaveText(`${PATHS[1]} · 未接管`);
    await expect(options.filter({ hasText: PATHS[2]! })).toHaveText(`${PATHS[2]} · 未接管`);
    await expect(page.getByRole('button', { name: '接管 2 个未接管…' })).toBeVisible();
  });

  test('every preview failing leaves no enabled confirm button', async ({ page, server }) => {
    const { host, dialog } = await openBatch(page, server.origin, { failures: { preview_adopt: 'source is busy' } });
    await dialog.getByRole('button', { name: '预览差异（3）' }).click();
    await expect(dialog.getByTestId('batch-adopt-lead')).toHaveText(
      '已生成 0 个文件的差异，共新增 0 行。3 个文件无法预览，将被跳过。文件若在确认前被外部改动，服务会拒绝写入并停止。',
    );
    await expect(dialog.getByText('无法预览', { exact: true })).toHaveCount(3);
    await expect(dialog.getByText('source is busy')).toHaveCount(3);
    await expect(dialog.getByRole('button', { name: /确认接管/ })).toBeDisabled();
    expect(await callsOf(host, 'apply_adopt')).toEqual([]);

    // Back to choosing; with nothing chosen there is nothing to preview; Escape closes.
    await dialog.getByRole('button', { name: '返回选择' }).click();
    await dialog.getByRole('button', { name: '清空' }).click();
    await expect(dialog.getByRole('button', { name: '预览差异（0）' })).toBeDisabled();
    await dialog.getByLabel(`接管 ${PATHS[0]}`).focus();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
  });
});
