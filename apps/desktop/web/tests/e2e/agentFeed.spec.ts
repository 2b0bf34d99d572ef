import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { Page } from '@playwright/test';
import { aiRecord } from '../support/ai';

const PROJECT = '/home/demo/mirl-demo';
const sidebar = (page: Page) => page.locator('aside.sidebar');
const aiBadge = (page: Page) => sidebar(page).getByRole('button', { name: 'AI' }).locator('.primary-nav__badge');
const view = (page: Page) => page.getByTestId('ai-view');

// Raw records as ai_list answers them, in the demo project.
const record = (over: Record<string, unknown>) =>
  ({ ...aiRecord({ workspace: PROJECT, title: null, event_at: 1_700_000_000_000, received_at: 1_700_000_000_000 }), ...over });

async function openFeed(page: Page, origin: string) {
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  await sidebar(page).getByRole('button', { name: 'AI' }).click();
  await expect(view(page)).toBeVisible();
}

test.describe('agent feed', () => {
  test('demo records lie outside the project; all workspaces shows them and the badge', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main' });
    await openFeed(page, server.origin);
    await expect(view(page)).toContainText('当前项目没有会话');
    await expect(view(page)).toContainText('宿主已接入，但没有工作目录位于这个项目之下的会话。切到「所有工作区」可以看到其余 4 个。');
    await expect(aiBadge(page)).toHaveCount(0);
    const scope = page.getByRole('group', { name: '会话范围' });
    await expect(scope.getByRole('button', { name: '当前项目' })).toHaveAttribute('aria-pressed', 'true');
    await scope.getByRole('button', { name: '所有工作区' }).click();
    await expect(aiBadge(page)).toHaveText('3');
    await expect(view(page).locator('.ai-card')).toHaveCount(4);
  });

  test('sections and pills in their orders; 已处理 only once its pill is pressed', async ({ page, server }) => {
    const states = ['running', 'handled', 'seen', 'unread', 'failed', 'waiting'];
    await installFakeHost(page, {
      label: 'main',
      results: {
        ai_list: {
          connected: true,
          records: states.map((state, i) => record({ session_id: `r${i}`, state, title: `会话 ${state}` })),
        },
      },
    });
    await openFeed(page, server.origin);
    const heads = view(page).locator('.ai-section__head');
    await expect(heads).toHaveText(['等你回复 1', '失败 1', '完成未读 1', '运行中 1', '已读 1']);
    const pills = page.getByRole('group', { name: '按状态筛选会话' }).getByRole('button');
    await expect(pills).toHaveText(['运行中 1', '等你回复 1', '完成未读 1', '失败 1', '已读 1', '已处理 1']);
    await expect(pills.last()).toHaveAttribute('aria-pressed', 'false');
    await pills.last().click();
    await expect(heads).toHaveText(['等你回复 1', '失败 1', '完成未读 1', '运行中 1', '已读 1', '已处理 1']);
    await expect(aiBadge(page)).toHaveText('3');
  });

  test('标记已读 moves the record under 已读; filters and the unconnected feed', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await openFeed(page, server.origin);
    await page.getByRole('group', { name: '会话范围' }).getByRole('button', { name: '所有工作区' }).click();
    const waiting = view(page).getByRole('article', { name: '需要确认迁移脚本' });
    await waiting.getByRole('button', { name: '标记已读' }).click();
    const seen = view(page).locator('.ai-section--seen');
    await expect(seen.getByRole('article', { name: '需要确认迁移脚本' })).toBeVisible();
    await expect(seen.getByRole('button', { name: '标记已读' })).toHaveCount(0);
    await expect(aiBadge(page)).toHaveText('2');
    const ack = (await host.calls()).find((c) => c.command === 'ai_ack');
    expect(ack?.args).toEqual({ source: 'claude', session: 'a11', confirmDigest: null });

    const pills = page.getByRole('group', { name: '按状态筛选会话' }).getByRole('button');
    for (const name of ['运行中', '等你回复', '完成未读', '失败', '已读']) {
      await pills.filter({ hasText: name }).click();
    }
    await expect(view(page)).toContainText('当前筛选下没有会话');

    await host.setResult('ai_list', { records: [], connected: false });
    await host.emit('desktop://ai-changed', null);
    await expect(view(page)).toContainText('还没有宿主接入');
    await expect(view(page)).toContainText('mirl hooks instructions --agent nuvra-relay');
  });

  test('changed files, outcomes, and the session link by the setting', async ({ page, server }) => {
    const host = await installFakeHost(page, {
      label: 'main',
      results: {
        ai_list: {
          connected: true,
          records: [
            record({
              session_id: 'files',
              title: '改文件',
              state: 'unread',
              outcome: 'max-tokens',
              changed_files: [`${PROJECT}/src/a.ts`, `${PROJECT}/src/b.ts`],
              changed_file_count: 5,
              open_url: 'https://agent.example/s/files',
            }),
            record({ session_id: 'done', title: '完成了', state: 'seen', outcome: 'completed' }),
          ],
        },
      },
    });
    await openFeed(page, server.origin);
    const files = view(page).getByRole('article', { name: '改文件' });
    const list = files.getByRole('list', { name: '改动 5 个文件' });
    await expect(list.getByRole('listitem')).toHaveText(['src/a.ts', 'src/b.ts', '+3']);
    await expect(files).toContainText('超出上下文');
    const done = view(page).getByRole('article', { name: '完成了' });
    await expect(done.locator('.ai-card__outcome')).toHaveCount(0);
    await expect(done.getByRole('list')).toHaveCount(0);
    const doneOpen = done.getByRole('button', { name: '打开会话' });
    await expect(doneOpen).toBeDisabled();
    await expect(doneOpen).toHaveAttribute('title', '来源没有提供会话链接');

    await files.getByRole('button', { name: '打开会话' }).click();
    await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'open_session_window').length).toBe(1);
    const opened = (await host.calls()).find((c) => c.command === 'open_session_window');
    expect(opened?.args).toEqual({ url: 'https://agent.example/s/files' });

    await page.evaluate(() =>
      localStorage.setItem('mirl.app-settings.v1', JSON.stringify({ openSession: 'new-tab' })),
    );
    await page.reload();
    await sidebar(page).getByRole('button', { name: 'AI' }).click();
    await view(page).getByRole('article', { name: '改文件' }).getByRole('button', { name: '打开会话' }).click();
    await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'open_external').length).toBe(1);
  });

  test('without a project: no scope switch, 转为任务 off with its tooltip', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', failures: { snapshot: 'no project is open' } });
    await page.goto(server.origin);
    await expect(page.getByRole('heading', { name: /选择项目目录/ })).toBeVisible();
    await sidebar(page).getByRole('button', { name: 'AI' }).click();
    await expect(view(page).locator('.ai-card')).toHaveCount(4);
    await expect(page.getByRole('group', { name: '会话范围' })).toHaveCount(0);
    const toTask = view(page).getByRole('article', { name: '整理依赖' }).getByRole('button', { name: '转为任务' });
    await expect(toTask).toBeDisabled();
    await expect(toTask).toHaveAttribute('title', '先打开一个项目');
  });

  test('确认执行 with a digest changed since the load shows the native refusal', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await openFeed(page, server.origin);
    await host.aiUpsert({ source: 'claude', session_id: 'a11', workspace: PROJECT, action: 'delete-inbox', params: '{"files":2}', params_digest: 'd1' });
    await host.emit('desktop://ai-changed', null);
    const card = view(page).getByRole('article', { name: '需要确认迁移脚本' });
    await expect(card).toContainText('待确认：delete-inbox');
    // The host rewrites the parameters; the page has not heard of it yet.
    await host.aiUpsert({ source: 'claude', session_id: 'a11', params: '{"files":9}', params_digest: 'd2' });
    await card.getByRole('button', { name: '确认执行' }).click();
    await expect(page.getByRole('alert')).toContainText('参数摘要不匹配（期望 d2）');
    const ack = (await host.calls()).find((c) => c.command === 'ai_ack');
    expect(ack?.args).toEqual({ source: 'claude', session: 'a11', confirmDigest: 'd1' });
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect(page.getByRole('alert')).toHaveCount(0);
  });

  test('转为任务 writes to the open project and links the record', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await openFeed(page, server.origin);
    await host.aiUpsert({ source: 'codex', session_id: 'd44', workspace: `${PROJECT}/sub` });
    await host.emit('desktop://ai-changed', null);
    const card = view(page).getByRole('article', { name: '整理依赖' });
    await card.getByRole('button', { name: '转为任务' }).click();
    await expect(card).toContainText('已转为任务');
    const call = (await host.calls()).find((c) => c.command === 'ai_to_task');
    expect(call?.args).toMatchObject({ source: 'codex', session: 'd44', column: 'todo', sourcePath: 'MIRL.md' });
    await sidebar(page).getByRole('button', { name: '目标' }).click();
    await expect(page.getByTestId('goal-view')).toContainText('整理依赖');
  });

  test('a long question is clamped with a toggle; a short reply has none', async ({ page, server }) => {
    const long = Array.from({ length: 12 }, (_, i) => `第 ${i + 1} 行的问题`).join('\n');
    await installFakeHost(page, {
      label: 'main',
      results: {
        ai_list: {
          connected: true,
          records: [record({ session_id: 'q', title: '长问题', state: 'waiting', question: long, reply: '短回复', reply_truncated: true })],
        },
      },
    });
    await openFeed(page, server.origin);
    const card = view(page).getByRole('article', { name: '长问题' });
    const toggles = card.locator('.ai-clamp__toggle');
    await expect(toggles).toHaveCount(1);
    await expect(toggles).toHaveText('展开');
    const question = card.locator('.ai-card__question .ai-clamp__text');
    const collapsed = await question.evaluate((e) => e.clientHeight);
    await toggles.click();
    await expect(toggles).toHaveText('收起');
    expect(await question.evaluate((e) => e.clientHeight)).toBeGreaterThan(collapsed);
    await expect(card.locator('.ai-card__reply')).not.toContainText('（来源已截断）');
  });
});
