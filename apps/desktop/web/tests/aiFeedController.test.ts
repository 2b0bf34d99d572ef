import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AI_POLL_MS,
  createAiFeedController,
  feedView,
  newTaskTarget,
  type AiFeedBridge,
  type AiFeedState,
} from '../src/agents/aiFeedController';
import type { AiFeedList, AiRecord, Snapshot } from '../src/bridge/types';
import { aiRecord } from './support/ai';
import { boardSnapshot, taskSource } from './support/board';
import { deferred, flush, type Deferred } from './support/deferred';

/** A bridge whose every list call waits for the test to answer it. */
function scriptedBridge() {
  const lists: Array<Deferred<AiFeedList>> = [];
  const subscriptions: Array<Deferred<() => void>> = [];
  const bridge = {
    aiList: vi.fn(() => {
      const d = deferred<AiFeedList>();
      lists.push(d);
      return d.promise;
    }),
    aiAck: vi.fn(async (_s: string, _id: string, _digest?: string | null) => aiRecord()),
    aiRemove: vi.fn(async () => aiRecord({ hidden: true })),
    aiToTask: vi.fn(),
    openSession: vi.fn(async () => undefined),
    subscribeAi: vi.fn(() => {
      const d = deferred<() => void>();
      subscriptions.push(d);
      return d.promise;
    }),
  };
  return { bridge: bridge as unknown as AiFeedBridge & typeof bridge, lists, subscriptions };
}

function baseState(records: AiRecord[], projectPath: string | null, over: Partial<AiFeedState> = {}): AiFeedState {
  return {
    records,
    connected: true,
    loading: false,
    error: null,
    busy: new Set(),
    visible: new Set(['running', 'waiting', 'unread', 'failed', 'seen']),
    scopeChoice: 'project',
    projectPath,
    ...over,
  };
}

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
});

describe('feed state', () => {
  it('counts an acknowledged waiting record as seen, outside the attention count', () => {
    const view = feedView(
      baseState([aiRecord({ session_id: 'w', state: 'waiting', acked_at: 5 }), aiRecord({ session_id: 'f', state: 'failed' })], null),
    );
    expect(view.sections.map((s) => [s.state, s.records.map((r) => r.session_id)])).toEqual([
      ['failed', ['f']],
      ['seen', ['w']],
    ]);
    expect(view.attention).toBe(1);
    expect(view.pillCounts.waiting).toBe(0);
    expect(view.pillCounts.seen).toBe(1);
  });

  it.each([
    ['C:\\work\\app\\', 'C:/work/app/MIRL.md', true],
    ['C:/work/app/sub', 'C:\\work\\app\\mirl.md', true],
    ['/srv/app2', '/srv/app', false],
    ['/srv/app', '/srv/app/', true],
    ['/srv/App', '/srv/app', false],
    ['', '/srv/app', false],
  ])('workspace %s in scope of project %s: %s', (workspace, project, inScope) => {
    const view = feedView(baseState([aiRecord({ workspace, state: 'waiting' })], project));
    expect(view.records.length).toBe(inScope ? 1 : 0);
    expect(view.attention).toBe(inScope ? 1 : 0);
    expect(view.totalVisible).toBe(1);
    expect(feedView(baseState([aiRecord({ workspace })], project, { scopeChoice: 'all' })).records.length).toBe(1);
  });

  it('without a project the scope is all and cannot be switched', () => {
    const view = feedView(baseState([aiRecord({ workspace: '/elsewhere' })], null));
    expect(view.scope).toBe('all');
    expect(view.canScope).toBe(false);
    expect(view.records.length).toBe(1);
  });

  it('sorts a section newest first, keeping the received order for equal times', () => {
    const view = feedView(
      baseState(
        [aiRecord({ session_id: 'a', event_at: 1 }), aiRecord({ session_id: 'b', event_at: 3 }), aiRecord({ session_id: 'c', event_at: 1 })],
        null,
      ),
    );
    expect(view.sections[0]!.records.map((r) => r.session_id)).toEqual(['b', 'a', 'c']);
  });
});

describe('feed controller', () => {
  it('keeps the newest load when loads answer out of order', async () => {
    const { bridge, lists } = scriptedBridge();
    const feed = createAiFeedController({ projectPath: null, onSnapshot: vi.fn(), bridge, polling: () => false });
    const first = feed.refresh();
    const second = feed.refresh();
    lists[1]!.resolve({ records: [aiRecord({ session_id: 'new' })], connected: true });
    await second;
    lists[0]!.resolve({ records: [aiRecord({ session_id: 'old' })], connected: false });
    await first;
    expect(feed.getState().records.map((r) => r.session_id)).toEqual(['new']);
    expect(feed.getState().connected).toBe(true);
    expect(feed.getState().loading).toBe(false);
  });

  it('acks with the shown digest and refreshes, after a failure as well', async () => {
    const { bridge, lists } = scriptedBridge();
    const feed = createAiFeedController({ projectPath: null, onSnapshot: vi.fn(), bridge, polling: () => false });
    const record = aiRecord({ state: 'waiting', params_digest: 'abc123' });
    bridge.aiAck.mockResolvedValueOnce(aiRecord({ state: 'waiting', params_digest: 'abc123', acked_at: 9 }));
    const ok = feed.ack(record);
    await flush();
    expect(bridge.aiAck).toHaveBeenCalledWith('claude', 's1', 'abc123');
    expect(feed.getState().records[0]!.acked_at).toBe(9);
    expect(lists).toHaveLength(1);
    lists[0]!.resolve({ records: [aiRecord({ acked_at: 9 })], connected: true });
    expect(await ok).toBe(true);

    bridge.aiAck.mockRejectedValueOnce(new Error('参数摘要不匹配（期望 ffff）'));
    const refused = feed.ack(record);
    await flush();
    expect(lists).toHaveLength(2);
    lists[1]!.resolve({ records: [aiRecord()], connected: true });
    expect(await refused).toBe(false);
    // The refresh that follows does not wipe the refusal.
    expect(feed.getState().error).toBe('参数摘要不匹配（期望 ffff）');
    expect(feed.getState().busy.size).toBe(0);
  });

  it('to-task with a snapshot error shows the record linked and the notice', async () => {
    const { bridge, lists } = scriptedBridge();
    const onSnapshot = vi.fn();
    const feed = createAiFeedController({ projectPath: '/srv/app/MIRL.md', onSnapshot, bridge, polling: () => false });
    const record = aiRecord({ state: 'unread' });
    bridge.aiToTask.mockResolvedValueOnce({ task_id: 'abcdef12', record: { ...record, task_id: 'abcdef12' }, snapshot_error: 'x' });
    const done = feed.toTask(record, { column: 'todo', sourcePath: 'MIRL.md' });
    await flush();
    expect(bridge.aiToTask).toHaveBeenCalledWith('claude', 's1', 'todo', 'MIRL.md', '/srv/app/MIRL.md');
    lists[0]!.resolve({ records: [{ ...record, task_id: 'abcdef12' }], connected: true });
    await done;
    expect(onSnapshot).not.toHaveBeenCalled();
    expect(feed.getState().error).toBe('任务已创建，但列表刷新未完成：x');
    expect(feed.getState().records[0]!.task_id).toBe('abcdef12');

    const snapshot = boardSnapshot([]);
    bridge.aiToTask.mockResolvedValueOnce({ task_id: 'b', record, snapshot });
    const second = feed.toTask(record, null);
    await flush();
    lists[1]!.resolve({ records: [record], connected: true });
    await second;
    expect(onSnapshot).toHaveBeenCalledWith(snapshot);
    expect(feed.getState().error).toBeNull();
  });

  it('a failed load keeps the records and a good load clears its message', async () => {
    const { bridge, lists } = scriptedBridge();
    const feed = createAiFeedController({ projectPath: null, onSnapshot: vi.fn(), bridge, polling: () => false });
    const first = feed.refresh();
    lists[0]!.resolve({ records: [aiRecord()], connected: true });
    await first;
    const second = feed.refresh();
    lists[1]!.reject(new Error('feed store not found'));
    await second;
    expect(feed.getState().error).toBe('feed store not found');
    expect(feed.getState().records).toHaveLength(1);
    const third = feed.refresh();
    lists[2]!.resolve({ records: [], connected: true });
    await third;
    expect(feed.getState().error).toBeNull();
  });

  it('opens a session in the mode of the setting, and nothing without a link', async () => {
    const { bridge } = scriptedBridge();
    const feed = createAiFeedController({
      projectPath: null,
      onSnapshot: vi.fn(),
      bridge,
      polling: () => false,
      openSessionMode: () => 'new-tab',
    });
    expect(await feed.open(aiRecord())).toBe(false);
    expect(bridge.openSession).not.toHaveBeenCalled();
    expect(await feed.open(aiRecord({ open_url: 'https://agent.example/s/1' }))).toBe(true);
    expect(bridge.openSession).toHaveBeenCalledWith('https://agent.example/s/1', 'new-tab');
  });

  it('polls every 5,000 ms over HTTP only, skips a hidden document, stops at the end', async () => {
    vi.useFakeTimers();
    const { bridge, lists, subscriptions } = scriptedBridge();
    const feed = createAiFeedController({ projectPath: null, onSnapshot: vi.fn(), bridge, polling: () => true });
    feed.start();
    expect(bridge.aiList).toHaveBeenCalledTimes(1);
    expect(bridge.subscribeAi).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(AI_POLL_MS - 1);
    expect(bridge.aiList).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.aiList).toHaveBeenCalledTimes(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(AI_POLL_MS);
    expect(bridge.aiList).toHaveBeenCalledTimes(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    await vi.advanceTimersByTimeAsync(AI_POLL_MS);
    expect(bridge.aiList).toHaveBeenCalledTimes(3);

    feed.dispose();
    await vi.advanceTimersByTimeAsync(AI_POLL_MS * 3);
    expect(bridge.aiList).toHaveBeenCalledTimes(3);
    // A load still in flight at the end is dropped.
    lists[2]!.resolve({ records: [aiRecord()], connected: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(feed.getState().records).toEqual([]);
    // A subscription that settles after the end is ended at once.
    const off = vi.fn();
    subscriptions[0]!.resolve(off);
    await vi.advanceTimersByTimeAsync(0);
    expect(off).toHaveBeenCalledTimes(1);
  });

  it('does not poll outside HTTP; change events refresh, and end with the controller', async () => {
    vi.useFakeTimers();
    const { bridge, subscriptions } = scriptedBridge();
    const feed = createAiFeedController({ projectPath: null, onSnapshot: vi.fn(), bridge, polling: () => false });
    feed.start();
    const off = vi.fn();
    subscriptions[0]!.resolve(off);
    await vi.advanceTimersByTimeAsync(AI_POLL_MS * 2);
    expect(bridge.aiList).toHaveBeenCalledTimes(1);
    const listener = (bridge.subscribeAi.mock.calls[0] as unknown as [() => void])[0];
    listener();
    expect(bridge.aiList).toHaveBeenCalledTimes(2);
    feed.dispose();
    expect(off).toHaveBeenCalledTimes(1);
  });
});

describe('new-task target', () => {
  const columns = (source: string, list: Array<[string, string, boolean]>) =>
    list.map(([id, local, done]) => ({ id, local_id: local, source_path: source, name: id, done }));
  const multi = (over: Partial<Snapshot>): Snapshot =>
    boardSnapshot([], {
      sources: [taskSource('a.md'), taskSource('b.md', { status: 'unmanaged', writable: false }), taskSource('c.md')],
      columns: [
        ...columns('a.md', [['["a.md","todo"]', 'todo', false]]),
        ...columns('b.md', [['["b.md","x"]', 'x', false]]),
        ...columns('c.md', [
          ['["c.md","done"]', 'done', true],
          ['["c.md","next"]', 'next', false],
        ]),
      ],
      ...over,
    });

  it.each<[string, Snapshot | null, string | null, ReturnType<typeof newTaskTarget>]>([
    ['no snapshot', null, null, null],
    ['no source list: first open column', boardSnapshot([], { columns: [{ id: 'done', name: 'Done', done: true }, { id: 'doing', name: 'Doing', done: false }] }), null, { column: 'doing', sourcePath: null }],
    ['no source list, only done columns', boardSnapshot([], { columns: [{ id: 'done', name: 'Done', done: true }] }), null, { column: 'done', sourcePath: null }],
    ['no source list, no columns', boardSnapshot([], { columns: [] }), null, { column: null, sourcePath: null }],
    ['chosen source unmanaged: the selected source', multi({ selected_source: 'c.md' }), 'b.md', { column: 'next', sourcePath: 'c.md' }],
    ['chosen source wins', multi({ selected_source: 'c.md' }), 'a.md', { column: 'todo', sourcePath: 'a.md' }],
    ['neither usable: first managed writable', multi({ selected_source: 'b.md' }), null, { column: 'todo', sourcePath: 'a.md' }],
    [
      'nothing managed and writable',
      multi({ sources: [taskSource('a.md', { writable: false }), taskSource('b.md', { status: 'unmanaged' })] }),
      null,
      null,
    ],
    ['a managed source without columns', boardSnapshot([], { sources: [taskSource('a.md')], columns: [] }), null, null],
    [
      'local_id wins over id',
      boardSnapshot([], { sources: [taskSource('a.md')], columns: [{ id: 'board-id', local_id: 'local', source_path: 'a.md', name: 'T', done: false }] }),
      null,
      { column: 'local', sourcePath: 'a.md' },
    ],
  ])('%s', (_name, snapshot, chosen, expected) => {
    expect(newTaskTarget(snapshot, chosen)).toEqual(expected);
  });
});
