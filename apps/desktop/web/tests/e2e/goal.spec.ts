import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Page } from '@playwright/test';
import { createDemoModel } from '../../src/demo/model';
import { textContrasts } from './support/contrast';

// The desktop form scopes every board id by its source file.
const sid = (id: string, path = 'MIRL.md') => JSON.stringify([path, id]);
const card = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(id)}']`);
const region = (page: Page, name: string) => page.locator(`[data-region="${name}"]`);
const live = (page: Page) => page.getByTestId('goal-announcement');

async function moves(host: FakeHost) {
  return (await host.calls())
    .filter((c) => c.command === 'mutate' || c.command === 'project_mutate')
    .map((c) => c.args!.intent as Record<string, unknown>)
    .filter((i) => i.type === 'move_task');
}

async function open(page: Page, origin: string, scenario: 'basic' | 'strict' | 'multi' | 'empty-loose' = 'basic', query = '') {
  const host = await installFakeHost(page, { label: 'main', scenario, today: '2026-05-10' });
  await page.goto(`${origin}/${query}`);
  await expect(page.getByTestId(scenario === 'empty-loose' ? 'goal-empty' : 'goal-view')).toBeVisible();
  return host;
}

test.describe('goal board', () => {
  test('dragging a Todo card onto the focus region moves it to the top of Doing', async ({ page, server }) => {
    await page.setViewportSize({ width: 1180, height: 780 });
    const host = await open(page, server.origin);
    await card(page, 'k3m9x2').dragTo(region(page, 'focus'));
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”已移动到Doing顶部');
    expect(await moves(host)).toEqual([{ type: 'move_task', id: 'k3m9x2', column: 'doing', target: { type: 'column_start' } }]);
    await expect(region(page, 'focus').locator('article').first()).toHaveAttribute('data-task-id', sid('k3m9x2'));
    await expect(card(page, 'k3m9x2')).toBeFocused();

    await card(page, 'k3m9x2').dragTo(region(page, 'focus'));
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”仍在Doing');
    expect(await moves(host)).toHaveLength(1);
  });

  test('a completed task dropped on its own open lane still sends', async ({ page, server }) => {
    const host = await open(page, server.origin);
    await card(page, 'q8w1e5').locator('.task-check').click();
    await page.keyboard.press('Enter');
    await expect(region(page, 'done')).toContainText('仍在「Todo」');
    await card(page, 'q8w1e5').dragTo(page.locator('#goal-todo-region .todo-lane').first());
    await expect.poll(async () => (await moves(host)).map((m) => m.column)).toEqual(['todo']);
  });

  test('the same move from the keyboard, wide and as a bottom sheet', async ({ page, server }) => {
    for (const width of [1180, 700]) {
      await page.setViewportSize({ width, height: 780 });
      const host = await open(page, server.origin);
      const c = card(page, 'k3m9x2');
      await c.focus();
      await page.keyboard.press('Shift+F10');
      const menu = page.getByRole('menu', { name: /任务菜单$/ });
      await menu.getByRole('menuitem', { name: /移动到…/ }).click();
      await page.getByRole('menu', { name: '移动到列' }).getByRole('menuitem', { name: 'Doing' }).click();
      await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”已移动到Doing顶部');
      expect(await moves(host)).toEqual([{ type: 'move_task', id: 'k3m9x2', column: 'doing', target: { type: 'column_start' } }]);
      await expect(card(page, 'k3m9x2')).toBeFocused();
      await page.evaluate(() => localStorage.clear());
    }
  });

  test('read-only: a dragover is refused', async ({ page, server }) => {
    const raw = createDemoModel({ scenario: 'basic' }).snapshot(null, []);
    server.script((r) => {
      if (r.path === '/api/v1/health') return { json: { ok: true, read_only: true } };
      if (r.path === '/api/v1/snapshot') return { json: raw };
      return undefined;
    });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    const effect = await page.evaluate(() => {
      const zone = document.querySelector('[data-region="focus"]')!;
      const data = new DataTransfer();
      data.setData('text/plain', 'k3m9x2');
      data.dropEffect = 'move';
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      return data.dropEffect;
    });
    expect(effect).toBe('none');
    await expect(page.locator('.is-drop-target')).toHaveCount(0);
  });

  test('strict: a drop on Done asks for the outcome', async ({ page, server }) => {
    const host = await open(page, server.origin, 'strict');
    await card(page, 'k3m9x2').dragTo(region(page, 'done'));
    const dialog = page.getByRole('dialog', { name: '确认任务结局' });
    await expect(dialog).toBeVisible();
    await expect(live(page)).toHaveText('正在把“把同步面板的错误提示改成中文”移动到Done顶部');
    await dialog.getByRole('button', { name: '取消' }).click();
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”没有移动，仍保留原位置');
    expect(await moves(host)).toEqual([]);

    await card(page, 'k3m9x2').dragTo(region(page, 'done'));
    await dialog.getByRole('textbox', { name: '完成说明' }).fill('验收通过');
    await host.holdNext('project_mutate');
    await dialog.getByRole('button', { name: '确认完成' }).click();
    await expect(dialog.getByRole('button', { name: '写入中…' })).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(dialog).toBeVisible();
    await host.release('project_mutate');
    await expect(dialog).toHaveCount(0);
    await expect(live(page)).toHaveText('“把同步面板的错误提示改成中文”已移动到Done顶部');
    const sent = await moves(host);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ id: 'k3m9x2', column: 'done', note: '验收通过' });
  });

  test('confirmCompletion: "标为完成？"', async ({ page, server }) => {
    const host = await open(page, server.origin);
    await card(page, 'k3m9x2').locator('.task-check').click();
    const dialog = page.getByRole('dialog', { name: '标为完成？' });
    await expect(dialog.getByRole('button', { name: /完成/ }).last()).toBeFocused();
    await page.evaluate(() =>
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })),
    );
    await expect(dialog).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await card(page, 'k3m9x2').locator('.task-check').click();
    await page.keyboard.press('Enter');
    await expect(dialog).toHaveCount(0);
    await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'mutate' || c.command === 'project_mutate').length).toBe(1);
    await expect(card(page, 'k3m9x2')).toHaveAttribute('aria-label', /^已完成/);
  });

  test('focus limit, queue and collapsed regions survive a reload', async ({ page, server }) => {
    await page.setViewportSize({ width: 1180, height: 780 });
    const host = await open(page, server.origin);
    // A third Doing task.
    await card(page, 'k3m9x2').dragTo(region(page, 'focus'));
    await expect(live(page)).toHaveText(/已移动到Doing顶部/);
    await expect(region(page, 'focus').locator('article.task-card--focus')).toHaveCount(1);
    await expect(page.getByText('「Doing」还有 2 项未展开')).toBeVisible();
    const second = page.locator('.focus-queue__row').nth(1);
    const id = await second.getAttribute('data-queue-id');
    await second.getByRole('button', { name: '提到最前' }).click();
    await expect(region(page, 'focus').locator('article.task-card--focus')).toHaveAttribute('data-task-id', id!);
    expect((await moves(host)).at(-1)).toMatchObject({ id: (JSON.parse(id!) as string[])[1], column: 'doing' });
    const minus = page.getByRole('button', { name: '减少同时显示数' });
    const plus = page.getByRole('button', { name: '增加同时显示数' });
    await expect(minus).toBeDisabled();
    for (let i = 0; i < 4; i++) await plus.click();
    await expect(plus).toBeDisabled();
    await page.getByRole('button', { name: '收起待办' }).click();
    await page.getByRole('button', { name: '收起Done' }).click();
    await page.reload();
    await expect(page.getByTestId('goal-view')).toBeVisible();
    await expect(plus).toBeDisabled();
    const todo = page.locator('#goal-todo-region');
    await expect(page.getByRole('button', { name: '展开待办' })).toBeVisible();
    expect(Math.round((await todo.boundingBox())!.height)).toBe(44);
    expect(Math.round((await page.locator('#goal-done-region').boundingBox())!.width)).toBe(44);
  });

  test('due chips follow the today lists; focus and done stay unfiltered', async ({ page, server }) => {
    await open(page, server.origin, 'basic', '?today=2026-05-10');
    const raw = (await page.evaluate(() => window.__MIRL_HOST__!.invoke('snapshot'))) as {
      today: Record<string, unknown[]>;
    };
    for (const key of ['overdue', 'today', 'upcoming'] as const) {
      const chip = page.locator(`[data-filter="${key}"]`);
      await expect(chip.locator('.due-summary__count')).toHaveText(String(raw.today[key]!.length));
      if (raw.today[key]!.length === 0) await expect(chip).toBeDisabled();
    }
    const focusBefore = await region(page, 'focus').locator('article').count();
    const doneBefore = await region(page, 'done').locator('article').count();
    await page.locator('[data-filter="overdue"]').click();
    await expect(page.locator('#goal-todo-region article')).toHaveCount(raw.today.overdue!.length);
    await expect(region(page, 'focus').locator('article')).toHaveCount(focusBefore);
    await expect(region(page, 'done').locator('article')).toHaveCount(doneBefore);
  });

  test('layout at several window sizes', async ({ page, server }) => {
    await page.setViewportSize({ width: 1180, height: 780 });
    await open(page, server.origin);
    const width = async (sel: string) => (await page.locator(sel).boundingBox())!;
    let board = await width('.goal-layout');
    let done = await width('#goal-done-region');
    expect(done.width).toBeCloseTo(Math.min(340, Math.max(232, (board.width - 14) * 0.2 + 0)), -1);
    expect(done.width).toBeGreaterThanOrEqual(232);
    expect(done.width).toBeLessThanOrEqual(340);

    await page.setViewportSize({ width: 980, height: 780 });
    board = await width('.goal-layout');
    done = await width('#goal-done-region');
    expect(done.width).toBeGreaterThanOrEqual(200);
    expect(done.width).toBeLessThanOrEqual(260);
    await expect(page.locator('canvas.ribbon--heading')).toBeHidden();

    await page.setViewportSize({ width: 760, height: 780 });
    const focus = await width('[data-region="focus"]');
    const todo = await width('#goal-todo-region');
    done = await width('#goal-done-region');
    expect(todo.y).toBeGreaterThan(focus.y);
    expect(done.y).toBeGreaterThan(todo.y);
    expect(Math.abs(done.x - focus.x)).toBeLessThan(1);

    await page.setViewportSize({ width: 1000, height: 600 });
    board = await width('.goal-layout');
    const focusBox = await width('[data-region="focus"]');
    expect(focusBox.height).toBeLessThanOrEqual(board.height * 0.55 + 1);
  });

  test('multi-source: titles, lanes and a cross-source drop', async ({ page, server }) => {
    await page.setViewportSize({ width: 1180, height: 780 });
    const host = await open(page, server.origin, 'multi');
    // The first visit of a multi-source project asks which sources to enrol; Escape enrols all.
    await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.locator('#goal-focus-title')).toHaveText('推进中');
    await expect(page.locator('#goal-done-title')).toHaveText('已完成');
    const names = await page.locator('.todo-lane__name').allTextContents();
    expect(names.filter((n) => / · /.test(n)).length).toBeGreaterThanOrEqual(2);
    const lanes = page.locator('.todo-lane[data-lane]');
    const first = lanes.first();
    const other = lanes.nth(1);
    const dragged = first.locator('article[data-task-id]').first();
    const title = (await dragged.locator('.task-card__body').innerText()).trim();
    await dragged.dragTo(other);
    await expect(page.getByTestId('status-banner')).toContainText('不能跨来源文件移动或新增任务，请选择同一文件的列。');
    await expect(live(page)).toHaveText(`“${title}”没有移动，仍保留原位置`);
    void host;
  });

  test('an empty managed file with list items offers loose reading', async ({ page, server }) => {
    const source = {
      path: 'MIRL.md', status: 'managed', writable: true, preview: '', preview_truncated: false, loose_candidates: 4,
      loose: false, error: null, revision: 'r1', task_count: 0, completion_policy: 'normal',
    };
    const raw = {
      project_path: '/home/demo/empty', revision: 'rev-empty-1', completion_policy: 'normal',
      columns: [], tasks: [], today: { overdue: [], today: [], upcoming: [], next: [] },
      sources: [source], selected_source: 'MIRL.md', warnings: [],
    };
    const host = await installFakeHost(page, { label: 'main', results: { snapshot: raw, project_snapshot: raw } });
    await page.goto(server.origin);
    const empty = page.getByTestId('goal-empty');
    await expect(empty).toContainText('还没有 Project Task');
    await expect(empty).toContainText('文件已读取，其中没有复选框');
    await expect(empty).toContainText('不过「MIRL.md」里有「- 」列表项（4 行）。');
    await empty.getByRole('button', { name: '启用宽松解析' }).click();
    await expect
      .poll(async () => (await host.calls()).filter((c) => c.command === 'project_snapshot').map((c) => c.args!.looseSources))
      .toContainEqual(['MIRL.md']);
  });

  test('a snapshot whose only source failed to read names the failure, not an empty project', async ({ page, server }) => {
    const error = 'frontmatter is not valid YAML: mapping values are not allowed here at line 2, column 9';
    const source = {
      path: 'MIRL.md', status: 'error', writable: false, preview: '', preview_truncated: false, loose_candidates: 0,
      loose: false, error, revision: 'r1', task_count: 0, completion_policy: 'normal',
    };
    const raw = {
      project_path: '/home/demo/broken', revision: 'rev-broken-1', completion_policy: 'normal',
      columns: [], tasks: [], today: { overdue: [], today: [], upcoming: [], next: [] },
      sources: [source], selected_source: null, warnings: [`MIRL.md: ${error}`],
    };
    await installFakeHost(page, { label: 'main', results: { snapshot: raw, project_snapshot: raw } });
    await page.goto(server.origin);
    const empty = page.getByTestId('goal-empty');
    await expect(empty.getByRole('heading')).toHaveText('任务来源读取失败');
    await expect(empty.getByRole('list', { name: '读取错误' }).getByRole('listitem')).toHaveText([`MIRL.md${error}历史与恢复`]);
    await expect(empty).not.toContainText('还没有 Project Task');
    await expect(empty).not.toContainText('来源已连接');
    const sync = page.locator('aside.sidebar .sidebar-status__row', { hasText: '文件同步' });
    await expect(sync).toContainText('需要处理');
    await expect(sync.locator('.status-light')).toHaveClass(/status-light--error/);
    // The discovery hints keep the same text behind their toggle.
    await page.getByRole('button', { name: /发现提示/ }).click();
    await expect(page.getByRole('list', { name: '发现提示' })).toHaveText(`MIRL.md: ${error}`);
  });

  test('breaking the file while it is open shows the failure; mending it brings the board back', async ({ page, server }) => {
    const host = await open(page, server.origin);
    const sync = page.locator('aside.sidebar .sidebar-status__row', { hasText: '文件同步' });
    await expect(sync).toContainText('正在监听');
    const tasks = await page.getByTestId('goal-view').locator('article[data-task-id]').count();
    expect(tasks).toBeGreaterThan(0);

    const error = 'frontmatter is not valid YAML: did not find expected key at line 3';
    await host.externalBreak('MIRL.md', error);
    const empty = page.getByTestId('goal-empty');
    await expect(empty.getByRole('listitem')).toHaveText(`MIRL.md${error}历史与恢复`);
    await expect(empty).not.toContainText('还没有 Project Task');
    await expect(sync).toContainText('需要处理');

    await host.externalBreak('MIRL.md', null);
    await expect(page.getByTestId('goal-view').locator('article[data-task-id]')).toHaveCount(tasks);
    await expect(empty).toHaveCount(0);
    await expect(sync).toContainText('正在监听');
    await expect(sync.locator('.status-light')).toHaveClass(/status-light--watching/);
  });
});

const boxesMeet = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The refusal the real command gives once another program removed the task the board still shows.
const GONE = 'task not found: k3m9x2';

test.describe('a refused write', () => {
  const writes: Array<{ name: string; act: (page: Page) => Promise<void>; restored: (page: Page) => Promise<void> }> = [
    {
      name: 'a move from the task menu',
      act: async (page) => {
        await card(page, 'k3m9x2').focus();
        await page.keyboard.press('Shift+F10');
        await page.getByRole('menu').getByRole('menuitem', { name: /开始处理/ }).click();
      },
      restored: async (page) => {
        await expect(region(page, 'todo').locator(`article[data-task-id='${sid('k3m9x2')}']`)).toBeVisible();
        await expect(region(page, 'focus').locator(`article[data-task-id='${sid('k3m9x2')}']`)).toHaveCount(0);
      },
    },
    {
      name: 'a priority from the task menu',
      act: async (page) => {
        await card(page, 'k3m9x2').focus();
        await page.keyboard.press('Shift+F10');
        await page.getByRole('menu').getByRole('menuitem', { name: /优先级…/ }).click();
        await page.getByRole('menu', { name: '设置优先级' }).getByRole('menuitem', { name: /!3/ }).click();
      },
      restored: async (page) => {
        await expect(card(page, 'k3m9x2').locator('.priority')).toHaveAttribute('aria-label', '优先级 1');
      },
    },
    {
      name: 'a body edit',
      act: async (page) => {
        await card(page, 'k3m9x2').focus();
        await page.keyboard.press('Enter');
        await page.getByRole('dialog', { name: '编辑任务正文' }).getByRole('textbox').fill('改过的正文');
        await page.keyboard.press('Enter');
      },
      restored: async (page) => {
        await expect(card(page, 'k3m9x2').locator('.task-card__body')).toHaveText('把同步面板的错误提示改成中文');
        // The editor keeps the text for another try; closing it keeps the notice.
        const editor = page.getByRole('dialog', { name: '编辑任务正文' });
        await expect(editor.getByRole('textbox')).toHaveValue('改过的正文');
        await page.keyboard.press('Escape');
        await expect(editor).toHaveCount(0);
      },
    },
  ];

  for (const write of writes) {
    test(`${write.name}: the card is put back and says why, until the next write`, async ({ page, server }) => {
      await page.setViewportSize({ width: 1180, height: 780 });
      const host = await open(page, server.origin);
      await host.failNext('project_mutate', GONE);
      await write.act(page);
      await write.restored(page);
      const notice = card(page, 'k3m9x2').getByRole('status');
      await expect(notice).toContainText('操作没有完成');
      await expect(notice).toContainText(GONE);
      // Only the card written to says so.
      await expect(page.locator('.goal-view .task-card__notice')).toHaveCount(1);
      await expect(page.getByTestId('status-banner')).toContainText(GONE);

      // The next write takes the notice away.
      await card(page, 'q8w1e5').dragTo(region(page, 'focus'));
      await expect(live(page)).toContainText('已移动到');
      await expect(page.locator('.task-card__notice')).toHaveCount(0);
    });
  }

  test('the notice leaves by itself after a while', async ({ page, server }) => {
    await page.setViewportSize({ width: 1180, height: 780 });
    await page.clock.install();
    const host = await open(page, server.origin);
    await host.failNext('project_mutate', GONE);
    await card(page, 'k3m9x2').focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').getByRole('menuitem', { name: /开始处理/ }).click();
    await expect(card(page, 'k3m9x2').getByRole('status')).toContainText(GONE);
    await page.clock.runFor(2_000);
    await expect(card(page, 'k3m9x2').getByRole('status')).toBeVisible();
    await page.clock.runFor(10_000);
    await expect(card(page, 'k3m9x2').getByRole('status')).toHaveCount(0);
  });
});

test.describe('goal heading in both colour schemes', () => {
  for (const scheme of ['light', 'dark'] as const) {
    test(`${scheme}: every enabled due chip reads at 4.5:1 in each selection`, async ({ page, server }, testInfo) => {
      await page.emulateMedia({ colorScheme: scheme });
      await page.setViewportSize({ width: 1280, height: 800 });
      await open(page, server.origin);
      const chips = page.getByRole('group', { name: '按截止日期筛选队列' }).getByRole('button');
      await expect(chips).toHaveCount(4);
      let judged = 0;
      for (const key of ['all', 'overdue', 'today', 'upcoming']) {
        const chip = chips.and(page.locator(`[data-filter="${key}"]`));
        if (await chip.isDisabled()) continue;
        await chip.click();
        await expect(chip).toHaveAttribute('aria-pressed', 'true');
        for (const other of await chips.all()) {
          if (await other.isDisabled()) continue;
          for (const { text, ratio } of await textContrasts(other)) {
            judged += 1;
            expect(ratio, `${scheme}, "${key}" selected: "${text}"`).toBeGreaterThanOrEqual(4.5);
          }
        }
      }
      // The basic project has a task in every due set, so all four selections were judged.
      expect(judged).toBe(4 * 4 * 2);
      await chips.first().click();
      await testInfo.attach(`goal-${scheme}.png`, { body: await page.screenshot(), contentType: 'image/png' });
    });

    for (const width of [1280, 1000]) {
      test(`${scheme}, ${width} px: the ribbon stays clear of the title and the chips`, async ({ page, server }) => {
        await page.emulateMedia({ colorScheme: scheme });
        await page.setViewportSize({ width, height: 800 });
        await open(page, server.origin);
        const ribbon = (await page.locator('.goal-view__heading .ribbon--heading').boundingBox())!;
        expect(ribbon.width).toBeGreaterThan(40);
        const parts = [page.locator('.goal-view__title'), ...(await page.locator('.due-summary__chip').all())];
        expect(parts).toHaveLength(5);
        for (const part of parts) {
          const box = (await part.boundingBox())!;
          expect(boxesMeet(ribbon, box), `${await part.textContent()} under the ribbon`).toBe(false);
        }
      });
    }
  }
});
