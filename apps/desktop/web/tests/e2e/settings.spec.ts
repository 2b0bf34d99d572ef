import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { Locator, Page } from '@playwright/test';

const stored = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('mirl.app-settings.v1') ?? 'null') as Record<string, unknown> | null);

async function openSettings(page: Page): Promise<Locator> {
  await page.locator('aside.sidebar').getByRole('button', { name: '设置' }).click();
  const dialog = page.getByRole('dialog', { name: '设置', exact: true });
  await expect(dialog).toBeVisible();
  return dialog;
}

test.describe('settings dialog', () => {
  test('every toggle, segmented row and affix keystroke is written at once', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    const dialog = await openSettings(page);

    const toggles: Array<[string, string]> = [
      ['勾选完成前先确认', 'confirmCompletion'],
      ['读取剪贴板识别链接', 'clipboardImport'],
      ['点击图片外区域关闭图片预览', 'lightboxOutsideClose'],
      ['发送匿名使用统计', 'usageAnalytics'],
    ];
    for (const [name, key] of toggles) {
      const toggle = dialog.getByRole('switch', { name });
      await expect(toggle).toBeChecked();
      await toggle.click();
      await expect.poll(async () => (await stored(page))?.[key]).toBe(false);
    }

    const rows: Array<[string, string, string, string, string]> = [
      ['界面密度', '效率', 'density', 'efficient', '去掉装饰与居中留白，信息密度最高。'],
      ['AI 会话链接的打开方式', '每次新开标签页', 'openSession', 'new-tab', '用系统默认浏览器打开。'],
      ['导出目录与文件名', '仅标题', 'exportNaming', 'plain', '不加任何前后缀。'],
    ];
    for (const [group, label, key, value, note] of rows) {
      const radios = dialog.getByRole('radiogroup', { name: group });
      await radios.getByRole('radio', { name: label }).click();
      await expect(radios.getByRole('radio', { name: label })).toHaveAttribute('aria-checked', 'true');
      await expect.poll(async () => (await stored(page))?.[key]).toBe(value);
      await expect(dialog.getByText(note)).toBeVisible();
    }
    // Density is live on the shell.
    await expect(page.getByTestId('app-shell')).toHaveAttribute('data-density', 'efficient');
    await dialog.getByRole('radiogroup', { name: '界面密度' }).getByRole('radio', { name: '中等' }).click();
    await expect(page.getByTestId('app-shell')).toHaveAttribute('data-density', 'medium');

    // Custom naming: empty affixes preview the bare title; each keystroke is stored.
    await dialog.getByRole('radiogroup', { name: '导出目录与文件名' }).getByRole('radio', { name: '自定义' }).click();
    await expect(dialog.getByTestId('export-preview')).toHaveText('预览：文章标题');
    const prefix = dialog.getByRole('textbox', { name: '前缀（加在最前）' });
    await prefix.pressSequentially('OB ');
    await expect.poll(async () => (await stored(page))?.exportPrefix).toBe('OB ');
    await prefix.press('Backspace');
    await expect.poll(async () => (await stored(page))?.exportPrefix).toBe('OB');
    await dialog.getByRole('textbox', { name: '后缀（加在最后）' }).pressSequentially('!');
    await expect.poll(async () => (await stored(page))?.exportSuffix).toBe('!');
    await expect(dialog.getByTestId('export-preview')).toHaveText('预览：OB文章标题!');

    // Wide layout: no tab editor, no more-views grid.
    await expect(dialog.getByTestId('mobile-tab-settings')).toHaveCount(0);
    await expect(dialog.getByText('更多视图')).toHaveCount(0);

    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await openSettings(page);
    // A press inside the panel keeps it; one on the scrim itself closes it.
    await dialog.getByText('这些偏好只保存在本机，不会写入任何项目文件。').click();
    await expect(dialog).toBeVisible();
    await page.mouse.click(5, 5);
    await expect(dialog).toHaveCount(0);
  });

  test('below 720 px the dialog takes the view’s place with the tab editor, followed live', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 719, height: 900 });
    await page.goto(server.origin);
    const bar = page.getByTestId('mobile-tab-bar');
    await bar.getByRole('button', { name: '我的' }).click();
    const dialog = page.getByRole('dialog', { name: '设置', exact: true });
    await expect(dialog).toBeVisible();
    await expect(page.getByTestId('settings-scrim')).toHaveCount(0);
    await expect(bar).toBeVisible();
    await expect(dialog.getByTestId('mobile-tab-settings')).toBeVisible();
    await expect(dialog.getByRole('heading', { name: '更多视图' })).toBeVisible();
    // The more-views grid opens a view outside the bar and closes the dialog.
    await dialog.locator('.more-views').getByRole('button', { name: '象限' }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByTestId('quadrant-view')).toBeVisible();

    await bar.getByRole('button', { name: '我的' }).click();
    await page.setViewportSize({ width: 720, height: 900 });
    await expect(dialog.getByTestId('mobile-tab-settings')).toHaveCount(0);
    await expect(dialog.getByText('更多视图')).toHaveCount(0);
    await expect(page.getByTestId('settings-scrim')).toBeVisible();
  });

  test('tab editor: hold and drag reorder; the limits of 2 and 6', async ({ page, server }) => {
    await page.clock.install();
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 719, height: 900 });
    await page.goto(server.origin);
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByTestId('mobile-tab-bar').getByRole('button', { name: '我的' }).click();
    const editor = page.getByTestId('mobile-tab-settings');
    const chip = (label: string) => editor.getByRole('listitem', { name: `${label}，可拖动排序` });
    const order = async () => (await stored(page))?.mobileTabBar as { order: string[]; version: number } | undefined;
    await expect(chip('目标')).toBeVisible();

    const centre = async (label: string) => {
      const box = (await chip(label).boundingBox())!;
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    // A hold that drifts `drift` px first, then moves past the third chip's centre.
    const drag = async (label: string, drift: number) => {
      await editor.scrollIntoViewIfNeeded();
      const start = await centre(label);
      const third = await centre('总览');
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      if (drift) await page.mouse.move(start.x + drift, start.y);
      await page.clock.runFor(300);
      await page.mouse.move(third.x + 4, third.y, { steps: 4 });
      await page.mouse.up();
    };

    await drag('目标', 9);
    await expect(chip('目标')).not.toHaveClass(/is-dragging/);
    expect(await order()).toBeFalsy();
    await expect(editor.getByRole('list', { name: '当前底部导航' }).getByRole('listitem')).toHaveText(['目标', '收件箱', '总览']);

    await drag('目标', 7);
    await expect.poll(order).toEqual({ order: ['reading', 'overview', 'goal'], version: 1 });
    await expect(page.locator('body')).not.toHaveClass(/is-tab-dragging/);
    await expect(editor.getByRole('listitem')).toHaveText(['收件箱', '总览', '目标']);

    // Two left: both removes disabled.
    await editor.getByRole('button', { name: '移除总览' }).click();
    await expect(editor.getByRole('button', { name: '移除收件箱' })).toBeDisabled();
    await expect(editor.getByRole('button', { name: '移除目标' })).toBeDisabled();
    await expect(editor.getByRole('status')).toHaveText('至少保留 2 个视图');
    await expect.poll(order).toEqual({ order: ['reading', 'goal'], version: 1 });

    for (const label of ['总览', '工作空间', '象限', 'AI']) await editor.getByRole('button', { name: `加入${label}` }).click();
    await expect(editor.getByRole('status')).toHaveText('最多 6 个视图，其余收纳在「我的」');
    const adds = editor.getByRole('button', { name: /^加入/ });
    await expect(adds).toHaveCount(2);
    for (const add of await adds.all()) await expect(add).toBeDisabled();
    await expect.poll(async () => (await order())?.order).toEqual(['reading', 'goal', 'overview', 'workspaces', 'quadrant', 'ai']);
  });

  test('tab editor: a hold and drag selects no text, during or after', async ({ page, server }) => {
    await page.clock.install();
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 700, height: 900 });
    await page.goto(server.origin);
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByTestId('mobile-tab-bar').getByRole('button', { name: '我的' }).click();
    const editor = page.getByTestId('mobile-tab-settings');
    const chips = editor.getByRole('list', { name: '当前底部导航' }).getByRole('listitem');
    await expect(chips).toHaveText(['目标', '收件箱', '总览']);
    await editor.scrollIntoViewIfNeeded();
    const selected = () => page.evaluate(() => window.getSelection()?.toString() ?? '');
    const first = (await chips.first().boundingBox())!;
    const last = (await chips.last().boundingBox())!;
    const hint = (await editor.getByText('长按并拖动调整顺序；点 − 移除，点 ＋ 加入。').boundingBox())!;
    await page.mouse.move(first.x + 12, first.y + first.height / 2);
    await page.mouse.down();
    await page.clock.runFor(300);
    // Across the other chips and out over the text above them, then back to the end.
    await page.mouse.move(last.x + last.width - 4, last.y + last.height / 2, { steps: 6 });
    await page.mouse.move(hint.x + hint.width / 2, hint.y + hint.height / 2, { steps: 6 });
    await page.mouse.move(last.x + last.width - 4, last.y + last.height / 2, { steps: 6 });
    expect(await selected()).toBe('');
    await page.mouse.up();
    await expect(chips).toHaveText(['收件箱', '总览', '目标']);
    expect(await selected()).toBe('');
  });

  test('long press on a tab opens the dialog scrolled to the tab editor', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 400, height: 500 });
    await page.goto(server.origin);
    const tab = page.getByTestId('mobile-tab-bar').locator('[data-view="reading"]');
    const box = (await tab.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const dialog = page.getByRole('dialog', { name: '设置', exact: true });
    await expect(dialog).toBeVisible();
    await page.mouse.up();
    const panel = (await dialog.boundingBox())!;
    const editor = (await dialog.getByTestId('mobile-tab-settings').boundingBox())!;
    expect(Math.abs(editor.y - panel.y)).toBeLessThan(4);
  });
});

test.describe('model provider dialog', () => {
  test('provider switch, catalogue and a refused local write', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    await page.getByRole('button', { name: '模型设置' }).click();
    const dialog = page.getByRole('dialog', { name: '模型提供方设置' });
    const provider = dialog.getByRole('combobox', { name: '提供方' });
    await expect(provider).toBeFocused();
    const model = dialog.getByRole('combobox', { name: '当前模型' });
    await expect(model).toHaveValue('claude-opus-5');
    await dialog.getByRole('button', { name: '添加模型' }).click();
    await expect(dialog.getByRole('status')).toHaveText('这个模型已经在当前目录中。');
    await provider.selectOption('openai');
    await expect(model).toHaveValue('gpt-5.6-sol');
    await expect(dialog.getByRole('status')).toHaveCount(0);
    await model.fill('claude-opus-5');
    await dialog.getByRole('button', { name: '添加模型' }).click();
    await expect(dialog.getByRole('status')).toHaveText('已把 claude-opus-5 加入本地目录。');
    await expect(dialog.getByRole('list', { name: '自定义模型' })).toHaveText('claude-opus-5');
    await model.fill('my-own-model');
    await provider.selectOption('anthropic');
    await expect(model).toHaveValue('my-own-model');
    await model.fill(' ');
    await expect(dialog.getByRole('button', { name: '保存', exact: true })).toBeDisabled();
    await model.fill('claude-opus-5');

    await page.evaluate(() => {
      Storage.prototype.setItem = function () {
        throw new DOMException('quota', 'QuotaExceededError');
      };
    });
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await expect(dialog.getByRole('alert')).toHaveText('浏览器拒绝写入本地配置，请检查站点存储权限。');
    await expect(dialog).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
  });

  test('the key goes once to the key store and never back to the page', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    const settings = await openSettings(page);
    await expect(settings.getByTestId('provider-summary')).toHaveText('尚未配置密钥；语义对账保持关闭。');
    await settings.getByRole('button', { name: '配置模型…' }).click();
    await expect(settings).toHaveCount(0);
    const dialog = page.getByRole('dialog', { name: '模型提供方设置' });
    const key = dialog.getByLabel('API 密钥');
    await expect(key).toHaveAttribute('placeholder', '输入 API 密钥，或留空使用环境认证');

    await key.fill('sk-ant-first');
    await host.failNext('secret_store', '系统钥匙库不可用：locked');
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await expect(dialog.getByRole('alert')).toHaveText('系统钥匙库不可用：locked');
    await expect(dialog).toBeVisible();
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await expect(dialog).toHaveCount(0);
    expect(await host.storedSecret('provider-api-key')).toBe('sk-ant-first');
    const stores = (await host.calls()).filter((c) => c.command === 'secret_store');
    expect(stores).toHaveLength(2); // the failed try and the saved one
    const local = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(local).not.toContain('sk-ant-first');

    const again = await openSettings(page);
    await expect(again.getByTestId('provider-summary')).toHaveText('anthropic · claude-opus-5');
    await again.getByRole('button', { name: '配置模型…' }).click();
    await expect(key).toHaveValue('');
    await expect(key).toHaveAttribute('placeholder', '已保存在系统钥匙库（留空则保持不变）');
    expect(await page.content()).not.toContain('sk-ant-first');
    // Empty keeps the key.
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await expect(dialog).toHaveCount(0);
    expect(await host.storedSecret('provider-api-key')).toBe('sk-ant-first');
    expect((await host.calls()).filter((c) => c.command === 'secret_store')).toHaveLength(2);

    // Clearing deletes it on save.
    await page.getByRole('button', { name: '模型设置' }).click();
    // A text button under the key field: no border, no fill, only as wide as its words.
    const clear = dialog.getByRole('button', { name: '清除已保存的密钥' });
    const shape = await clear.evaluate((el) => {
      const s = getComputedStyle(el);
      return {
        border: s.borderTopStyle === 'none' || s.borderTopWidth === '0px',
        fill: s.backgroundColor,
        share: el.getBoundingClientRect().width / el.parentElement!.getBoundingClientRect().width,
      };
    });
    expect(shape.border).toBe(true);
    expect(shape.fill).toBe('rgba(0, 0, 0, 0)');
    expect(shape.share).toBeLessThan(0.5);
    await clear.click();
    await expect(dialog.getByText('保存后将删除已保存的密钥。')).toBeVisible();
    await dialog.getByRole('button', { name: '保存', exact: true }).click();
    await expect(dialog).toHaveCount(0);
    expect(await host.storedSecret('provider-api-key')).toBeNull();
    const last = await openSettings(page);
    await expect(last.getByTestId('provider-summary')).toHaveText('尚未配置密钥；语义对账保持关闭。');
  });
});

test.describe('onboarding wizard', () => {
  test('opens only from the settings and walks five steps', async ({ page, server }) => {
    const host = await installFakeHost(page, {
      label: 'main',
      scenario: 'basic',
      failures: { snapshot: 'no project is open' },
      dialogAnswers: ['/home/demo/guided'],
    });
    await page.goto(server.origin);
    await expect(page.getByRole('heading', { name: /选择项目目录/ })).toBeVisible();
    const wizard = page.getByRole('dialog', { name: '引导向导' });
    await expect(wizard).toHaveCount(0);

    const settings = await openSettings(page);
    await settings.getByRole('button', { name: '打开引导向导' }).click();
    await expect(settings).toHaveCount(0);
    await expect(wizard).toContainText('第 1 步，共 5 步');
    await expect(wizard.getByRole('button', { name: '上一步' })).toBeDisabled();
    await wizard.getByRole('button', { name: '下一步' }).click();
    await expect(wizard).toContainText('第 2 步，共 5 步');
    await host.setFailure('snapshot', null);
    await wizard.getByRole('button', { name: '选择项目目录' }).click();
    await expect(wizard.getByRole('button', { name: '换一个项目' })).toBeVisible();
    await expect(wizard.locator('code')).toHaveText('/home/demo/guided');
    expect((await host.calls()).map((c) => c.command)).toContain('dialog|open');
    await wizard.getByRole('button', { name: '下一步' }).click();
    await wizard.getByRole('button', { name: '打开扫描视图' }).click();
    await expect(wizard).toHaveCount(0);
    await expect(page.locator('aside.sidebar').getByRole('button', { name: '扫描与历史' })).toHaveAttribute('aria-current', 'page');

    await openSettings(page);
    await page.getByRole('button', { name: '打开引导向导' }).click();
    await expect(wizard).toContainText('第 1 步，共 5 步');
    for (let i = 0; i < 4; i++) await wizard.getByRole('button', { name: '下一步' }).click();
    await expect(wizard).toContainText('第 5 步，共 5 步');
    await wizard.getByRole('button', { name: '完成' }).click();
    await expect(wizard).toHaveCount(0);
  });
});
