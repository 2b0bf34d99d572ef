import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../src/bridge/authApi';
import * as bridge from '../src/bridge/desktopBridge';
import { DesktopBridgeError } from '../src/bridge/errors';
import { normalizeSnapshot } from '../src/bridge/normalize';
import { createDemoModel, DEMO_SCENARIOS } from '../src/demo/model';
import { resetDemoModel } from '../src/demo/demoBackend';
import type { RewriteProposal } from '../src/bridge/types';

const TODAY = '2026-03-10';
const INVALID = 'operation would create an invalid task line: ';

function thrown(fn: () => unknown): unknown {
  try {
    fn();
  } catch (error) {
    return error;
  }
  throw new Error('did not throw');
}

describe('demonstration model', () => {
  it.each(DEMO_SCENARIOS.filter((s) => s !== 'no-project'))('%s answers a snapshot the normaliser accepts', (scenario) => {
    const model = createDemoModel({ scenario, today: TODAY, tasks: 40 });
    const snap = normalizeSnapshot(model.snapshot());
    expect(snap.project_path).not.toBe('');
    if (scenario === 'basic' || scenario === 'strict') expect(snap).not.toHaveProperty('sources');
    else expect(Array.isArray(snap.sources)).toBe(true);
  });

  it('answers a capture triaged again with its first task and adds no second one', () => {
    const model = createDemoModel({ today: TODAY });
    const count = () => normalizeSnapshot(model.snapshot()).tasks.length;
    const before = count();
    const first = model.captureTriage('cap-2', 'todo', null, null).result as Record<string, unknown>;
    const again = model.captureTriage('cap-2', 'doing', null, null).result as Record<string, unknown>;
    expect(first.status).toBe('completed');
    expect(typeof first.task_id).toBe('string');
    expect(again).toEqual(first);
    expect(count()).toBe(before + 1);
    expect(thrown(() => model.captureTriage('cap-9', null, null, null))).toBe('该条目不是随记: cap-9');
  });

  it('has no project in no-project', () => {
    expect(thrown(() => createDemoModel({ scenario: 'no-project' }).snapshot())).toBe('no project is open');
  });

  it('files due dates by ?today=', () => {
    const snap = normalizeSnapshot(createDemoModel({ today: TODAY }).snapshot());
    const dueYesterday = snap.tasks.find((t) => t.due === '2026-03-09')!;
    expect(snap.today.overdue).toContain(dueYesterday);
    expect(snap.today.today.every((t) => t.due === TODAY)).toBe(true);
    expect(snap.today.upcoming.every((t) => t.due! > TODAY && t.due! <= '2026-03-17')).toBe(true);
    expect(snap.today.next.every((t) => t.due === null && !t.completed)).toBe(true);
  });

  it('moves to the top of a column, completes in Done and changes the revision', () => {
    const model = createDemoModel({ today: TODAY });
    const before = model.snapshot();
    const after = normalizeSnapshot(
      model.mutate({ type: 'move_task', id: 'p2o4i6', column: 'doing', target: { type: 'column_start' } }),
    );
    expect(after.revision).not.toBe(before.revision);
    const doing = after.tasks.filter((t) => t.column === 'doing');
    // The task moves with its two nested tasks.
    expect(doing.slice(0, 3).map((t) => [t.id, t.indent_level])).toEqual([
      ['p2o4i6', 0],
      ['z7x5c3', 1],
      ['v6b8n0', 1],
    ]);
    expect(doing[1]!.parent_id).toBe('p2o4i6');
    const done = normalizeSnapshot(
      model.mutate({ type: 'move_task', id: 'q8w1e5', column: 'done', target: { type: 'column_start' } }),
    );
    const moved = done.tasks.find((t) => t.id === 'q8w1e5')!;
    expect(moved).toMatchObject({ column: 'done', completed: true });
    expect(done.tasks.filter((t) => t.column === 'done')[0]!.id).toBe('q8w1e5');
  });

  it.each([
    [{ type: 'move_task', id: 'a1s2d3', column: 'done', target: { type: 'column_start' } }, `${INVALID}task has partial or failed state; record the outcome instead of moving into Done`],
    [{ type: 'move_task', id: 'k3m9x2', column: 'doing', target: { type: 'column_start' }, note: 'x' }, `${INVALID}completion details require a done destination`],
    [{ type: 'move_task', id: 'k3m9x2', column: 'done', target: { type: 'column_start' }, note: 'a\nb' }, `${INVALID}completion note must remain on one line`],
    [{ type: 'set_priority', id: 'k3m9x2', priority: 5 }, `${INVALID}priority must be between 1 and 4`],
    [{ type: 'set_partial', id: 'k3m9x2', percent: 100, note: 'x' }, `${INVALID}progress must be between 1 and 99`],
    [{ type: 'set_body', id: 'k3m9x2', body: '   ' }, `${INVALID}task body cannot be empty`],
    [{ type: 'set_body', id: 'k3m9x2', body: 'a\nb' }, `${INVALID}task body must remain on one line`],
    [{ type: 'add_task', body: '' }, `${INVALID}task body cannot be empty`],
    [{ type: 'add_task', body: 'a <!-- b' }, `${INVALID}task body must not contain HTML comment markers`],
    [{ type: 'set_partial', id: 'k3m9x2', percent: 20, note: 'pasted\u0000junk' }, `${INVALID}task body must not contain control characters`],
    [{ type: 'set_failed', id: 'k3m9x2', note: 'ring \u0007' }, `${INVALID}task body must not contain control characters`],
    [
      { type: 'move_task', id: 'k3m9x2', column: 'done', target: { type: 'column_start' }, evidence: { from: 'HEAD~1\u0000x', to: 'HEAD' } },
      `${INVALID}task body must not contain control characters`,
    ],
    [{ type: 'set_body', id: 'nope00', body: 'x' }, 'task not found: nope00'],
  ])('refuses %j', (intent, message) => {
    const model = createDemoModel({ today: TODAY });
    const revision = model.snapshot().revision;
    expect(thrown(() => model.mutate(intent))).toBe(message);
    expect(model.snapshot().revision).toBe(revision);
  });

  it('refuses an open task into Done under strict without a note, and accepts it with one', () => {
    const model = createDemoModel({ scenario: 'strict', today: TODAY });
    const move = { type: 'move_task', id: 'k3m9x2', column: 'done', target: { type: 'column_start' } };
    expect(thrown(() => model.mutate(move))).toBe(
      `${INVALID}strict completion requires a note for done; record the outcome instead of moving into Done`,
    );
    expect(normalizeSnapshot(model.mutate({ ...move, note: '已上线' })).tasks.find((t) => t.id === 'k3m9x2')).toMatchObject({
      completed: true,
      note: '已上线',
    });
  });

  it('sets a priority over the subtree', () => {
    const model = createDemoModel({ today: TODAY });
    const snap = normalizeSnapshot(model.mutate({ type: 'set_priority', id: 'p2o4i6', priority: 4, scope: 'subtree' }));
    expect(['p2o4i6', 'z7x5c3', 'v6b8n0', 'k3m9x2'].map((id) => snap.tasks.find((t) => t.id === id)!.priority)).toEqual([4, 4, 4, 1]);
  });

  it('routes multi-source writes to a chosen managed file', () => {
    const model = createDemoModel({ scenario: 'multi', today: TODAY });
    expect(thrown(() => model.mutate({ type: 'add_task', body: 'x' }))).toBe(`${INVALID}请先选择来源文件`);
    expect(thrown(() => model.mutate({ type: 'add_task', body: 'x' }, 'notes/checklist.md'))).toBe(
      `${INVALID}source is read-only; adopt it before writing`,
    );
    expect(thrown(() => model.mutate({ type: 'add_task', body: 'x' }, 'MIRL.md', '/elsewhere'))).toBe(
      'project changed before this write; reload and retry',
    );
    const snap = normalizeSnapshot(model.mutate({ type: 'add_task', body: '新任务', column: 'todo' }, 'backend/MIRL.md'));
    expect(snap.tasks.some((t) => t.body === '新任务' && t.source_path === 'backend/MIRL.md')).toBe(true);
    const loose = normalizeSnapshot(model.snapshot(null, ['notes/list.md']));
    const list = loose.sources!.find((s) => s.path === 'notes/list.md')!;
    expect(list).toMatchObject({ loose: true, loose_candidates: 4 });
    expect(loose.tasks.filter((t) => t.source_path === 'notes/list.md')).toHaveLength(4);
    expect(loose.tasks.filter((t) => t.source_path === 'notes/list.md').every((t) => t.source_writable === false)).toBe(true);
  });
});

describe('every bridge operation answers on demonstration data without network', () => {
  beforeEach(() => {
    window.history.replaceState(null, '', `/?today=${TODAY}`);
    resetDemoModel();
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('network used'))));
    vi.spyOn(window, 'open').mockReturnValue(null);
  });
  afterEach(() => vi.unstubAllGlobals());

  const proposal: RewriteProposal = { proposed: '', base_hash: 'x', diff: { hunks: [], added: 0, removed: 0 } };
  const table: Array<[string, () => Promise<unknown>, 'ok' | string]> = [
    ['status', () => bridge.status(), 'ok'],
    ['snapshot', () => bridge.snapshot(null, []), 'ok'],
    ['mutate', () => bridge.mutate({ type: 'add_task', body: 'x', column: 'todo' }, null, false, null), 'ok'],
    ['scanRepository', () => bridge.scanRepository(true, true, 'todo', null), 'ok'],
    ['contractCheck', () => bridge.contractCheck(), 'ok'],
    ['applyRewrite', () => bridge.applyRewrite(proposal, 'scan-import', null), 'optimistic lock failed: file changed since it was read; rebase required'],
    ['historyList', () => bridge.historyList(null), 'ok'],
    ['historyPreview', () => bridge.historyPreview(99, null), 'history version 99 not found'],
    ['alignmentPrompt', () => bridge.alignmentPrompt(null), 'ok'],
    ['previewAdopt', () => bridge.previewAdopt('a.md'), '演示数据不支持接管文件，请使用桌面端。'],
    ['applyAdopt', () => bridge.applyAdopt('a.md', 'h', null), '演示数据不支持接管文件，请使用桌面端。'],
    ['columnSetupOptions', () => bridge.columnSetupOptions('a.md', '/p'), '演示数据不支持配置任务列，请使用桌面端。'],
    ['previewColumns', () => bridge.previewColumns('a.md', { mode: 'defaults' }, '/p'), '演示数据不支持配置任务列，请使用桌面端。'],
    ['applyColumns', () => bridge.applyColumns({ source_path: 'a.md', base_hash: 'h', selection: { mode: 'defaults' }, columns: [], proposed: '', diff: { hunks: [], added: 0, removed: 0 } }, '/p'), '演示数据不支持配置任务列，请使用桌面端。'],
    ['openProject', () => bridge.openProject('/x'), '浏览器不能打开本机目录，请使用桌面端或连接目标仓库的 mirl serve 项目服务。'],
    ['openRegisteredProject', () => bridge.openRegisteredProject('p1'), '浏览器不能打开本机目录，请使用桌面端或连接目标仓库的 mirl serve 项目服务。'],
    ['chooseAndOpenProject', () => bridge.chooseAndOpenProject(), '浏览器不能打开本机目录，请使用桌面端或连接目标仓库的 mirl serve 项目服务。'],
    ['chooseAndCreateProject', () => bridge.chooseAndCreateProject(), '浏览器不能创建本机文件，请使用桌面端或在仓库里运行 mirl init。'],
    ['createTaskFileIn', () => bridge.createTaskFileIn('/x'), '浏览器不能创建本机文件，请使用桌面端或在仓库里运行 mirl init。'],
    ['captureList', () => bridge.captureList(), 'ok'],
    ['captureAppend', () => bridge.captureAppend('记一笔'), 'ok'],
    ['captureDelete', () => bridge.captureDelete('cap-1'), 'ok'],
    ['captureTriage', () => bridge.captureTriage('cap-2', 'todo', null, null), 'ok'],
    ['aiList', () => bridge.aiList(null), 'ok'],
    ['aiAck', () => bridge.aiAck('claude', 'a11'), 'ok'],
    ['aiRemove', () => bridge.aiRemove('claude', 'a11'), 'ok'],
    ['aiLink', () => bridge.aiLink('claude', 'c33', 'k3m9x2'), 'ok'],
    ['aiToTask', () => bridge.aiToTask('codex', 'b22', 'todo', null, null), 'ok'],
    ['openExternal', () => bridge.openExternal('HTTPS://example.com/a'), 'ok'],
    ['openSession', () => bridge.openSession('https://example.com/s', 'reuse'), 'ok'],
    ['hideCurrentWindow', () => bridge.hideCurrentWindow(), 'ok'],
    ['subscribe', () => bridge.subscribe(() => {}).then((off) => off()), 'ok'],
    ['subscribeAi', () => bridge.subscribeAi(() => {}).then((off) => off()), 'ok'],
    ['authApi.status', () => authApi.status(), 'ok'],
    ['authApi.login', () => authApi.login(), 'ok'],
    ['authApi.refresh', () => authApi.refresh(), 'ok'],
    ['authApi.subscribe', () => authApi.subscribe(() => {}), 'ok'],
  ];
  it.each(table)('%s', async (_name, call, expected) => {
    const outcome = await call().then(
      () => 'ok',
      (error: unknown) => {
        expect(error).toBeInstanceOf(DesktopBridgeError);
        return (error as Error).message;
      },
    );
    expect(outcome).toBe(expected);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('covers every operation of the bridge', () => {
    const names = new Set(table.map(([name]) => name));
    const ops = Object.keys(bridge.desktopBridge).filter((k) => !['isDesktop', 'currentWindowLabel'].includes(k));
    expect(ops.filter((op) => !names.has(op))).toEqual([]);
  });

  it('tells subscribers about a write about 100 ms later', async () => {
    vi.useFakeTimers();
    try {
      const seen: string[] = [];
      const off = await bridge.subscribe((event) => seen.push(event.type === 'snapshot' ? event.snapshot.revision : 'error'));
      const snap = await bridge.mutate({ type: 'add_task', body: 'x', column: 'todo' }, null, false, null);
      await vi.advanceTimersByTimeAsync(99);
      expect(seen).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(seen).toEqual([snap.revision]);
      off();
    } finally {
      vi.useRealTimers();
    }
  });

  it('opens links in tabs with the scheme lower-cased', async () => {
    await bridge.openExternal('HTTPS://example.com/A');
    expect(window.open).toHaveBeenCalledWith('https://example.com/A', '_blank', 'noopener,noreferrer');
    await expect(bridge.openExternal('ftp://example.com')).rejects.toThrow('只能打开 http/https 链接');
  });
});

describe('the desktop form of the model', () => {
  it('lists sources and names the file of every task and column, also for one file', () => {
    const raw = createDemoModel({ today: TODAY, nativeForm: true }).snapshot();
    expect(raw.sources).toEqual([expect.objectContaining({ path: 'MIRL.md', status: 'managed', writable: true })]);
    expect((raw.tasks as Array<Record<string, unknown>>).every((t) => t.source_path === 'MIRL.md')).toBe(true);
    expect((raw.columns as Array<Record<string, unknown>>).every((c) => c.source_path === 'MIRL.md')).toBe(true);
    const snap = normalizeSnapshot(raw);
    expect(snap.tasks[0]!.id).toBe(JSON.stringify(['MIRL.md', 'k3m9x2']));
  });
});
