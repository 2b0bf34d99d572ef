import { describe, expect, it, vi } from 'vitest';
import { bannerForError, DesktopBridgeError } from '../src/bridge/errors';
import { normalizeSnapshot } from '../src/bridge/normalize';
import type { SnapshotEvent } from '../src/bridge/desktopBridge';
import type { Snapshot } from '../src/bridge/types';
import {
  createProjectBoardController,
  DRAW_FIRST_BELOW_TASKS,
  type BoardBridge,
  type ProjectBoardController,
} from '../src/board/projectBoardController';
import { LOOSE_SOURCES_PREFIX, NEW_SOURCE_PREFIX, SELECTED_SOURCE_PREFIX, type BoardStorage } from '../src/board/boardStorage';
import { deferred, flush, type Deferred } from './support/deferred';

// ---- a bridge whose every call waits for the test ----

interface Call {
  op: string;
  args: unknown[];
  answer: Deferred<unknown>;
}

function scriptedBridge(isDesktop = true) {
  const calls: Call[] = [];
  let listener: ((event: SnapshotEvent) => void) | null = null;
  const subscription = deferred<() => void>();
  const off = vi.fn();
  const call =
    (op: string) =>
    (...args: unknown[]) => {
      const answer = deferred<unknown>();
      calls.push({ op, args, answer });
      return answer.promise;
    };
  const bridge = {
    isDesktop,
    status: call('status'),
    snapshot: call('snapshot'),
    mutate: call('mutate'),
    chooseAndOpenProject: call('chooseAndOpenProject'),
    chooseAndCreateProject: call('chooseAndCreateProject'),
    createTaskFileIn: call('createTaskFileIn'),
    openRegisteredProject: call('openRegisteredProject'),
    applyColumns: call('applyColumns'),
    applyAdopt: call('applyAdopt'),
    captureList: call('captureList'),
    captureAppend: call('captureAppend'),
    captureDelete: call('captureDelete'),
    captureTriage: call('captureTriage'),
    subscribe: (l: (event: SnapshotEvent) => void) => {
      listener = l;
      return subscription.promise;
    },
  } as unknown as BoardBridge;

  const pending = (op: string) => calls.filter((c) => c.op === op && !settled.has(c));
  const settled = new Set<Call>();
  const take = (op: string): Call => {
    const next = pending(op)[0];
    if (!next) throw new Error(`no pending ${op}; log: ${calls.map((c) => c.op).join(', ')}`);
    settled.add(next);
    return next;
  };
  return {
    bridge,
    calls,
    off,
    subscription,
    log: () => calls.map((c) => c.op),
    emit: (event: SnapshotEvent) => listener?.(event),
    pendingCount: (op: string) => pending(op).length,
    /** Answers the oldest open call of op and lets the controller run. */
    async answer(op: string, value: unknown) {
      const c = take(op);
      c.answer.resolve(value);
      await flush();
      return c;
    },
    async fail(op: string, error: unknown) {
      const c = take(op);
      c.answer.reject(error);
      await flush();
      return c;
    },
  };
}

type Scripted = ReturnType<typeof scriptedBridge>;

// ---- snapshots ----

function single(revision = 'r1', extra: Record<string, unknown> = {}): Snapshot {
  return normalizeSnapshot({
    project_path: '/p',
    revision,
    columns: [
      { id: 'todo', name: 'Todo', done: false },
      { id: 'done', name: 'Done', done: true },
    ],
    tasks: [
      { id: 'a', body: 'A', column: 'todo' },
      { id: 'b', body: 'B', column: 'todo' },
    ],
    ...extra,
  });
}

const SOURCES = [
  { path: 'MIRL.md', status: 'managed', writable: true, loose: false },
  { path: 'docs/MIRL.md', status: 'managed', writable: true, loose: false },
  { path: 'notes/list.md', status: 'unmanaged', writable: false, loose: false },
];

function multi(
  revision = 'm1',
  options: { project?: string; selected?: string | null; loose?: string[]; sources?: typeof SOURCES } = {},
): Snapshot {
  const loose = options.loose ?? [];
  return normalizeSnapshot({
    project_path: options.project ?? '/m',
    revision,
    columns: [
      { id: 'todo', name: 'Todo', done: false, source_path: 'MIRL.md' },
      { id: 'done', name: 'Done', done: true, source_path: 'MIRL.md' },
    ],
    tasks: [
      { id: 'a', body: 'A', column: 'todo', source_path: 'MIRL.md' },
      ...(loose.includes('notes/list.md') ? [{ id: 'loose-1', body: 'item', source_path: 'notes/list.md' }] : []),
    ],
    sources: (options.sources ?? SOURCES).map((s) => ({
      ...s,
      loose: loose.includes(s.path),
      status: loose.includes(s.path) ? 'unmanaged' : s.status,
    })),
    selected_source: options.selected ?? null,
  });
}

const scoped = (path: string, id: string) => JSON.stringify([path, id]);

function memoryStorage(initial: Record<string, string> = {}): BoardStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k]! : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}

/**
 * Creates the controller and answers start-up with the given first snapshot.
 * `drawn`: the wait for the frame that shows a drawn-ahead write; by default
 * the frame is taken as drawn at once.
 */
async function started(
  first: Snapshot,
  options: { storage?: BoardStorage | null; bridge?: Scripted; drawn?: () => Promise<void> } = {},
): Promise<{ s: Scripted; c: ProjectBoardController }> {
  const s = options.bridge ?? scriptedBridge();
  const c = createProjectBoardController(
    s.bridge,
    options.storage === undefined ? memoryStorage() : options.storage,
    undefined,
    options.drawn ?? (() => Promise.resolve()),
  );
  s.subscription.resolve(s.off);
  await s.answer('status', { startup_ms: 120, shortcut_status: { status: 'registered' } });
  await s.answer('captureList', []);
  await s.answer('snapshot', first);
  return { s, c };
}

const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

describe('start-up', () => {
  it('reads the status, subscribes, loads the captures and the snapshot', async () => {
    const { s, c } = await started(single());
    expect(s.log()).toEqual(['status', 'captureList', 'snapshot']);
    // Nothing is on screen yet to take unchanged tasks from.
    expect(s.calls[2]!.args).toEqual([null, [], null]);
    expect(c.getState()).toMatchObject({
      phase: 'ready',
      banner: null,
      capturesLoading: false,
      status: { projectPath: '/p', syncState: 'watching', shortcutState: 'registered', startupMs: 120 },
    });
  });

  it('asks for the captures only once the status has its answer, beside the snapshot', async () => {
    const s = scriptedBridge();
    createProjectBoardController(s.bridge, null);
    s.subscription.resolve(s.off);
    await flush();
    expect(s.log()).toEqual(['status']);
    await s.answer('status', { startup_ms: 7, shortcut_status: { status: 'registered' } });
    expect([...s.log()].sort()).toEqual(['captureList', 'snapshot', 'status']);
  });

  it('shows the no-project screen without a banner', async () => {
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, null);
    await s.answer('status', { startup_ms: null, shortcut_status: { status: 'error', message: 'no X11' } });
    await s.fail('snapshot', new DesktopBridgeError('no project is open'));
    expect(c.getState()).toMatchObject({
      phase: 'no-project',
      banner: null,
      status: { shortcutState: 'unavailable', shortcutMessage: 'no X11' },
    });
  });

  it('shows the load-error screen for a conflict marker, with the parse banner', async () => {
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, null);
    await s.fail('status', 'desktop status lock is poisoned');
    await s.fail('snapshot', new DesktopBridgeError('git conflict marker found on line 3; file is read-only'));
    expect(c.getState()).toMatchObject({
      phase: 'load-error',
      banner: { tone: 'error', title: 'MIRL.md 暂时无法解析' },
      status: { syncState: 'error' },
    });
  });
});

describe('start-up reads of commands the host has not built yet', () => {
  const missing = (name: string) => new DesktopBridgeError(`Command ${name} not found`);
  // Each start-up read failing on its own; only a real failure alarms.
  const cases: Array<[string, 'status' | 'captureList', unknown, boolean]> = [
    ['captures: missing command', 'captureList', missing('capture_list'), false],
    ['status: missing command', 'status', missing('desktop_status'), false],
    ['captures: missing command as plain text', 'captureList', 'Command capture_list not found', false],
    ['captures: a real failure', 'captureList', new DesktopBridgeError('capture store is unreadable'), true],
    ['captures: another text that names a command', 'captureList', 'Command capture_list not found: store closed', true],
  ];
  it.each(cases)('%s', async (_name, op, failure, alarms) => {
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, null);
    s.subscription.resolve(s.off);
    if (op === 'status') await s.fail('status', failure);
    else await s.answer('status', { startup_ms: 5, shortcut_status: { status: 'registered' } });
    // First start: no project yet, so the welcome screen shows and nothing clears a banner.
    await s.fail('snapshot', new DesktopBridgeError('no project is open'));
    if (op === 'captureList') await s.fail('captureList', failure);
    else await s.answer('captureList', []);
    const state = c.getState();
    expect(state.phase).toBe('no-project');
    expect(state.captures).toEqual([]);
    expect(state.capturesLoading).toBe(false);
    if (alarms) expect(state.banner).toMatchObject({ tone: 'error', title: '操作没有完成' });
    else expect(state.banner).toBeNull();
  });

  it('a write to a missing command still reports its failure', async () => {
    const { s, c } = await started(single());
    const appended = c.appendCapture('note');
    await s.fail('captureAppend', missing('capture_append'));
    expect(await appended).toBe(false);
    expect(c.getState().banner).toEqual({ tone: 'error', title: '操作没有完成', detail: 'Command capture_append not found' });
  });
});

describe('the write queue', () => {
  it('sends two moves in order, the second after the first was applied, and survives a failure', async () => {
    const { s, c } = await started(single());
    const first = c.moveTask('a', 'done');
    const second = c.moveTask('b', 'done');
    await flush();
    expect(s.pendingCount('mutate')).toBe(1);
    expect(s.calls.at(-1)!.args[0]).toEqual({ type: 'move_task', id: 'a', column: 'done', target: { type: 'column_start' } });
    expect(c.getState().busyKeys).toEqual(new Set(['task:a', 'task:b']));
    await s.fail('mutate', new DesktopBridgeError('task has partial or failed state; record the outcome instead of moving into Done'));
    expect(await first).toBe(false);
    expect(s.pendingCount('mutate')).toBe(1);
    expect(s.calls.at(-1)!.args[0]).toMatchObject({ id: 'b' });
    await s.answer('mutate', single('r2'));
    expect(await second).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('r2');
    expect(c.getState().busyKeys.size).toBe(0);
    expect(c.getState().banner).toBeNull();
  });

  it('answers a conflict with the warning banner and one reload', async () => {
    const { s, c } = await started(single());
    const moved = c.moveTask('a', 'done');
    await flush();
    await s.fail('mutate', new DesktopBridgeError(CONFLICT));
    expect(await moved).toBe(false);
    expect(c.getState().banner).toMatchObject({ tone: 'warning', title: '文件已在外部更新，请重试' });
    expect(s.log().slice(3)).toEqual(['mutate', 'snapshot']);
    await s.answer('snapshot', single('r9'));
    expect(c.getState().snapshot!.revision).toBe('r9');
    expect(s.pendingCount('snapshot')).toBe(0);
  });

  it('tells a refusal on the task written to, until the next write is asked for', async () => {
    const { s, c } = await started(single());
    const gone = 'task not found: a';
    const moved = c.moveTask('a', 'done');
    await flush();
    await s.fail('mutate', new DesktopBridgeError(gone));
    expect(await moved).toBe(false);
    expect(c.getState().writeNotice).toEqual({ key: 'task:a', title: '操作没有完成', detail: gone });
    // A conflict's notice outlives the reload it starts.
    const edited = c.setBody('b', 'x');
    await flush();
    expect(c.getState().writeNotice).toBeNull();
    await s.fail('mutate', new DesktopBridgeError(CONFLICT));
    expect(await edited).toBe(false);
    expect(c.getState().writeNotice).toMatchObject({ key: 'task:b', title: '文件已在外部更新，请重试' });
    await s.answer('snapshot', single('r9'));
    expect(c.getState().writeNotice).toMatchObject({ key: 'task:b' });
    // The next write takes it away before its answer; its success brings none.
    const again = c.setPriority('a', 2);
    expect(c.getState().writeNotice).toBeNull();
    await flush();
    await s.answer('mutate', single('r10'));
    expect(await again).toBe(true);
    expect(c.getState().writeNotice).toBeNull();
  });

  it('never sends a write queued before a source selection, and refuses one asked during it', async () => {
    const { s, c } = await started(multi());
    const blocker = c.setBody(scoped('MIRL.md', 'a'), 'first');
    const queued = c.setBody(scoped('MIRL.md', 'a'), 'second');
    await flush();
    const selecting = c.selectSource('docs/MIRL.md');
    const during = await c.setBody(scoped('MIRL.md', 'a'), 'third');
    expect(during).toBe(false);
    expect(c.getState().banner).toMatchObject({ title: '操作没有完成', detail: '来源正在切换，请稍后重试。' });
    await s.answer('mutate', multi('m2'));
    expect(await blocker).toBe(false);
    expect(await queued).toBe(false);
    expect(s.calls.filter((x) => x.op === 'mutate')).toHaveLength(1);
    await s.answer('snapshot', multi('m3', { selected: 'docs/MIRL.md' }));
    await selecting;
    expect(c.getState()).toMatchObject({ sourceBusy: false, banner: null });
    expect(c.getState().snapshot!.selected_source).toBe('docs/MIRL.md');
  });

  it('reloads after the write when a change event arrives while it is in flight', async () => {
    const { s, c } = await started(single());
    const written = c.setBody('a', 'new');
    await flush();
    s.emit({ type: 'snapshot', snapshot: single('r-event') });
    await flush();
    await s.answer('mutate', single('r2'));
    expect(await written).toBe(true);
    // The load that overlapped the write answers with a state from before it: dropped, asked again.
    await s.answer('snapshot', single('r1'));
    expect(c.getState().snapshot!.revision).toBe('r2');
    await s.answer('snapshot', single('r3'));
    expect(s.log().slice(3)).toEqual(['mutate', 'snapshot', 'snapshot']);
    expect(c.getState().snapshot!.revision).toBe('r3');
  });

  it('off the desktop shows a fresh load after a multi-source write, not the write answer', async () => {
    const { s, c } = await started(multi(), { bridge: scriptedBridge(false) });
    const written = c.setBody(scoped('MIRL.md', 'a'), 'new');
    await flush();
    expect(s.calls.at(-1)!.args.slice(0, 4)).toEqual([{ type: 'set_body', id: 'a', body: 'new' }, 'MIRL.md', true, '/m']);
    await s.answer('mutate', multi('m-write-answer'));
    // Until the fresh load, the board shows the change drawn ahead, not the write's answer.
    expect(c.getState().snapshot!.revision).toBe('m1~pending');
    expect(c.getState().snapshot!.tasks.find((t) => t.id === scoped('MIRL.md', 'a'))!.body).toBe('new');
    const drawn = c.getState().snapshot;
    const fresh = await s.answer('snapshot', multi('m-fresh'));
    // The load is given the board on screen, the change drawn ahead.
    expect(fresh.args).toEqual([null, [], drawn]);
    expect(await written).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('m-fresh');
  });

  // Each row: the view on screen when the write is sent.
  const views: Array<{ what: string; stored: Record<string, string> }> = [
    { what: 'all sources', stored: {} },
    { what: 'one selected source', stored: { [`${SELECTED_SOURCE_PREFIX}/m`]: '"MIRL.md"' } },
    { what: 'a loosely read source', stored: { [`${LOOSE_SOURCES_PREFIX}/m`]: '["notes/list.md"]' } },
  ];
  for (const row of views) {
    it(`on the desktop shows the write's answer for ${row.what}: one snapshot per write`, async () => {
      const s = scriptedBridge(true);
      const c = createProjectBoardController(s.bridge, memoryStorage(row.stored), undefined, () => Promise.resolve());
      s.subscription.resolve(s.off);
      await s.answer('status', { startup_ms: 1, shortcut_status: { status: 'registered' } });
      await s.answer('captureList', []);
      await s.answer('snapshot', multi('m0'));
      const selected = row.stored[`${SELECTED_SOURCE_PREFIX}/m`] ? 'MIRL.md' : null;
      const loose = row.stored[`${LOOSE_SOURCES_PREFIX}/m`] ? ['notes/list.md'] : [];
      if (s.pendingCount('snapshot') > 0) await s.answer('snapshot', multi('m1', { selected, loose }));
      const before = s.log().length;

      for (const [round, body] of ['one', 'two'].entries()) {
        const written = c.setBody(scoped('MIRL.md', 'a'), body);
        await flush();
        const sent = s.calls.at(-1)!;
        expect(sent.op).toBe('mutate');
        expect(sent.args[4]).toEqual({ source: selected, loose });
        await s.answer('mutate', multi(`m-written-${round}`, { selected, loose }));
        expect(await written).toBe(true);
        expect(c.getState().snapshot!.revision).toBe(`m-written-${round}`);
      }
      expect(s.log().slice(before)).toEqual(['mutate', 'mutate']);
    });
  }

  it('on the desktop loads afresh when the loose list changed while the write ran', async () => {
    const { s, c } = await started(multi());
    const written = c.setBody(scoped('MIRL.md', 'a'), 'new');
    await flush();
    const relisted = c.setLooseSources(['notes/list.md']);
    await flush();
    await s.answer('mutate', multi('m-old-view'));
    expect(c.getState().snapshot!.revision).not.toBe('m-old-view');
    // The reload the list asked for and the write's fresh load: the newest view wins.
    while (s.pendingCount('snapshot') > 0) await s.answer('snapshot', multi('m-new-view', { loose: ['notes/list.md'] }));
    await written;
    await relisted;
    expect(c.getState().snapshot!.revision).toBe('m-new-view');
    expect(c.getState().snapshot!.sources!.find((x) => x.path === 'notes/list.md')!.loose).toBe(true);
  });

  it('a load that overlapped a write and found the revision on screen is not asked again', async () => {
    const { s, c } = await started(single());
    s.emit({ type: 'snapshot', snapshot: single('r-event') });
    await flush();
    const written = c.setBody('a', 'new');
    await flush();
    await s.answer('mutate', single('r2'));
    expect(await written).toBe(true);
    // The change event's load answers the state the write's answer already showed.
    await s.answer('snapshot', single('r2'));
    expect(s.pendingCount('snapshot')).toBe(0);
    expect(s.log().slice(3)).toEqual(['snapshot', 'mutate']);
    expect(c.getState().snapshot!.revision).toBe('r2');
  });
});

describe('writes drawn before their answer', () => {
  it('shows a move at once, marks the task busy, then shows the answer', async () => {
    const { s, c } = await started(single());
    const before = c.getState().snapshot!;
    const moved = c.moveTask('b', 'done');
    const drawn = c.getState().snapshot!;
    expect(drawn.tasks.map((t) => [t.id, t.column, t.completed])).toEqual([
      ['a', 'todo', false],
      ['b', 'done', true],
    ]);
    expect(drawn.tasks[0]).toBe(before.tasks[0]);
    expect(c.getState().busyKeys).toEqual(new Set(['task:b']));
    await flush();
    await s.answer('mutate', single('r2'));
    expect(await moved).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('r2');
  });

  // Each change of state draws the board again: the answer and the end of the
  // busy mark are drawn together, for a single write and for a multi-source view.
  it.each([
    ['one task file', () => single(), () => single('r2'), 'b', true],
    ['several sources, the view answered', () => multi('m1'), () => multi('m2'), scoped('MIRL.md', 'a'), true],
    ['several sources, a fresh load of the view', () => multi('m1'), () => multi('m2'), scoped('MIRL.md', 'a'), false],
  ] as const)('%s: the answer and the end of the busy mark are one change of state', async (_name, first, next, id, isDesktop) => {
    const { s, c } = await started(first(), { bridge: scriptedBridge(isDesktop) });
    const seen: Array<{ revision: string; busy: boolean }> = [];
    c.subscribe(() => {
      const state = c.getState();
      seen.push({ revision: state.snapshot!.revision, busy: state.busyKeys.has(`task:${id}`) });
    });
    const edited = c.setBody(id, 'renamed');
    await flush();
    expect(seen).toEqual([{ revision: `${first().revision}~pending`, busy: true }]);
    await s.answer('mutate', next());
    if (!isDesktop) await s.answer('snapshot', next());
    expect(await edited).toBe(true);
    expect(seen.slice(1)).toEqual([{ revision: next().revision, busy: false }]);
  });

  // The program's work on the write would share the cores with the frame
  // that shows it: the write is sent once that frame is drawn.
  it.each([
    ['a move', (c: ProjectBoardController) => c.moveTask('b', 'done')],
    ['a priority', (c: ProjectBoardController) => c.setPriority('a', 1)],
    ['a quick add', (c: ProjectBoardController) => c.addTask('新任务', 'todo')],
  ] as const)('%s drawn ahead is sent once the frame that shows it is drawn', async (_name, write) => {
    const frame = deferred<void>();
    const waits: number[] = [];
    const { s, c } = await started(single(), {
      drawn: () => {
        waits.push(s.pendingCount('mutate'));
        return frame.promise;
      },
    });
    const written = write(c);
    expect(c.getState().snapshot!.revision).toBe('r1~pending');
    await flush();
    expect(waits).toEqual([0]);
    expect(s.pendingCount('mutate')).toBe(0);
    frame.resolve();
    await flush();
    expect(s.pendingCount('mutate')).toBe(1);
    await s.answer('mutate', single('r2'));
    expect(await written).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('r2');
  });

  // On a big board the program's work is the longer wait: the write leaves beside the drawing.
  it.each([
    ['just below the size', DRAW_FIRST_BELOW_TASKS - 1, true],
    ['at the size', DRAW_FIRST_BELOW_TASKS, false],
  ] as const)('a board of tasks %s waits for the frame: %s', async (_name, count, waits) => {
    const tasks = Array.from({ length: count }, (_, i) => ({ id: `t${i}`, body: `T${i}`, column: 'todo' }));
    let waited = 0;
    const { s, c } = await started(single('r1', { tasks }), {
      drawn: () => {
        waited += 1;
        return new Promise(() => {});
      },
    });
    const written = c.setPriority('t0', 1);
    expect(c.getState().snapshot!.tasks[0]!.priority).toBe(1);
    await flush();
    expect(waited).toBe(waits ? 1 : 0);
    expect(s.pendingCount('mutate')).toBe(waits ? 0 : 1);
    if (!waits) {
      await s.answer('mutate', single('r2', { tasks }));
      expect(await written).toBe(true);
    }
  });

  it('a write with nothing drawn ahead is sent without waiting for a frame', async () => {
    const frame = deferred<void>();
    let waited = 0;
    const { s, c } = await started(single(), {
      drawn: () => {
        waited += 1;
        return frame.promise;
      },
    });
    const before = c.getState().snapshot!;
    document.dispatchEvent(new Event('dragstart'));
    const moved = c.moveTask('b', 'done');
    await flush();
    expect(c.getState().snapshot).toBe(before);
    expect(s.pendingCount('mutate')).toBe(1);
    expect(waited).toBe(0);
    document.dispatchEvent(new Event('dragend'));
    await s.answer('mutate', single('r2'));
    expect(await moved).toBe(true);
  });

  it('a move made while a drag is under way, not by its drop, is drawn once the drag has ended', async () => {
    const { s, c } = await started(single());
    const before = c.getState().snapshot!;
    document.dispatchEvent(new Event('dragstart'));
    const moved = c.moveTask('b', 'done');
    expect(c.getState().snapshot).toBe(before);
    expect(c.getState().busyKeys).toEqual(new Set(['task:b']));
    document.dispatchEvent(new Event('dragend'));
    expect(c.getState().snapshot!.tasks.find((t) => t.id === 'b')).toMatchObject({ column: 'done', completed: true });
    await flush();
    await s.answer('mutate', single('r2'));
    expect(await moved).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('r2');
  });

  it('a move dropped in the page is drawn at once, and the card it took out of the page still hears the drag end', async () => {
    const { s, c } = await started(single());
    const card = document.createElement('article');
    card.setAttribute('data-task-id', 'b');
    document.body.append(card);
    const ends: Event[] = [];
    const heard = (event: Event) => ends.push(event);
    document.addEventListener('dragend', heard);
    try {
      card.dispatchEvent(new Event('dragstart', { bubbles: true }));
      document.body.dispatchEvent(new Event('drop', { bubbles: true }));
      const moved = c.moveTask('b', 'done');
      expect(c.getState().snapshot!.tasks.find((t) => t.id === 'b')).toMatchObject({ column: 'done', completed: true });
      // The drawing takes the card's element out of its lane before the drag's end.
      card.remove();
      await flush();
      expect(card.isConnected).toBe(true);
      expect(document.querySelectorAll('[data-task-id="b"]')).toHaveLength(0);
      card.dispatchEvent(new Event('dragend', { bubbles: true }));
      expect(ends).toHaveLength(1);
      expect(card.isConnected).toBe(false);
      await s.answer('mutate', single('r2'));
      expect(await moved).toBe(true);
      expect(c.getState().snapshot!.revision).toBe('r2');
    } finally {
      document.removeEventListener('dragend', heard);
      card.remove();
    }
  });

  it('puts back the board that was shown when the write is refused, and says why', async () => {
    const { s, c } = await started(single());
    const before = c.getState().snapshot!;
    const edited = c.setBody('a', 'renamed');
    expect(c.getState().snapshot!.tasks[0]!.body).toBe('renamed');
    await flush();
    const refusal = new DesktopBridgeError('task body must not contain HTML comment markers');
    await s.fail('mutate', refusal);
    expect(await edited).toBe(false);
    expect(c.getState().snapshot).toBe(before);
    expect(c.getState().banner).toEqual(bannerForError(refusal));
    expect(c.getState().banner).not.toBeNull();
  });

  it('a change event while the drawn change waits is loaded again after the write', async () => {
    const { s, c } = await started(single());
    const written = c.setPriority('a', 1);
    await flush();
    s.emit({ type: 'snapshot', snapshot: single('r-event') });
    await flush();
    // The event's load answers before the write: it cannot hold the write yet.
    await s.answer('snapshot', single('r-before-write'));
    expect(c.getState().snapshot!.tasks[0]!.priority).toBe(1);
    await s.answer('mutate', single('r2', { tasks: [{ id: 'a', body: 'A', column: 'todo', priority: 1 }] }));
    expect(await written).toBe(true);
    await s.answer('snapshot', single('r2', { tasks: [{ id: 'a', body: 'A', column: 'todo', priority: 1 }] }));
    expect(s.pendingCount('snapshot')).toBe(0);
    expect(c.getState().snapshot!.revision).toBe('r2');
  });
});

describe('accepting snapshots', () => {
  it('keeps the state object when the view is unchanged', async () => {
    const { s, c } = await started(single());
    const before = c.getState();
    const listener = vi.fn();
    c.subscribe(listener);
    s.emit({ type: 'snapshot', snapshot: single('ignored') });
    await s.answer('snapshot', single('r1', { tasks: [{ id: 'z', body: 'different tasks' }] }));
    expect(c.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('counts a change of the loosely read sources as a change', async () => {
    const { s, c } = await started(multi());
    const before = c.getState();
    const enrolled = c.setLooseSources(['notes/list.md']);
    expect(s.calls.at(-1)!.args).toEqual([null, ['notes/list.md'], before.snapshot]);
    // Same project, revision and selected source: only the loose flag differs.
    await s.answer('snapshot', multi('m1', { loose: ['notes/list.md'] }));
    await enrolled;
    expect(c.getState()).not.toBe(before);
    expect(c.getState().snapshot!.tasks.some((t) => t.source_path === 'notes/list.md')).toBe(true);
  });

  it('ignores the same answer when the loose sources did not change', async () => {
    const { s, c } = await started(multi());
    const before = c.getState();
    const enrolled = c.setLooseSources(['notes/list.md']);
    await s.answer('snapshot', multi('m1'));
    await enrolled;
    expect(c.getState().snapshot).toBe(before.snapshot);
    expect(c.getState().looseSources).toEqual(['notes/list.md']);
  });

  it('shows a change event error and marks the sync state', async () => {
    const { s, c } = await started(single());
    s.emit({ type: 'error', error: new DesktopBridgeError(CONFLICT) });
    expect(c.getState()).toMatchObject({ banner: { tone: 'warning' }, status: { syncState: 'error' } });
  });
});

describe('stored per-project choices', () => {
  it('loads a stored selection that is still a source, and ignores a stale one', async () => {
    const storage = memoryStorage({ [SELECTED_SOURCE_PREFIX + '/m']: JSON.stringify('docs/MIRL.md') });
    const { s, c } = await started(multi(), { storage });
    expect(s.calls.at(-1)!.args).toEqual(['docs/MIRL.md', [], null]);
    await s.answer('snapshot', multi('m2', { selected: 'docs/MIRL.md' }));
    expect(c.getState().snapshot!.selected_source).toBe('docs/MIRL.md');

    const stale = memoryStorage({ [SELECTED_SOURCE_PREFIX + '/m']: JSON.stringify('gone.md') });
    const second = await started(multi(), { storage: stale });
    expect(second.s.log()).toEqual(['status', 'captureList', 'snapshot']);
    expect(second.c.getState().snapshot!.selected_source).toBeNull();
  });

  it('ignores a stored new-task source that is not managed and writable', async () => {
    const good = await started(multi(), { storage: memoryStorage({ [NEW_SOURCE_PREFIX + '/m']: '"docs/MIRL.md"' }) });
    expect(good.c.getState().newTaskSource).toBe('docs/MIRL.md');
    const bad = await started(multi(), { storage: memoryStorage({ [NEW_SOURCE_PREFIX + '/m']: '"notes/list.md"' }) });
    expect(bad.c.getState().newTaskSource).toBeNull();
  });

  // What the shell would pick on seeing the board comes with the board itself,
  // so the board is not drawn a second time for it.
  it.each<[string, { sources?: typeof SOURCES }, Record<string, string>, string | null]>([
    ['the only task file', { sources: [SOURCES[0]!, SOURCES[2]!] }, {}, 'MIRL.md'],
    ['the stored selection', {}, { [SELECTED_SOURCE_PREFIX + '/m']: JSON.stringify('docs/MIRL.md') }, 'docs/MIRL.md'],
    ['a stored choice over the only task file', { sources: [SOURCES[0]!, { ...SOURCES[1]!, writable: false }] }, { [NEW_SOURCE_PREFIX + '/m']: '"MIRL.md"' }, 'MIRL.md'],
    ['nothing when two files could take it', {}, {}, null],
  ])('the first board shown holds its new-task source: %s', async (_name, options, stored, expected) => {
    const storage = memoryStorage(stored);
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, storage);
    const seen: Array<string | null> = [];
    c.subscribe(() => {
      if (c.getState().snapshot) seen.push(c.getState().newTaskSource);
    });
    s.subscription.resolve(s.off);
    await s.answer('status', { startup_ms: 120, shortcut_status: { status: 'registered' } });
    await s.answer('captureList', []);
    const selected = SELECTED_SOURCE_PREFIX + '/m' in stored ? 'docs/MIRL.md' : null;
    await s.answer('snapshot', multi('m1', options));
    if (selected) await s.answer('snapshot', multi('m1', { ...options, selected }));
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((source) => source === expected)).toBe(true);
    expect(storage.data[NEW_SOURCE_PREFIX + '/m'] ?? null).toBe(expected === null ? null : JSON.stringify(expected));
  });

  it('loads the stored loose list first and does not carry it into another project', async () => {
    const storage = memoryStorage({ [LOOSE_SOURCES_PREFIX + '/m']: JSON.stringify(['notes/list.md', 3, 'notes/list.md']) });
    const { s, c } = await started(multi(), { storage });
    expect(s.calls.at(-1)!.args).toEqual([null, ['notes/list.md'], null]);
    await s.answer('snapshot', multi('m1', { loose: ['notes/list.md'] }));
    expect(c.getState().looseSources).toEqual(['notes/list.md']);

    const opening = c.chooseProject();
    await s.answer('chooseAndOpenProject', multi('o1', { project: '/other' }));
    await opening;
    expect(c.getState()).toMatchObject({ looseSources: [], sourceBusy: false, phase: 'ready' });
    expect(c.getState().snapshot!.project_path).toBe('/other');
    expect(s.pendingCount('snapshot')).toBe(0);
  });

  it('removes an adopted loose source from the stored list', async () => {
    const storage = memoryStorage({
      [LOOSE_SOURCES_PREFIX + '/m']: JSON.stringify(['notes/list.md']),
      [SELECTED_SOURCE_PREFIX + '/m']: JSON.stringify('notes/list.md'),
    });
    const { s, c } = await started(multi(), { storage });
    await s.answer('snapshot', multi('m1', { loose: ['notes/list.md'], selected: 'notes/list.md' }));
    const adopting = c.adoptSource('notes/list.md', 'h1');
    await flush();
    expect(s.calls.at(-1)!.args).toEqual(['notes/list.md', 'h1', '/m', true]);
    await s.answer('applyAdopt', multi('m2', { selected: 'notes/list.md' }));
    expect(JSON.parse(storage.data[LOOSE_SOURCES_PREFIX + '/m']!)).toEqual([]);
    await s.answer('snapshot', multi('m3', { selected: 'notes/list.md' }));
    expect(await adopting).toBe(true);
    expect(c.getState().looseSources).toEqual([]);
  });

  it.each([
    ['a storage that throws', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    } as BoardStorage],
    ['no storage', null],
  ])('%s changes no outcome', async (_name, storage) => {
    const { s, c } = await started(multi(), { storage });
    c.setNewTaskSource('docs/MIRL.md');
    expect(c.getState().newTaskSource).toBe('docs/MIRL.md');
    const shown = c.getState().snapshot;
    const added = c.addTask('x', null);
    await flush();
    expect(s.calls.at(-1)!.args).toEqual([
      { type: 'add_task', body: 'x' },
      'docs/MIRL.md',
      true,
      '/m',
      { source: null, loose: [] },
      shown,
    ]);
    await s.answer('mutate', multi('m2'));
    expect(await added).toBe(true);
    expect(c.getState().snapshot!.revision).toBe('m2');
    const selecting = c.selectSource('docs/MIRL.md');
    await s.answer('snapshot', multi('m4', { selected: 'docs/MIRL.md' }));
    await selecting;
    expect(c.getState()).toMatchObject({ sourceBusy: false, banner: null });
    expect(c.getState().snapshot!.revision).toBe('m4');
  });
});

describe('opening projects', () => {
  it('changes nothing but the busy flags when the folder dialog is cancelled', async () => {
    const { s, c } = await started(single());
    const before = c.getState();
    const choosing = c.chooseProject();
    expect(c.getState()).toMatchObject({ sourceBusy: true, busyKeys: new Set(['project']) });
    await s.answer('chooseAndOpenProject', null);
    await choosing;
    expect(c.getState()).toMatchObject({ sourceBusy: false, busyKeys: new Set(), snapshot: before.snapshot, banner: null });
    expect(s.pendingCount('snapshot')).toBe(0);
  });

  it('shows the load-error screen when choosing fails before any snapshot', async () => {
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, null);
    await s.answer('status', { startup_ms: 1, shortcut_status: { status: 'pending' } });
    await s.fail('snapshot', new DesktopBridgeError('no project is open'));
    const choosing = c.chooseProject();
    await s.fail('chooseAndOpenProject', new DesktopBridgeError('selected project path must not be a symlink'));
    await choosing;
    expect(c.getState()).toMatchObject({ phase: 'load-error', banner: { title: '操作没有完成' }, sourceBusy: false });
  });
});

describe('captures', () => {
  it('keeps a partial triage, warns about the unfinished refresh, and forgets it on delete', async () => {
    const { s, c } = await started(single());
    const triage = c.triageCapture('cap-1', 'todo');
    await flush();
    expect(s.calls.at(-1)!.args).toEqual(['cap-1', 'todo', null, '/p']);
    await s.answer('captureTriage', {
      status: 'task_created_capture_retained',
      task_id: 't9',
      message: 'capture kept',
      snapshot_error: 'snapshot failed',
      captures_error: 'list failed',
    });
    expect(await triage).toMatchObject({ task_id: 't9' });
    expect(c.getState().partialTriages.get('cap-1')).toEqual({ taskId: 't9', message: 'capture kept' });
    expect(c.getState().banner).toEqual({ tone: 'warning', title: '任务已创建，列表刷新未完成', detail: 'snapshot failed；list failed' });
    const removed = c.deleteCapture('cap-1');
    await s.answer('captureDelete', []);
    expect(await removed).toBe(true);
    expect(c.getState().partialTriages.has('cap-1')).toBe(false);
    expect(c.getState().banner).toBeNull();
  });
});

describe('adoption of several sources', () => {
  it('stops at the first failure without a banner', async () => {
    const { s, c } = await started(multi());
    const progress = vi.fn();
    const run = c.adoptSources(
      [
        { path: 'notes/a.md', baseHash: 'h1' },
        { path: 'notes/b.md', baseHash: 'h2' },
        { path: 'notes/c.md', baseHash: 'h3' },
      ],
      progress,
    );
    await s.answer('applyAdopt', multi('m2'));
    await s.fail('applyAdopt', new DesktopBridgeError('only an unmanaged valid source can be adopted'));
    await s.answer('snapshot', multi('m3'));
    expect(await run).toEqual({
      adopted: ['notes/a.md'],
      failed: { path: 'notes/b.md', message: 'only an unmanaged valid source can be adopted' },
    });
    expect(s.calls.filter((x) => x.op === 'applyAdopt').map((x) => x.args[0])).toEqual(['notes/a.md', 'notes/b.md']);
    expect(progress.mock.calls).toEqual([
      ['notes/a.md', 'adopted'],
      ['notes/b.md', 'failed', 'only an unmanaged valid source can be adopted'],
    ]);
    expect(c.getState().banner).toBeNull();
  });
});

describe('tear-down', () => {
  it('ends a subscription that completes after dispose, and ignores later answers', async () => {
    const s = scriptedBridge();
    const c = createProjectBoardController(s.bridge, null);
    const before = c.getState();
    c.dispose();
    s.subscription.resolve(s.off);
    await s.answer('status', { startup_ms: 1, shortcut_status: { status: 'registered' } });
    await s.answer('captureList', [{ id: 'x', created_at: '', text: 'late' }]);
    await flush();
    expect(s.off).toHaveBeenCalledTimes(1);
    expect(c.getState()).toBe(before);
    expect(s.pendingCount('snapshot')).toBe(0);
  });

  it('ends an established subscription', async () => {
    const { s, c } = await started(single());
    c.dispose();
    expect(s.off).toHaveBeenCalledTimes(1);
    const before = c.getState();
    s.emit({ type: 'snapshot', snapshot: single('r2') });
    await flush();
    expect(s.pendingCount('snapshot')).toBe(0);
    expect(c.getState()).toBe(before);
  });
});

describe('opening a registered project off the desktop', () => {
  async function offDesktop(record: (id: string) => Promise<void>) {
    const s = scriptedBridge(false);
    const c = createProjectBoardController(s.bridge, memoryStorage(), record);
    s.subscription.resolve(s.off);
    const startAnswers: Record<string, unknown> = {
      status: { startup_ms: null, shortcut_status: { status: 'pending' } },
      captureList: [],
      snapshot: single(),
    };
    for (const [op, value] of Object.entries(startAnswers)) if (s.pendingCount(op) > 0) await s.answer(op, value);
    return { s, c };
  }

  it('records the opening in the registry, then reloads the board', async () => {
    const recorded = deferred<void>();
    const record = vi.fn(() => recorded.promise);
    const { s, c } = await offDesktop(record);
    const before = s.log().length;
    const opening = c.openRegisteredProject('p1');
    await flush();
    expect(record).toHaveBeenCalledWith('p1');
    expect(s.log().slice(before)).toEqual([]);
    recorded.resolve();
    await flush();
    expect(s.log().slice(before)).toEqual(['snapshot']);
    await s.answer('snapshot', single('r2'));
    await opening;
    expect(s.log()).not.toContain('openRegisteredProject');
  });

  it('shows a refusal of the registry and does not reload', async () => {
    const { s, c } = await offDesktop(() => Promise.reject({ name: 'WorkspaceError', message: '找不到项目 p9' }));
    const before = s.log().length;
    await c.openRegisteredProject('p9');
    expect(s.log().slice(before)).toEqual([]);
    expect(c.getState().banner?.detail).toBe('找不到项目 p9');
  });
});
