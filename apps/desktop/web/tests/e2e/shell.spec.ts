import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { Page } from '@playwright/test';
import { normalizeSnapshot } from '../../src/bridge/normalize';
import { unrankedGroupCount } from '../../src/board/taskGroups';

const TODAY = '2026-05-10';

async function usageLog(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    ((window as unknown as { __mirlUsageLog?: Array<{ kind: string; path?: string }> }).__mirlUsageLog ?? [])
      .filter((e) => e.kind === 'pageview')
      .map((e) => e.path!),
  );
}

const sidebar = (page: Page) => page.locator('aside.sidebar');

test.describe('app shell', () => {
  test('opens on Goal with page views and badges from the board', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: TODAY });
    await page.goto(`${server.origin}/?today=${TODAY}`);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    expect(await usageLog(page)).toEqual(['/goal']);
    const raw = await page.evaluate(() => window.__MIRL_HOST__!.invoke('snapshot'));
    const snapshot = normalizeSnapshot(raw);
    const goalCount = snapshot.today.overdue.length + snapshot.today.today.length;
    expect(goalCount).toBeGreaterThan(0);
    await expect(sidebar(page).getByRole('button', { name: '目标' }).locator('.primary-nav__badge')).toHaveText(String(goalCount));
    await expect(sidebar(page).getByRole('button', { name: '象限' }).locator('.primary-nav__badge')).toHaveText(
      String(unrankedGroupCount(snapshot)),
    );
    await sidebar(page).getByRole('button', { name: '象限' }).click();
    expect(await usageLog(page)).toEqual(['/goal', '/quadrant']);
    void host;
  });

  test('narrow layout: tab bar below 720 px, long press opens the tab editor', async ({ page, server }) => {
    // The page's clock stands still, so a press lasts exactly as long as the test says,
    // however late the browser sees the release on a loaded machine.
    await page.clock.install();
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 719, height: 800 });
    await page.goto(server.origin);
    const bar = page.getByTestId('mobile-tab-bar');
    await expect(bar).toBeVisible();
    await expect(sidebar(page)).toBeHidden();
    await expect(bar).toHaveAttribute('data-count', '4');
    await page.clock.pauseAt(Date.now() + 60_000);

    const tab = bar.locator('[data-view="reading"]');
    const box = (await tab.boundingBox())!;
    const LONG_PRESS_MS = 400;
    const press = async (drift: number, hold: number) => {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      if (drift) await page.mouse.move(box.x + box.width / 2 + drift, box.y + box.height / 2);
      await page.clock.runFor(hold);
      await page.mouse.up();
    };
    const settings = page.getByRole('dialog', { name: '设置' });

    await press(9, LONG_PRESS_MS + 50);
    await expect(settings).toHaveCount(0);
    await expect(tab).toHaveAttribute('aria-current', 'page'); // a plain click switched the view
    await bar.locator('[data-view="goal"]').click();

    await press(0, LONG_PRESS_MS - 1);
    await expect(settings).toHaveCount(0);
    await expect(tab).toHaveAttribute('aria-current', 'page');
    await bar.locator('[data-view="goal"]').click();

    await press(8, LONG_PRESS_MS);
    await expect(settings).toHaveAttribute('data-section', 'tabs');
    await expect(bar.locator('[data-view="goal"]')).not.toHaveAttribute('aria-current', 'page');
    await expect(tab).not.toHaveAttribute('aria-current', 'page');

    await page.setViewportSize({ width: 720, height: 800 });
    await expect(sidebar(page)).toBeVisible();
    await expect(bar).toBeHidden();
  });

  test('sidebar shortcut texts and no command-key sign', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    await expect(sidebar(page)).toContainText('Ctrl+Shift+Space');
    await expect(page.locator('.quick-add__hint')).toHaveText('Ctrl+K');
    expect(await page.locator('body').innerText()).not.toContain('⌘');

    const other = await page.context().newPage();
    await installFakeHost(other, {
      label: 'main',
      scenario: 'basic',
      results: { desktop_status: { startup_ms: 12, shortcut_status: { status: 'error', message: 'capture window is unavailable' } } },
    });
    await other.goto(server.origin);
    await expect(other.locator('aside.sidebar')).toContainText('快捷键冲突');
    await expect(other.locator('.status-error')).toHaveText('capture window is unavailable');
    expect(await other.locator('body').innerText()).not.toContain('⌘');
  });

  test('read-only project server and its notices', async ({ page, server }) => {
    server.script((r) => (r.path === '/api/v1/health' ? { json: { ok: true, read_only: true } } : undefined));
    await page.goto(server.origin);
    const notice = page.getByTestId('read-only-notice');
    await expect(notice).toContainText('只读模式');
    await expect(notice).toContainText('此设备仅可查看；新增、完成、拖拽、导入与恢复均已停用。');
    await sidebar(page).getByRole('button', { name: '收件箱' }).click();
    await expect(page.getByText('HTTP 项目服务不开放个人阅读库，请使用桌面版。')).toBeVisible();
  });

  test('opening a local project shows no read-only notice and keeps the project tooltip', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', dialogAnswers: ['/home/demo/other'] });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await host.holdNext('open_project');
    await page.locator('.command-project').click();
    await expect.poll(() => host.heldCount('open_project')).toBe(1);
    // While the opening is in flight the add is off, but the device is not "view-only".
    await expect(page.getByTestId('quick-add-body')).toBeDisabled();
    await expect(page.getByTestId('read-only-notice')).toHaveCount(0);
    await expect(page.locator('.command-project')).toHaveAttribute('title', '打开或切换项目');
    await expect(sidebar(page).locator('[title="查看项目连接方式（当前服务只读）"]')).toHaveCount(0);
    await host.release('open_project');
    await expect(page.getByTestId('quick-add-body')).toBeEnabled();
  });

  test('multi-source without a selection needs one source on review', async ({ page, server }) => {
    await page.goto(`${server.origin}/?demo=multi`);
    // The first visit of a multi-source project asks which sources to enrol; Escape enrols all.
    await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
    await page.keyboard.press('Escape');
    await sidebar(page).getByRole('button', { name: '扫描与历史' }).click();
    await expect(page.getByText('扫描、历史与对齐提示词依赖单个来源。请先在「任务来源」选择已管理文件。')).toBeVisible();
  });

  test('no project: welcome screen, guide and creating MIRL.md', async ({ page, server }) => {
    const host = await installFakeHost(page, {
      label: 'main',
      scenario: 'basic',
      failures: { snapshot: 'no project is open' },
      dialogAnswers: ['/home/demo/new-project'],
    });
    await page.goto(server.origin);
    await expect(page.getByRole('heading', { name: /选择项目目录/ })).toBeVisible();
    const toggle = page.getByRole('button', { name: '还没有 MIRL.md？' });
    await toggle.click();
    await expect(toggle).toHaveAttribute('aria-expanded', 'true');
    await page.getByRole('button', { name: '选择目录并创建 MIRL.md' }).click();
    await expect.poll(async () => (await host.calls()).map((c) => c.command)).toContain('create_mirl_md');
    const commands = (await host.calls()).map((c) => c.command);
    expect(commands.indexOf('dialog|open')).toBeLessThan(commands.indexOf('create_mirl_md'));
    await expect(page.getByTestId('goal-view')).toBeVisible();
  });

  // A host that has not built the capture list yet answers with its missing-command text.
  const firstStartCases: Array<[string, string, string | null]> = [
    ['a capture list the host has not built raises no banner', 'Command capture_list not found', null],
    ['a capture list that fails for real still raises its banner', 'capture store is unreadable', 'capture store is unreadable'],
  ];
  for (const [name, failure, banner] of firstStartCases) {
    test(`first start: ${name}`, async ({ page, server }) => {
      const host = await installFakeHost(page, {
        label: 'main',
        scenario: 'basic',
        failures: { snapshot: 'no project is open', capture_list: failure },
      });
      await page.goto(server.origin);
      // The first load waits for the status read, so the capture answer has landed by the time the welcome shows.
      await expect(page.getByRole('heading', { name: /选择项目目录/ })).toBeVisible();
      expect((await host.calls()).map((c) => c.command)).toContain('capture_list');
      if (banner === null) await expect(page.getByTestId('status-banner')).toHaveCount(0);
      else await expect(page.getByTestId('status-banner')).toContainText(banner);
    });
  }

  test('parse failure: error screen and banner; reload and close', async ({ page, server }) => {
    const host = await installFakeHost(page, {
      label: 'main',
      scenario: 'basic',
      failures: { snapshot: 'frontmatter parse error at line 2' },
    });
    await page.goto(server.origin);
    await expect(page.getByRole('heading', { name: /项目没有载入/ })).toBeVisible();
    const banner = page.getByTestId('status-banner');
    await expect(banner).toContainText('MIRL.md 暂时无法解析');
    const loads = async () => (await host.calls()).filter((c) => c.command === 'snapshot').length;
    const before = await loads();
    await banner.getByRole('button', { name: '重新载入' }).click();
    await expect.poll(loads).toBe(before + 1);
    const after = await loads();
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect(banner).toHaveCount(0);
    // A reload would be asked for by the close itself; two drawn frames later it would be in the log.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await loads()).toBe(after);
  });

  test('without WebGL the ribbon falls back to the gradient', async ({ page, server }) => {
    await page.addInitScript(() => {
      HTMLCanvasElement.prototype.getContext = () => null;
    });
    await page.goto(server.origin);
    await expect(page.locator('canvas.ribbon').first()).toHaveClass(/ribbon--fallback/);
  });

  test('three completed tasks show the agent hint until "知道了"', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    const done = await page.locator('article[aria-label^="已完成"]').count();
    const hint = page.locator('.agent-hint');
    if (done < 3) {
      await expect(hint).toHaveCount(0);
      for (let i = done; i < 3; i++) {
        await page.locator('article[aria-label^="未完成"] .task-check').first().click();
        const dialog = page.getByRole('dialog', { name: '标为完成？' });
        if (await dialog.count()) await page.keyboard.press('Enter');
        await expect(page.locator('article[aria-label^="已完成"]')).toHaveCount(i + 1);
      }
    }
    await expect(hint).toContainText('mirl hooks install');
    await hint.getByRole('button', { name: '知道了' }).click();
    await expect(hint).toHaveCount(0);
    await page.reload();
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await expect(hint).toHaveCount(0);
  });

  test('Ctrl+K and quick add; the revision chip', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    // The desktop form asks which source file takes a new task.
    await page.getByRole('combobox', { name: '新增到来源' }).selectOption('MIRL.md');
    await page.keyboard.press('Control+k');
    await expect(page.getByTestId('quick-add-body')).toBeFocused();
    await page.keyboard.type('新任务：写端到端测试');
    await page.keyboard.press('Enter');
    await expect(page.locator('#goal-todo-region')).toContainText('新任务：写端到端测试');
    const raw = (await page.evaluate(() => window.__MIRL_HOST__!.invoke('snapshot'))) as { revision: string };
    expect(raw.revision.length).toBeGreaterThan(8);
    await expect(page.locator('.revision-chip code')).toHaveText(raw.revision.slice(-8));
    void host;
  });

  test('multi: "添加" waits for a managed writable source', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', scenario: 'multi' });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await page.getByTestId('quick-add-body').fill('x');
    const add = page.getByRole('button', { name: '添加' });
    await expect(add).toBeDisabled();
    const select = page.getByRole('combobox', { name: '新增到来源' });
    const values = await select.locator('option').evaluateAll((options) => options.map((o) => (o as HTMLOptionElement).value));
    expect(values[0]).toBe('');
    await select.selectOption(values[1]!);
    await expect(add).toBeEnabled();
  });

  test('700 px: with the source select hidden, quick add writes to the source the board shows', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'basic' });
    await page.setViewportSize({ width: 700, height: 860 });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await expect(page.getByRole('combobox', { name: '新增到来源' })).toBeHidden();
    const field = page.getByTestId('quick-add-body');
    const add = page.getByRole('button', { name: '添加' });
    await field.fill('窄屏新任务');
    // The project's one managed task file is the place to write to, before any choice.
    await expect(add).toBeEnabled();
    await page.getByLabel('任务来源', { exact: true }).selectOption('MIRL.md');
    await expect(add).toBeEnabled();
    await add.click();
    await expect(page.locator('#goal-todo-region')).toContainText('窄屏新任务');
    await expect(field).toHaveValue('');
    const adds = (await host.calls())
      .filter((c) => c.command === 'mutate' || c.command === 'project_mutate')
      .map((c) => c.args!.intent as { type: string; body?: string })
      .filter((i) => i.type === 'add_task');
    expect(adds.map((i) => i.body)).toEqual(['窄屏新任务']);
  });

  test('read-only mode leaves Ctrl+K alone', async ({ page, server }) => {
    server.script((r) => (r.path === '/api/v1/health' ? { json: { ok: true, read_only: true } } : undefined));
    await page.goto(server.origin);
    await expect(page.getByTestId('read-only-notice')).toBeVisible();
    await page.keyboard.press('Control+k');
    await expect(page.getByTestId('quick-add-body')).not.toBeFocused();
  });
});
