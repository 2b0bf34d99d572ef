import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { FolderFile } from './fakeHost/registry';
import type { Page } from '@playwright/test';

// The project detail under a registered project's card, over the fake host.

const ROOT = '/srv/alpha';

const FILES: FolderFile[] = [
  { relative_path: 'README.md', markdown: '# Alpha\n\nHow we deploy the service to staging every night.', modified_at: 1 },
  { relative_path: 'docs/gone.md', markdown: '# Gone\n\nThis file will vanish.', modified_at: 1 },
  {
    relative_path: 'docs/unsafe.md',
    markdown: '# Unsafe\n\nhostile',
    html: '<h1>Unsafe</h1><p>see https://docs.example/guide. now</p><img src=x onerror="window.__pwned = 1">',
    modified_at: 1,
  },
  { relative_path: 'MIRL.md', markdown: '---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] Write the notes <!--t:k3m9x2-->\n', modified_at: 1 },
  { relative_path: 'package.json', markdown: '{}' },
];

const detail = (page: Page) => page.getByTestId('project-detail');
const commands = async (host: FakeHost, name: string) => (await host.calls()).filter((c) => c.command === name);

async function openDetail(page: Page, server: { origin: string }, options: { clock?: boolean } = {}) {
  const host = await installFakeHost(page, { label: 'main', folders: { [ROOT]: FILES } });
  if (options.clock) await page.clock.install();
  await page.goto(server.origin);
  await page.evaluate(async (root) => {
    const h = window.__MIRL_HOST__!;
    const w = (await h.invoke('workspace_create', { name: 'W', description: '' })) as { id: string };
    await h.invoke('workspace_add_project', { workspaceId: w.id, path: root });
  }, ROOT);
  await page.locator('aside.sidebar').getByRole('button', { name: '工作空间', exact: true }).click();
  const card = page.locator('.ws-project', { hasText: ROOT });
  await card.getByRole('button', { name: '档案' }).click();
  await expect(card.getByRole('button', { name: '档案' })).toHaveAttribute('aria-expanded', 'true');
  await expect(detail(page).getByRole('heading', { name: '项目档案' })).toBeVisible();
  return host;
}

test.describe('project detail', () => {
  test('leaving an unchanged field saves; an empty lifecycle shows active and stays empty', async ({ page, server }) => {
    const host = await openDetail(page, server, { clock: true });
    await expect(detail(page).getByText(/档案更新于 从未$/)).toBeVisible();
    await expect(detail(page).getByLabel('生命周期')).toHaveValue('active');
    const milestone = detail(page).getByLabel('当前里程碑');
    await milestone.focus();
    await milestone.blur();
    await expect(detail(page).getByText('档案已保存')).toBeVisible();
    await expect(detail(page).getByText(/档案更新于 从未$/)).toHaveCount(0);
    const first = await detail(page).locator('.ws-detail__foot').textContent();
    const saves = await commands(host, 'project_profile_set');
    expect(saves).toHaveLength(1);
    expect((saves[0]!.args!.profile as { lifecycle_status: string }).lifecycle_status).toBe('');
    await expect(detail(page).getByLabel('生命周期')).toHaveValue('active');

    // The shown time has a resolution of seconds; the page's clock moves on by two.
    await page.clock.fastForward(2_000);
    await milestone.focus();
    await milestone.blur();
    await expect.poll(async () => (await commands(host, 'project_profile_set')).length).toBe(2);
    await expect(detail(page).locator('.ws-detail__foot')).not.toHaveText(first!);

    await detail(page).getByLabel('生命周期').selectOption('paused');
    await expect.poll(async () => (await commands(host, 'project_profile_set')).length).toBe(3);
    const last = (await commands(host, 'project_profile_set')).pop()!;
    expect(last.args!.profile).toMatchObject({ lifecycle_status: 'paused', current_milestone: '' });
  });

  test('scanning the environment drops unsaved declaration edits; an invalid declaration is refused', async ({ page, server }) => {
    await openDetail(page, server);
    await expect(detail(page).getByText('尚未扫描')).toBeVisible();
    const editor = detail(page).getByLabel('声明（用户确认）');
    await expect(editor).toHaveValue('{}');
    await editor.fill('{"node": "20"');
    await detail(page).getByRole('button', { name: '确认声明' }).click();
    await expect(detail(page).getByRole('alert')).toHaveText('工作空间注册表无效: 声明环境必须是合法 JSON');
    await expect(editor).toHaveValue('{"node": "20"');
    await detail(page).getByRole('button', { name: '扫描环境' }).click();
    await expect(detail(page).getByRole('status')).toHaveText('扫描完成（已保留声明环境）');
    await expect(editor).toHaveValue('{}');
    await expect(detail(page).getByRole('alert')).toHaveCount(0);
    await expect(detail(page).getByText('包管理器：npm')).toBeVisible();
    await expect(detail(page).getByText(/^扫描时间 /)).toBeVisible();
  });

  test('search, tombstones, and a hostile document that runs nothing', async ({ page, server }) => {
    const host = await openDetail(page, server);
    await detail(page).getByRole('button', { name: '扫描文档' }).click();
    await expect(detail(page).getByRole('status')).toHaveText('文档扫描完成：4 个文件，建议 4 项分类');

    const search = detail(page).getByLabel('搜索知识文档');
    await search.fill('   ');
    await expect(detail(page).getByRole('button', { name: '搜索', exact: true })).toBeDisabled();
    await search.press('Enter');
    await expect(detail(page).getByText('没有匹配的文档。')).toBeVisible();
    expect(await commands(host, 'knowledge_search')).toEqual([]);

    await search.fill('deploy');
    await search.press('Enter');
    const hit = detail(page).locator('.ws-hit');
    await expect(hit.locator('.ws-hit__snippet')).toContainText('【deploy】');
    await expect(hit.locator('.ws-hit__snippet *')).toHaveCount(0);

    await host.writeFile(ROOT, 'docs/gone.md');
    await detail(page).getByRole('button', { name: '扫描文档' }).click();
    const gone = detail(page).locator('.ws-doc', { hasText: 'docs/gone.md' });
    await expect(gone.getByText('文件已删除')).toBeVisible();
    await expect(gone.getByRole('button', { name: /Gone/ })).toBeDisabled();
    await gone.getByLabel('文档类型 Gone').selectOption('decision');
    await expect(gone.getByText('已确认')).toBeVisible();
    await expect(gone.getByLabel('文档类型 Gone')).toHaveValue('decision');

    await detail(page).locator('.ws-doc', { hasText: 'docs/unsafe.md' }).getByRole('button', { name: /Unsafe/ }).click();
    const body = page.getByTestId('knowledge-body');
    await expect(body.locator('h1')).toHaveText('Unsafe');
    await expect(detail(page).getByText('docs/unsafe.md · 未分类 · HTML 由 Markdown 重建，不落盘')).toBeVisible();
    expect(await body.locator('img').getAttribute('onerror')).toBeNull();
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    const link = body.getByRole('link', { name: 'https://docs.example/guide' });
    await expect(link).toHaveAttribute('href', 'https://docs.example/guide');
    const url = page.url();
    await link.click();
    await expect(page.getByRole('menu', { name: '链接操作' })).toBeVisible();
    expect(page.url()).toBe(url);
    expect(await commands(host, 'open_external')).toEqual([]);
  });

  test('a session begins, finishes into the list, and reports a missing linked task', async ({ page, server }) => {
    const host = await openDetail(page, server);
    await expect(detail(page).getByText('还没有会话记录。开始一个会话，跨天恢复上下文。')).toBeVisible();
    await detail(page).getByLabel('本次会话目标').fill('接入 watcher');
    await detail(page).getByRole('button', { name: '开始会话' }).click();
    await expect(detail(page).getByRole('status')).toHaveText('会话已开始');
    await expect(detail(page).getByLabel('本次会话目标')).toHaveCount(0);
    await expect(detail(page).locator('.ws-session__latest')).toContainText('进行中');
    await expect(detail(page).locator('.ws-session__latest')).toContainText('待续：接入 watcher');

    await detail(page).getByLabel('已完成（每行一项）').fill('写完接口\n\n');
    await detail(page).getByLabel('验证命令').fill('  ');
    await detail(page).getByLabel('结果').fill('绿');
    await detail(page).getByLabel('关联任务 ID（逗号分隔，resume 时解析当前状态）').fill('k3m9x2，zzzzzz');
    await detail(page).getByRole('button', { name: '完成会话' }).click();
    await expect(detail(page).getByRole('status')).toHaveText('会话总结已写入 .bresk/sessions/');
    await expect(detail(page).locator('.ws-sessions .ws-session')).toContainText(['已完成']);
    await expect(detail(page).getByLabel('本次会话目标')).toBeVisible();
    const finish = (await commands(host, 'session_finish'))[0]!;
    expect(finish.args!.input).toMatchObject({ completed: ['写完接口'], validation: [], task_ids: ['k3m9x2', 'zzzzzz'] });
    const tasks = detail(page).locator('.ws-session__task');
    await expect(tasks.nth(0)).toHaveText('k3m9x2 ○ 未完成 · Todo · Write the notes');
    await expect(tasks.nth(1)).toHaveText('zzzzzz 未在根 MIRL.md 找到');
  });

  test('after a document scan, file changes rescan quietly once 5 s after the last', async ({ page, server }) => {
    const host = await openDetail(page, server, { clock: true });
    await detail(page).getByRole('button', { name: '扫描文档' }).click();
    await expect(detail(page).getByRole('status')).toHaveText(/^文档扫描完成/);
    await expect.poll(() => host.listenerCount('desktop://snapshot-changed')).toBeGreaterThan(1);
    const scans = async () => (await commands(host, 'knowledge_scan')).length;
    expect(await scans()).toBe(1);
    await host.writeFile(ROOT, { relative_path: 'docs/new.md', markdown: '# New\n\nfresh', modified_at: 2 });
    // From here the page's time moves only when the test says, however slow the machine.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await host.emit('desktop://snapshot-changed', {});
    await page.clock.runFor(3_000);
    await host.emit('desktop://snapshot-changed', {});
    await page.clock.runFor(4_900);
    expect(await scans()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(scans).toBe(2);
    await expect(detail(page).locator('.ws-doc', { hasText: 'docs/new.md' })).toBeVisible();
    await expect(detail(page).getByRole('status')).toHaveText('文档扫描完成：4 个文件，建议 4 项分类');
    await page.clock.runFor(10_000);
    expect(await scans()).toBe(2);
  });
});

// The detail's own controls look like the page's, in either scheme, at either width.
for (const scheme of ['light', 'dark'] as const) {
  for (const width of [1280, 700]) {
    test(`${scheme}, ${width} px: documents, hits and profile fields are the page's controls, not native ones`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme });
      await page.setViewportSize({ width: 1280, height: 900 });
      await openDetail(page, server);
      await page.setViewportSize({ width, height: 900 });
      await detail(page).getByRole('button', { name: '扫描文档' }).click();
      await expect(detail(page).locator('.ws-doc__open').first()).toBeVisible();
      await detail(page).getByLabel('搜索知识文档').fill('deploy');
      await detail(page).getByRole('button', { name: '搜索', exact: true }).click();
      await expect(detail(page).locator('.ws-hit').first()).toBeVisible();
      const looks = await detail(page).evaluate((root) => {
        const out: string[] = [];
        const px = (v: string) => parseFloat(v) || 0;
        for (const el of root.querySelectorAll<HTMLElement>('.ws-doc__open, .ws-hit')) {
          const st = getComputedStyle(el);
          if (st.appearance !== 'none') out.push(`${el.className}: appearance ${st.appearance}`);
          if (px(st.borderTopLeftRadius) < 4) out.push(`${el.className}: square corners`);
          if (px(st.paddingLeft) < 8) out.push(`${el.className}: padding ${st.paddingLeft}`);
          if (st.borderTopStyle !== 'solid') out.push(`${el.className}: border ${st.borderTopStyle}`);
        }
        for (const el of root.querySelectorAll<HTMLElement>('.ws-field input, .ws-field select, .ws-doc select')) {
          const st = getComputedStyle(el);
          const name = el.closest('label')?.querySelector('span')?.textContent ?? el.getAttribute('aria-label');
          if (el.tagName === 'SELECT' && st.appearance !== 'none') out.push(`${name}: native select`);
          if (st.borderTopStyle !== 'solid') out.push(`${name}: border ${st.borderTopStyle}`);
          if (px(st.paddingLeft) < 8) out.push(`${name}: padding ${st.paddingLeft}`);
          if (el.getBoundingClientRect().height < 32) out.push(`${name}: ${el.getBoundingClientRect().height}px high`);
        }
        for (const el of root.querySelectorAll<HTMLElement>('.ws-field')) {
          if (px(getComputedStyle(el).rowGap) < 6) out.push(`field gap ${getComputedStyle(el).rowGap}`);
        }
        return out;
      });
      expect(looks).toEqual([]);
    });
  }
}

test('dark: the quick add drop-downs keep room before their text', async ({ page, server }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.setViewportSize({ width: 1280, height: 800 });
  await installFakeHost(page, { label: 'main', scenario: 'multi' });
  await page.goto(server.origin);
  await page.keyboard.press('Escape');
  for (const name of ['新增到来源', '新增到列']) {
    const select = page.getByLabel(name, { exact: true });
    await expect(select).toBeVisible();
    expect(await select.evaluate((el) => parseFloat(getComputedStyle(el).paddingLeft)), name).toBeGreaterThanOrEqual(6);
  }
});
