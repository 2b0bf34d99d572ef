import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHostConfig } from './fakeHost';
import type { Page } from '@playwright/test';
import { createDemoModel } from '../../src/demo/model';

const sidebar = (page: Page) => page.locator('aside.sidebar');
const review = (page: Page) => page.getByTestId('review-view');
const scanButton = (page: Page) => review(page).getByRole('button', { name: /^(扫描|扫描中…)$/ });

async function openReview(page: Page, origin: string, config: Partial<FakeHostConfig> = {}) {
  const host = await installFakeHost(page, { label: 'main', ...config });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  await sidebar(page).getByRole('button', { name: '扫描与历史' }).click();
  // The project's one managed file is the source: no choice is asked for.
  await expect(review(page)).toBeVisible();
  await expect(page.getByText('扫描、历史与对齐提示词依赖单个来源。请先在「任务来源」选择已管理文件。')).toHaveCount(0);
  await page.getByLabel('任务来源', { exact: true }).selectOption('MIRL.md');
  await expect(review(page)).toBeVisible();
  return host;
}

test.describe('review screen', () => {
  test('scan: options, summary and findings; nothing found disables the import', async ({ page, server }) => {
    const host = await openReview(page, server.origin);
    const markdown = review(page).getByLabel('其他 Markdown 里的 checkbox');
    const comments = review(page).getByLabel('代码注释 TODO / FIXME');
    await markdown.uncheck();
    await comments.uncheck();
    await expect(scanButton(page)).toBeDisabled();
    await markdown.check();
    await comments.check();

    await scanButton(page).click();
    await expect(page.getByTestId('scan-summary')).toHaveText('扫描 42 个文件，跳过 3 个， 已跟踪而过滤 1 条 — 发现 4 条');
    const lines = review(page).locator('.review-scan__findings li');
    await expect(lines.locator('.review-tag')).toHaveText(['md', 'md', 'todo', 'fixme']);
    await expect(lines.locator('code')).toHaveText(['docs/plan.md:12', 'README.md:40', 'src/sync.ts:88', 'src/board.ts:17']);
    const scan = (await host.calls()).find((c) => c.command === 'scan_repository');
    expect(scan?.args).toEqual({ markdown: true, comments: true, importInto: null, sourcePath: 'MIRL.md' });
    await expect(review(page).getByRole('button', { name: '预览导入' })).toBeEnabled();

    await host.setResult('scan_repository', {
      report: { loose_checkboxes: [], code_comments: [], stats: { files_scanned: 5, files_skipped: 0, duplicates_filtered: 0 } },
      rewrite: null,
    });
    await scanButton(page).click();
    await expect(page.getByTestId('scan-summary')).toContainText('发现 0 条');
    const importButton = review(page).getByRole('button', { name: '预览导入' });
    await expect(importButton).toBeDisabled();
    await expect(importButton).toHaveAttribute('title', '先扫描出结果才能导入');
  });

  test('preview import scans again and writes with the previewed base hash', async ({ page, server }) => {
    const host = await openReview(page, server.origin);
    await scanButton(page).click();
    await review(page).getByRole('button', { name: '预览导入' }).click();
    await expect(review(page).getByRole('heading', { name: '导入扫描结果' })).toBeVisible();
    await expect(review(page).getByRole('columnheader')).toHaveText(['当前 MIRL.md', '导入后']);
    const scans = (await host.calls()).filter((c) => c.command === 'scan_repository');
    expect(scans.at(-1)?.args).toEqual({ markdown: true, comments: true, importInto: 'todo', sourcePath: 'MIRL.md' });
    const rewrite = (await page.evaluate(() =>
      window.__MIRL_HOST__!.invoke('scan_repository', { markdown: true, comments: true, importInto: 'todo', sourcePath: 'MIRL.md' }),
    )) as { rewrite: { base_hash: string } };

    await review(page).getByRole('button', { name: '确认并写入' }).click();
    await expect(review(page).getByRole('region', { name: '扫描全仓' })).toBeVisible();
    await expect(page.getByTestId('scan-summary')).toHaveCount(0);
    await expect(review(page).locator('.review-history__list li').first()).toContainText('scan-import');
    const commands = (await host.calls()).map((c) => c.command);
    const apply = (await host.calls()).find((c) => c.command === 'apply_rewrite');
    expect(apply?.args).toMatchObject({
      op: 'scan-import',
      baseHash: rewrite.rewrite.base_hash,
      sourcePath: 'MIRL.md',
      projectPath: '/home/demo/mirl-demo',
    });
    expect(commands.lastIndexOf('history_list')).toBeGreaterThan(commands.lastIndexOf('apply_rewrite'));
    // The board shows the imported findings at once.
    await sidebar(page).getByRole('button', { name: '目标' }).click();
    await expect(page.getByTestId('goal-view')).toContainText('补上安装说明');
  });

  test('restore preview of v2, and a file changed before the confirm', async ({ page, server }) => {
    // The watcher has not reported the outside edit yet when the confirm is pressed.
    const host = await openReview(page, server.origin, { seedHistory: true, watchDelayMs: 600_000 });
    await review(page).getByRole('button', { name: '刷新历史' }).click();
    const entries = review(page).locator('.review-history__list li');
    await expect(entries.locator('.review-tag')).toHaveText(['v3', 'v2', 'v1']);
    await entries.filter({ hasText: 'v2' }).getByRole('button', { name: '预览恢复' }).click();
    await expect(review(page).getByRole('heading', { name: '恢复到 v2' })).toBeVisible();
    await expect(review(page).getByRole('columnheader')).toHaveText(['v2（还原点）', '当前 MIRL.md']);

    await host.externalEdit('MIRL.md', '别的程序加的一行');
    await review(page).getByRole('button', { name: '确认并写入' }).click();
    await expect(page.getByRole('alert')).toContainText('rebase required');
    await expect(review(page).getByRole('heading', { name: '恢复到 v2' })).toBeVisible();
    expect((await host.calls()).filter((c) => c.command === 'apply_rewrite')).toHaveLength(1);
    // Said beside the buttons, and the preview says it is stale.
    await expect(page.getByRole('alert')).toBeInViewport();
    await expect(review(page).getByTestId('review-preview-stale')).toContainText('这份预览已过期');
    await expect(review(page).getByRole('button', { name: '确认并写入' })).toHaveCount(0);
    await review(page).getByRole('button', { name: '取消' }).click();
    await expect(review(page).getByRole('region', { name: '版本历史' })).toBeVisible();
  });

  for (const width of [1280, 700]) {
    test(`${width} px: a refused import at the foot of a long preview is reported there, and the preview says it is stale`, async ({ page, server }) => {
      await page.setViewportSize({ width: 1280, height: 800 });
      const host = await openReview(page, server.origin, { watchDelayMs: 600_000 });
      // A low window: the preview is taller than the view, its buttons at the foot.
      await page.setViewportSize({ width, height: 420 });
      await scanButton(page).click();
      await review(page).getByRole('button', { name: '预览导入' }).click();
      const confirm = review(page).getByRole('button', { name: '确认并写入' });
      await confirm.scrollIntoViewIfNeeded();
      await expect(confirm).toBeInViewport();
      await host.externalEdit('MIRL.md', '别的程序加的一行');
      const pressedAt = (await confirm.boundingBox())!;
      await confirm.click();
      const alert = review(page).getByRole('alert');
      await expect(alert).toContainText('rebase required');
      await expect(alert).toBeInViewport();
      // Beside the buttons the person pressed, not at the head of the screen.
      const alertBox = (await alert.boundingBox())!;
      expect(Math.abs(alertBox.y - pressedAt.y), `alert at ${alertBox.y}, button at ${pressedAt.y}`).toBeLessThan(160);
      await expect(review(page).getByTestId('review-preview-stale')).toBeInViewport();
      await expect(review(page).getByText('已过期', { exact: true })).toBeVisible();
      // A fresh preview from the changed file writes.
      await review(page).getByRole('button', { name: '重新预览' }).click();
      await expect(review(page).getByTestId('review-preview-stale')).toHaveCount(0);
      await review(page).getByRole('button', { name: '确认并写入' }).click();
      await expect(review(page).getByRole('region', { name: '扫描全仓' })).toBeVisible();
      expect((await host.calls()).filter((c) => c.command === 'apply_rewrite')).toHaveLength(2);
    });
  }

  for (const width of [1280, 700]) {
    test(`${width} px: no line of a long import preview shows below or beside its pinned foot, wherever it is scrolled`, async ({ page, server }) => {
      await page.setViewportSize({ width: 1280, height: 800 });
      await openReview(page, server.origin);
      await page.setViewportSize({ width, height: 420 });
      await scanButton(page).click();
      await review(page).getByRole('button', { name: '预览导入' }).click();
      await expect(review(page).getByRole('button', { name: '确认并写入' })).toBeVisible();
      const seen = await page.evaluate(async () => {
        const area = document.querySelector<HTMLElement>('.workspace__content')!;
        const foot = document.querySelector<HTMLElement>('.review-preview__foot')!;
        const grid = document.querySelector<HTMLElement>('.diff-grid')!;
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const through: string[] = [];
        for (let top = 0; top <= area.scrollHeight - area.clientHeight; top += 10) {
          area.scrollTop = top;
          await frame();
          const [a, f, g] = [area.getBoundingClientRect(), foot.getBoundingClientRect(), grid.getBoundingClientRect()];
          for (let y = Math.ceil(f.top); y < a.bottom; y += 3) {
            for (const x of [g.left + 4, (g.left + g.right) / 2, g.right - 4]) {
              if (document.elementFromPoint(x, y)?.closest('.diff-grid')) through.push(`scrolled ${top}: diff at ${Math.round(x)},${y}`);
            }
          }
        }
        return through;
      });
      expect(seen.slice(0, 5)).toEqual([]);
    });
  }

  test('an outside edit reported while the preview shows marks it stale before any press', async ({ page, server }) => {
    const host = await openReview(page, server.origin);
    await scanButton(page).click();
    await review(page).getByRole('button', { name: '预览导入' }).click();
    await expect(review(page).getByRole('button', { name: '确认并写入' })).toBeVisible();
    await host.externalEdit('MIRL.md', '别的程序加的一行');
    await expect(review(page).getByTestId('review-preview-stale')).toContainText('MIRL.md 在预览之后被改动过');
    await expect(review(page).getByRole('button', { name: '重新预览' })).toBeEnabled();
    expect((await host.calls()).filter((c) => c.command === 'apply_rewrite')).toHaveLength(0);
  });

  test('history rows say a restore point is the file before that change, in the one date style', async ({ page, server }) => {
    await openReview(page, server.origin, { seedHistory: true, today: '2026-05-10' });
    await review(page).getByRole('button', { name: '刷新历史' }).click();
    const v2 = review(page).locator('.review-history__list li').filter({ hasText: 'v2' });
    await expect(v2).toContainText('board-edit 这次改动之前');
    // 08:00 UTC, written as the other dates of the app are (zh-CN, 24 h).
    const expected = await page.evaluate(() =>
      new Intl.DateTimeFormat('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(Date.parse('2026-05-10T08:00:00Z')),
    );
    await expect(v2.locator('.review-history__at')).toHaveText(new RegExp(`^${expected.replace(/[/.]/g, '\\$&')}`));
    await expect(v2).not.toContainText(/AM|PM/);
    await v2.getByRole('button', { name: '预览恢复' }).click();
    // The restore takes out what the current file added since v2, and says so.
    const diff = review(page).locator('.diff-summary');
    await expect(diff).toHaveText(/^恢复后将去掉当前文件的 \d+ 行，加回还原点的 \d+ 行$/);
    await expect(diff).not.toContainText('右侧新增');
  });

  test('the scan button reads 扫描中… while the prompt loads', async ({ page, server }) => {
    const host = await openReview(page, server.origin);
    await host.holdNext('alignment_prompt');
    await review(page).getByRole('button', { name: '对齐提示词' }).click();
    await expect(scanButton(page)).toHaveText('扫描中…');
    await expect(scanButton(page)).toBeDisabled();
    await expect(review(page).getByRole('button', { name: '刷新历史' })).toBeDisabled();
    await host.release('alignment_prompt');
    await expect(scanButton(page)).toHaveText('扫描');
    await expect(review(page).getByLabel('对齐提示词内容')).toHaveValue(/逐条核对/);
    await expect(review(page).getByRole('region', { name: '对齐提示词' })).toContainText('mirl align --review');
  });

  test('read-only: import and restore are off with their tooltips; scan, history and prompt work', async ({ page, server }) => {
    const raw = createDemoModel({ scenario: 'basic' }).snapshot(null, []);
    const findings = {
      loose_checkboxes: [{ path: 'docs/a.md', line: 3, text: 'x', completed: false }],
      code_comments: [],
      stats: { files_scanned: 2, files_skipped: 0, duplicates_filtered: 0 },
    };
    server.script((r) => {
      if (r.path === '/api/v1/health') return { json: { ok: true, read_only: true } };
      if (r.path === '/api/v1/snapshot') return { json: raw };
      if (r.path === '/api/v1/scan') return { json: findings };
      if (r.path === '/api/v1/history') return { json: [{ version: 1, at: '2026-05-10T08:00:00Z', file: 'MIRL.md', op: 'board-add', bytes: 10, blob: 'v000001.snap' }] };
      if (r.path === '/api/v1/align/prompt') return { text: '核对每个任务' };
      return undefined;
    });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await sidebar(page).getByRole('button', { name: '扫描与历史' }).click();
    await scanButton(page).click();
    await expect(page.getByTestId('scan-summary')).toContainText('发现 1 条');
    const importButton = review(page).getByRole('button', { name: '预览导入' });
    await expect(importButton).toBeDisabled();
    await expect(importButton).toHaveAttribute('title', '只读模式下不能导入');
    await review(page).getByRole('button', { name: '刷新历史' }).click();
    const restore = review(page).getByRole('button', { name: '预览恢复' });
    await expect(restore).toBeDisabled();
    await expect(restore).toHaveAttribute('title', '只读模式下不能恢复');
    await review(page).getByRole('button', { name: '对齐提示词' }).click();
    await expect(review(page).getByLabel('对齐提示词内容')).toHaveValue('核对每个任务');
  });
});
