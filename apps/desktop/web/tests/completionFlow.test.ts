import { describe, expect, it } from 'vitest';
import {
  contextKeyOf,
  countDescendants,
  createCompletionFlow,
  enrolmentFollowUp,
  type FlowBoard,
  type FlowSnapshot,
  type FlowTask,
} from '../src/shell/completionFlow';

function task(id: string, extra: Partial<FlowTask> = {}): FlowTask {
  return {
    id,
    local_id: id,
    body: `body ${id}`,
    completed: false,
    column: 'todo',
    indent_level: 0,
    progress: null,
    failed_on: null,
    ...extra,
  };
}

function snapshotWith(tasks: FlowTask[], policy: 'normal' | 'strict' = 'normal'): FlowSnapshot {
  return {
    project_path: '/p/MIRL.md',
    completion_policy: policy,
    columns: [
      { id: 'todo', name: 'Todo', done: false },
      { id: 'doing', name: 'Doing', done: false },
      { id: 'done', name: 'Done', done: true },
    ],
    tasks,
  };
}

function setup(snapshot: FlowSnapshot, opts: { confirm?: boolean; answer?: boolean } = {}) {
  const calls: unknown[][] = [];
  const tracked: string[] = [];
  let answer = opts.answer ?? true;
  const op =
    (name: string) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      return answer;
    };
  const board: FlowBoard = {
    setCompleted: op('setCompleted'),
    setPartial: op('setPartial'),
    setFailed: op('setFailed'),
    setPriority: op('setPriority'),
    moveTask: op('moveTask'),
    setLooseSources: async (paths) => {
      calls.push(['setLooseSources', paths]);
    },
    selectSource: async (path) => {
      calls.push(['selectSource', path]);
    },
  };
  let loose: string[] = [];
  const flow = createCompletionFlow(board, {
    snapshot: () => snapshot,
    looseSources: () => loose,
    confirmCompletion: () => opts.confirm ?? false,
    readOnly: () => false,
    contextKey: () => contextKeyOf(snapshot),
    track: (name) => tracked.push(name),
  });
  return {
    flow,
    calls,
    tracked,
    setAnswer: (v: boolean) => (answer = v),
    setLoose: (v: string[]) => (loose = v),
  };
}

describe('checkbox', () => {
  it('a task of a non-writable source records the event and writes nothing', async () => {
    const s = setup(snapshotWith([task('a', { source_writable: false })]));
    expect(await s.flow.handleCheckbox('a', true)).toBe(false);
    expect(s.tracked).toEqual(['task_complete']);
    expect(s.calls).toEqual([]);
  });

  it('an unknown task writes nothing', async () => {
    const s = setup(snapshotWith([task('a')]));
    expect(await s.flow.handleCheckbox('zz', true)).toBe(false);
    expect(s.calls).toEqual([]);
  });

  it('"strict" opens the outcome request and writes nothing', async () => {
    const s = setup(snapshotWith([task('a')], 'strict'));
    expect(await s.flow.handleCheckbox('a', true)).toBe(false);
    expect(s.flow.state().outcome).toMatchObject({ task: { id: 'a' }, key: 'a:checkbox' });
    expect(s.flow.state().outcome?.destinationColumn).toBeUndefined();
    expect(s.calls).toEqual([]);
  });

  it('a source policy overrides the snapshot policy', async () => {
    const snap = { ...snapshotWith([task('a', { source_path: 'x.md' })]), sources: [{ path: 'x.md', status: 'managed', writable: true, completion_policy: 'strict' }] };
    const s = setup(snap);
    await s.flow.handleCheckbox('a', true);
    expect(s.flow.state().outcome).not.toBeNull();
  });

  it.each([
    [false, [['setCompleted', 'a', true]], false],
    [true, [], true],
  ])('"normal" with confirmCompletion %s', async (confirm, calls, opensConfirm) => {
    const s = setup(snapshotWith([task('a')]), { confirm });
    await s.flow.handleCheckbox('a', true);
    expect(s.calls).toEqual(calls);
    expect(s.flow.state().confirm !== null).toBe(opensConfirm);
  });

  it('reopening goes straight through and records task_reopen', async () => {
    const s = setup(snapshotWith([task('a', { completed: true })], 'strict'), { confirm: true });
    expect(await s.flow.handleCheckbox('a', false)).toBe(true);
    expect(s.calls).toEqual([['setCompleted', 'a', false]]);
    expect(s.tracked).toEqual(['task_reopen']);
  });

  it('the confirm request completes and closes on success only', async () => {
    const s = setup(snapshotWith([task('a')]), { confirm: true, answer: false });
    await s.flow.handleCheckbox('a', true);
    expect(await s.flow.confirmComplete()).toBe(false);
    expect(s.flow.state().confirm).not.toBeNull();
    s.setAnswer(true);
    expect(await s.flow.confirmComplete()).toBe(true);
    expect(s.flow.state().confirm).toBeNull();
  });
});

describe('move', () => {
  it('a plain move goes through', async () => {
    const s = setup(snapshotWith([task('a')]));
    expect(await s.flow.handleMove('a', 'doing')).toBe(true);
    expect(s.calls).toEqual([['moveTask', 'a', 'doing']]);
  });

  it('a move into Done without progress under "normal" goes through', async () => {
    const s = setup(snapshotWith([task('a')]));
    await s.flow.handleMove('a', 'done');
    expect(s.calls).toEqual([['moveTask', 'a', 'done']]);
  });

  it('"partial" records progress and settles false', async () => {
    const s = setup(snapshotWith([task('a', { progress: 40 })]));
    const moved = s.flow.handleMove('a', 'done');
    expect(s.flow.state().outcome).toMatchObject({ destinationColumn: 'done', key: 'a:done' });
    expect(await s.flow.confirmOutcome({ outcome: 'partial', percent: 60, note: 'half' })).toBe(true);
    expect(await moved).toBe(false);
    expect(s.calls).toEqual([['setPartial', 'a', 60, 'half']]);
    expect(s.flow.state().outcome).toBeNull();
  });

  it('"done" moves with note and evidence and settles true', async () => {
    const s = setup(snapshotWith([task('a', { failed_on: '2026-01-02' })]));
    const moved = s.flow.handleMove('a', 'done');
    await s.flow.confirmOutcome({ outcome: 'done', note: 'shipped', evidence: { from: 'c1', to: 'c2' } });
    expect(await moved).toBe(true);
    expect(s.calls).toEqual([['moveTask', 'a', 'done', { note: 'shipped', evidence: { from: 'c1', to: 'c2' } }]]);
  });

  it('a refused write keeps the dialog open and the move waiting', async () => {
    const s = setup(snapshotWith([task('a')], 'strict'), { answer: false });
    let settled: boolean | undefined;
    void s.flow.handleMove('a', 'done').then((v) => (settled = v));
    expect(await s.flow.confirmOutcome({ outcome: 'failed', note: 'x' })).toBe(false);
    await Promise.resolve();
    expect(settled).toBeUndefined();
    expect(s.flow.state().outcome).not.toBeNull();
    s.flow.cancelOutcome();
    await Promise.resolve();
    expect(settled).toBe(false);
  });

  it.each([
    ['a context change', (s: ReturnType<typeof setup>) => s.flow.noteContext('["other",null]', false)],
    ['sourceBusy', (s: ReturnType<typeof setup>) => s.flow.noteContext(contextKeyOf(snapshotWith([])), true)],
    ['a second request', (s: ReturnType<typeof setup>) => void s.flow.handleCheckbox('b', true)],
  ])('%s settles the waiting move false, once', async (_name, trigger) => {
    const s = setup(snapshotWith([task('a', { progress: 10 }), task('b')], 'strict'));
    s.flow.noteContext(contextKeyOf(snapshotWith([])), false);
    const results: boolean[] = [];
    void s.flow.handleMove('a', 'done').then((v) => results.push(v));
    trigger(s);
    // Anything afterwards must not settle it again.
    s.flow.cancelOutcome();
    s.flow.noteContext('["third",null]', false);
    s.flow.dispose();
    await new Promise((r) => setTimeout(r, 0));
    expect(results).toEqual([false]);
    expect(s.calls.filter((c) => c[0] === 'moveTask')).toEqual([]);
  });

  it('a context change clears every request', async () => {
    const s = setup(snapshotWith([task('a'), task('b', { indent_level: 1 })], 'strict'), { confirm: true });
    s.flow.noteContext('k1', false);
    await s.flow.handleCheckbox('a', true);
    await s.flow.handlePriority(s.flow.state().outcome!.task, 2);
    expect(s.flow.state().priorityScope).not.toBeNull();
    s.flow.noteContext('k1', false);
    expect(s.flow.state().priorityScope).not.toBeNull();
    s.flow.noteContext('k2', false);
    expect(s.flow.state()).toEqual({ outcome: null, confirm: null, priorityScope: null, columnSetup: null });
  });

  it('a move across sources goes straight to moveTask', async () => {
    const snap = snapshotWith([task('a', { source_path: 'x.md', progress: 5 })], 'strict');
    snap.columns = [{ id: 'done', name: 'Done', done: true, source_path: 'y.md' }];
    const s = setup(snap);
    await s.flow.handleMove('a', 'done');
    expect(s.calls).toEqual([['moveTask', 'a', 'done']]);
  });
});

describe('priority', () => {
  it('counts deeper tasks of the same column directly after the task', () => {
    const tasks = [
      task('a'),
      task('b', { indent_level: 1 }),
      task('c', { indent_level: 2 }),
      task('d'),
      task('e', { indent_level: 1 }),
    ];
    expect(countDescendants(tasks, tasks[0]!)).toBe(2);
    expect(countDescendants(tasks, tasks[3]!)).toBe(1);
    const other = [task('a'), task('b', { indent_level: 1, column: 'doing' })];
    expect(countDescendants(other, other[0]!)).toBe(0);
  });

  it('writes at once without descendants, asks the scope with them', async () => {
    const tasks = [task('a'), task('b', { indent_level: 1 }), task('c', { indent_level: 1 }), task('d')];
    const s = setup(snapshotWith(tasks));
    await s.flow.handlePriority(tasks[3]!, 3);
    expect(s.calls).toEqual([['setPriority', 'd', 3]]);
    await s.flow.handlePriority(tasks[0]!, 1);
    expect(s.flow.state().priorityScope).toMatchObject({ descendantCount: 2, priority: 1 });
    expect(await s.flow.confirmPriorityScope('subtree')).toBe(true);
    expect(s.calls.at(-1)).toEqual(['setPriority', 'a', 1, 'subtree']);
    expect(s.flow.state().priorityScope).toBeNull();
  });
});

describe('column set-up and loose sources', () => {
  const multi = (): FlowSnapshot => ({
    ...snapshotWith([task('a', { source_path: 'n.md', column: null }), task('b', { source_path: 'm.md' })]),
    columns: [{ id: 'todo', name: 'Todo', done: false, source_path: 'm.md' }],
    sources: [
      { path: 'n.md', status: 'managed', writable: true },
      { path: 'm.md', status: 'managed', writable: true },
    ],
    selected_source: null,
  });

  it('opens for a managed source without columns, with the start task', () => {
    const snap = multi();
    const s = setup(snap);
    s.flow.openColumnSetup(snap.tasks[0]!, null, true);
    expect(s.flow.state().columnSetup).toMatchObject({
      projectPath: '/p/MIRL.md',
      sourcePath: 'n.md',
      contextKey: contextKeyOf(snap),
      startTask: { localId: 'a', body: 'body a' },
    });
  });

  it.each([
    ['source already has columns', (snap: FlowSnapshot) => snap.tasks[1]!, false],
    ['completed task with start', (snap: FlowSnapshot) => ((snap.tasks[0]!.completed = true), snap.tasks[0]!), true],
    ['unmanaged source', (snap: FlowSnapshot) => ((snap.sources![0]!.status = 'unmanaged'), snap.tasks[0]!), false],
  ])('does not open: %s', (_name, pick, start) => {
    const snap = multi();
    const s = setup(snap);
    s.flow.openColumnSetup(pick(snap), null, start);
    expect(s.flow.state().columnSetup).toBeNull();
  });

  it('setLooseSource appends and selects', async () => {
    const s = setup(multi());
    s.setLoose(['m.md', 'n.md']);
    await s.flow.setLooseSource('m.md', true);
    expect(s.calls).toEqual([
      ['setLooseSources', ['n.md', 'm.md']],
      ['selectSource', 'm.md'],
    ]);
    await s.flow.setLooseSource('n.md', false);
    expect(s.calls.at(-1)).toEqual(['setLooseSources', ['m.md']]);
  });

  it('enrolment follow-up clears what is no longer enrolled', () => {
    expect(enrolmentFollowUp({ enrolled: new Set(['a']), selectedSource: 'b', newTaskSource: 'a' })).toEqual({
      clearSelection: true,
      clearNewTaskSource: false,
    });
    expect(enrolmentFollowUp({ enrolled: null, selectedSource: 'b', newTaskSource: 'c' })).toEqual({
      clearSelection: false,
      clearNewTaskSource: false,
    });
  });
});
