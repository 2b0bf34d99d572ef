import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';

test.describe('task sources and enrolment', () => {
  test('first load asks; Escape enrols all; a new file is pending; clearing disables the main button', async ({ page, server }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const host = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-05-10' });
    await page.goto(server.origin);
    const first = page.getByRole('dialog', { name: '录入任务来源' });
    await expect(first).toBeVisible();
    await expect(first.getByRole('checkbox').first()).toBeFocused();
    await expect(first).toContainText('在 mirl-multi 发现 6 个任务文件。');
    await page.keyboard.press('Escape');
    await expect(first).toHaveCount(0);
    const summary = page.getByTestId('source-summary');
    await expect(summary).toHaveText('6 个来源 · 3 个只读或待处理');
    const options = await page.getByLabel('任务来源', { exact: true }).locator('option').allTextContents();
    expect(options[0]).toBe('所有来源');
    expect(options).toContain('MIRL.md · 已管理');
    expect(options).toContain('notes/checklist.md · 未接管');
    expect(options).toContain('broken.md · 读取错误');

    await page.reload();
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await expect(page.getByRole('dialog')).toHaveCount(0);

    // A file that another program adds shows as pending, without asking.
    await host.externalAddSource('docs/new.md');
    const pending = page.getByRole('button', { name: '发现 1 个新来源，尚未录入' });
    await expect(pending).toBeVisible();
    await expect(summary).toHaveText('已录入 6 / 7 个来源 · 3 个只读或待处理');
    await pending.click();
    const adjust = page.getByRole('dialog', { name: '调整录入的来源' });
    await expect(adjust.locator('.enroll-row[data-path="docs/new.md"]')).toContainText('新发现');
    await adjust.getByRole('button', { name: '清空' }).click();
    const save = adjust.getByRole('button', { name: '保存（0）' });
    await expect(save).toBeDisabled();
    await expect(save).toHaveAttribute('title', '至少录入一个来源');
    await adjust.getByLabel('录入 MIRL.md').check();
    await adjust.getByRole('button', { name: '保存（1）' }).click();
    await expect(adjust).toHaveCount(0);
    await expect(summary).toHaveText('已录入 1 / 7 个来源');
  });

  test('at 700 px the enrolment dialog fills the window less 8 px and works by keyboard', async ({ page, server }) => {
    await page.setViewportSize({ width: 700, height: 700 });
    await installFakeHost(page, { label: 'main', scenario: 'multi' });
    await page.goto(server.origin);
    const dialog = page.getByRole('dialog', { name: '录入任务来源' });
    await expect(dialog).toBeVisible();
    expect(Math.round((await dialog.boundingBox())!.width)).toBe(692);
    await page.keyboard.press('Space');
    await expect(dialog.getByRole('button', { name: '录入所选（5）' })).toBeVisible();
    for (let i = 0; i < 7; i++) await page.keyboard.press('Tab');
    const main = dialog.getByRole('button', { name: '录入所选（5）' });
    await expect(main).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(dialog.getByRole('button', { name: '全选' })).toBeFocused();
    await page.keyboard.press('Shift+Tab');
    await expect(main).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(dialog).toHaveCount(0);
    await expect(page.getByTestId('source-summary')).toHaveText(/^已录入 5 \/ 6 个来源/);
  });
});
