import { describe, expect, it } from 'vitest';
import { DesktopBridgeError } from '../src/bridge/errors';
import {
  normalizeAiList,
  normalizeAiRecord,
  normalizeCapture,
  normalizeDesktopStatus,
  normalizeSnapshot,
  normalizeTask,
  readCaptureTriageResult,
  readCommandValue,
  sourceScopedId,
} from '../src/bridge/normalize';

function fails(fn: () => unknown, message: string) {
  let caught: unknown;
  try {
    fn();
  } catch (error) {
    caught = error;
  }
  expect(caught).toBeInstanceOf(DesktopBridgeError);
  expect((caught as Error).message).toBe(message);
}

describe('normalizeTask', () => {
  it('gives every missing field its default', () => {
    expect(normalizeTask(null)).toEqual({
      id: null,
      body: '',
      completed: false,
      column: null,
      indent_level: 0,
      parent_id: null,
      due: null,
      priority: null,
      tags: [],
      progress: null,
      failed_on: null,
      note: null,
      evidence: null,
      evidence_availability: { status: 'unavailable', reason: '当前任务没有可用的 Git 物证区间。' },
    });
  });

  it.each([
    [{ priority: 5 }, 'priority', null],
    [{ priority: 0 }, 'priority', null],
    [{ priority: 4 }, 'priority', 4],
    [{ priority: '2' }, 'priority', null],
    [{ progress: 0 }, 'progress', null],
    [{ progress: 100 }, 'progress', null],
    [{ progress: 99 }, 'progress', 99],
    [{ tags: ['a', 3, 'b', null] }, 'tags', ['a', 'b']],
    [{ note: '' }, 'note', null],
    [{ evidence: '' }, 'evidence', null],
    [{ completed: 1 }, 'completed', true],
    [{ indent_level: '2' }, 'indent_level', 0],
  ])('%j → %s %j', (raw, field, value) => {
    expect(normalizeTask(raw)[field as keyof ReturnType<typeof normalizeTask>]).toEqual(value);
  });

  it.each([
    [{ status: 'available', from: 'a1', to: 'b2' }, { status: 'available', from: 'a1', to: 'b2' }],
    [{ status: 'available', from: 'a1' }, { status: 'unavailable', reason: '当前任务没有可用的 Git 物证区间。' }],
    [{ status: 'unavailable', reason: 'no git' }, { status: 'unavailable', reason: 'no git' }],
    [{ status: 'unavailable', reason: 3 }, { status: 'unavailable', reason: '当前任务没有可用的 Git 物证区间。' }],
  ])('evidence availability %j', (raw, expected) => {
    expect(normalizeTask({ evidence_availability: raw }).evidence_availability).toEqual(expected);
  });

  it('does not change its input', () => {
    const raw = { id: 'a', tags: ['x', 1], priority: 9 };
    const copy = JSON.parse(JSON.stringify(raw));
    normalizeTask(raw);
    expect(raw).toEqual(copy);
  });
});

const source = (path: string, status = 'managed', writable = true) => ({ path, status, writable });

describe('normalizeSnapshot', () => {
  it.each([
    [{ revision: 'r' }],
    [{ project_path: '/p', revision: 7 }],
    [null],
  ])('%j fails as incomplete', (raw) => {
    fails(() => normalizeSnapshot(raw), '桌面后端返回的 Snapshot 不完整');
  });

  it('scopes ids of tasks and columns by their source', () => {
    const snap = normalizeSnapshot({
      project_path: '/p',
      revision: 'r1',
      columns: [{ id: 'todo', name: 'Todo', done: false, source_path: 'a.md' }],
      tasks: [{ id: 'x1', column: 'todo', parent_id: 'x0', source_path: 'a.md', body: 'b' }],
      sources: [source('a.md')],
    });
    expect(snap.tasks[0]).toMatchObject({
      id: '["a.md","x1"]',
      local_id: 'x1',
      column: '["a.md","todo"]',
      parent_id: '["a.md","x0"]',
      source_path: 'a.md',
      source_writable: true,
    });
    expect(snap.columns[0]).toEqual({ id: '["a.md","todo"]', source_path: 'a.md', local_id: 'todo', name: 'Todo', done: false });
    expect(sourceScopedId('a "b".md', 'x')).toBe('["a \\"b\\".md","x"]');
  });

  it.each([
    ['unknown source', [source('b.md')], undefined, false],
    ['unmanaged source', [source('a.md', 'unmanaged', true)], undefined, false],
    ['managed, not writable', [source('a.md', 'managed', false)], undefined, false],
    ['raw source_writable false', [source('a.md')], false, false],
    ['writable managed', [source('a.md')], undefined, true],
  ])('source_writable: %s', (_name, sources, rawWritable, expected) => {
    const task: Record<string, unknown> = { id: 'x', source_path: 'a.md' };
    if (rawWritable !== undefined) task.source_writable = rawWritable;
    const snap = normalizeSnapshot({ project_path: '/p', revision: 'r', tasks: [task], sources });
    expect(snap.tasks[0]!.source_writable).toBe(expected);
  });

  it('shares task records with the today lists', () => {
    const snap = normalizeSnapshot({
      project_path: '/p',
      revision: 'r',
      tasks: [{ id: 'a', body: 'A', due: '2026-01-01' }],
      today: { overdue: [{ id: 'a', body: 'A' }, { id: null, body: 'loose' }], today: 'nope' },
    });
    expect(snap.today.overdue[0]).toBe(snap.tasks[0]);
    expect(snap.today.overdue[1]).not.toBe(snap.tasks[0]);
    expect(snap.today.overdue[1]!.body).toBe('loose');
    expect(snap.today.today).toEqual([]);
    expect(snap.today.next).toEqual([]);
  });

  it('keeps sources, selection and warnings only for a multi-source project', () => {
    const single = normalizeSnapshot({ project_path: '/p', revision: 'r', completion_policy: 'STRICT', sources: 'x' });
    expect(single).not.toHaveProperty('sources');
    expect(single).not.toHaveProperty('selected_source');
    expect(single.completion_policy).toBe('normal');
    const multi = normalizeSnapshot({ project_path: '/p', revision: 'r', completion_policy: 'strict', sources: [], tasks: [{ id: 'q' }] });
    expect(multi).toMatchObject({ sources: [], selected_source: null, warnings: [], completion_policy: 'strict' });
    expect(multi.tasks[0]).toMatchObject({ id: 'q', source_writable: false });
  });

  it('names a column by its id when the name is missing', () => {
    const snap = normalizeSnapshot({ project_path: '/p', revision: 'r', columns: [{ id: 7 }, {}] });
    expect(snap.columns).toEqual([
      { id: '7', name: '7', done: false },
      { id: '', name: '', done: false },
    ]);
  });
});

describe('normalizeSnapshot with the board on screen', () => {
  const base = (extra: Record<string, unknown>) => ({
    id: 'a',
    body: '整理 `x`',
    completed: false,
    column: 'todo',
    indent_level: 0,
    parent_id: null,
    due: '2026-03-01',
    priority: 2,
    tags: ['#batch', 'ops'],
    progress: 40,
    failed_on: null,
    note: '做到一半',
    evidence: null,
    evidence_availability: { status: 'unavailable', reason: 'fatal: Needed a single revision' },
    ...extra,
  });
  const single = (tasks: unknown[]) => ({ project_path: '/p', revision: 'r1', columns: [], tasks, today: { next: tasks } });
  const several = (tasks: unknown[], writable = true) => ({
    ...single(tasks),
    sources: [
      { path: 'MIRL.md', status: 'managed', writable },
      { path: 'docs/T.md', status: 'unmanaged', writable: false },
    ],
    selected_source: null,
  });
  const inFile = (extra: Record<string, unknown>) => base({ source_path: 'MIRL.md', local_id: 'a', ...extra });

  // Each case: the answer before, the answer after; the task must be taken over
  // exactly when it reads the same, and the board must read as built afresh.
  const cases: Array<[string, unknown, unknown]> = [
    ['nothing changed', single([base({})]), single([base({})])],
    ['the body', single([base({})]), single([base({ body: '别的' })])],
    ['completion', single([base({})]), single([base({ completed: true })])],
    ['the column', single([base({})]), single([base({ column: 'doing' })])],
    ['indent', single([base({})]), single([base({ indent_level: 1 })])],
    ['the parent', single([base({})]), single([base({ parent_id: 'z' })])],
    ['the due date', single([base({})]), single([base({ due: null })])],
    ['the priority', single([base({})]), single([base({ priority: 3 })])],
    ['a priority read as none', single([base({ priority: null })]), single([base({ priority: 7 })])],
    ['a tag', single([base({})]), single([base({ tags: ['#batch'] })])],
    ['a tag that is not text', single([base({})]), single([base({ tags: ['#batch', 3, 'ops'] })])],
    ['tag order', single([base({})]), single([base({ tags: ['ops', '#batch'] })])],
    ['progress', single([base({})]), single([base({ progress: 41 })])],
    ['progress out of range reads as none', single([base({ progress: null })]), single([base({ progress: 100 })])],
    ['the failure date', single([base({})]), single([base({ failed_on: '2026-01-02' })])],
    ['the note', single([base({})]), single([base({ note: '' })])],
    ['evidence', single([base({})]), single([base({ evidence: 'abc..def' })])],
    ['the evidence reason', single([base({})]), single([base({ evidence_availability: { status: 'unavailable', reason: 'x' } })])],
    ['a missing reason', single([base({ evidence_availability: null })]), single([base({ evidence_availability: {} })])],
    ['evidence available', single([base({})]), single([base({ evidence_availability: { status: 'available', from: 'a', to: 'b' } })])],
    ['a source path', single([base({})]), several([inFile({})])],
    ['sources listed', single([base({})]), several([base({})])],
    ['same in a file', several([inFile({})]), several([inFile({})])],
    ['the file', several([inFile({})]), several([inFile({ source_path: 'docs/T.md' })])],
    ['the local id', several([inFile({})]), several([inFile({ local_id: 'b', id: 'b' })])],
    ['writability', several([inFile({})]), several([inFile({})], false)],
    ['a task refused for writing', several([inFile({})]), several([inFile({ source_writable: false })])],
    ['a scoped column', several([inFile({})]), several([inFile({ column: 'doing' })])],
    ['same scoped parent', several([inFile({ parent_id: 'p' })]), several([inFile({ parent_id: 'p' })])],
    ['a scoped parent', several([inFile({ parent_id: 'p' })]), several([inFile({ parent_id: 'q' })])],
    ['a file name outside ASCII', several([inFile({ source_path: 'docs/任务.md' })]), several([inFile({ source_path: 'docs/任务.md' })])],
    ['a file name written with escapes', several([inFile({ source_path: 'a"\\b.md' })]), several([inFile({ source_path: 'a"\\b.md' })])],
    ['a control character in the local id', several([inFile({ local_id: 'a\n' })]), several([inFile({ local_id: 'a\n' })])],
    // Both join to the same text unescaped: the ids differ only once escaped.
    [
      'file and local id split elsewhere',
      several([inFile({ source_path: 'x","y', local_id: 'z', column: 'c' })]),
      several([inFile({ source_path: 'x","y', local_id: 'z', column: 'c' }), inFile({ source_path: 'x', local_id: 'y","z', column: 'c' })]),
    ],
    ['a column split elsewhere', several([inFile({ source_path: 'x', column: 'y","c' })]), several([inFile({ source_path: 'x","y', column: 'c' })])],
  ];

  it.each(cases)('%s', (_name, before, after) => {
    const shown = normalizeSnapshot(before);
    const other = normalizeSnapshot(single([base({ id: 'o', body: '不动' })]));
    const board = { ...shown, tasks: [...shown.tasks, ...other.tasks] };
    const afterWithOther = { ...(after as object), tasks: [...(after as { tasks: unknown[] }).tasks, base({ id: 'o', body: '不动' })] };
    const fresh = normalizeSnapshot(afterWithOther);
    const next = normalizeSnapshot(afterWithOther, board);
    expect(next).toEqual(fresh);
    const reads = (a: object, b: object) => JSON.stringify(a) === JSON.stringify(b) && Object.keys(a).length === Object.keys(b).length;
    next.tasks.forEach((t, i) => expect([i, t === board.tasks[i]]).toEqual([i, reads(fresh.tasks[i]!, board.tasks[i]!)]));
    expect(next.today.next[0]).toBe(next.tasks[0]);
  });

  it('takes over a shown task only under the id the answer gives it, the first of an id', () => {
    const answer = several([inFile({}), inFile({ id: 'o', local_id: 'o' })]);
    const shown = normalizeSnapshot(answer);
    // A board task of the same file and local id but another id (a pending card) is not the answer's task.
    const renamed = { ...shown, tasks: [{ ...shown.tasks[0]!, id: 'pending:1' }, shown.tasks[1]!] };
    const next = normalizeSnapshot(answer, renamed);
    expect(next.tasks[0]).toEqual(shown.tasks[0]);
    expect(next.tasks[0]).not.toBe(renamed.tasks[0]);
    expect(next.tasks[1]).toBe(shown.tasks[1]);
    // Two shown tasks of one id: the first is the one taken over, in the tasks and the today lists.
    const twice = { ...shown, tasks: [shown.tasks[1]!, { ...shown.tasks[1]! }] };
    const again = normalizeSnapshot(several([inFile({ id: 'o', local_id: 'o' })]), twice);
    expect(again.tasks[0]).toBe(twice.tasks[0]);
    expect(again.today.next[0]).toBe(twice.tasks[0]);
  });

  it('keeps tasks over a chain of answers, each changing one task', () => {
    const tasks = (n: number, changed: number) =>
      Array.from({ length: n }, (_, i) => base({ id: `t${i}`, body: i === changed ? `改 ${i}` : `任务 ${i}`, parent_id: i % 3 === 0 ? null : `t${i - 1}` }));
    let board = normalizeSnapshot(several(tasks(6, -1).map((t) => ({ ...t, source_path: 'MIRL.md', local_id: t.id })) ));
    const first = board.tasks;
    for (const changed of [2, 4, 2]) {
      const raw = several(tasks(6, changed).map((t) => ({ ...t, source_path: 'MIRL.md', local_id: t.id })));
      const next = normalizeSnapshot(raw, board);
      expect(next).toEqual(normalizeSnapshot(raw));
      next.tasks.forEach((t, i) => expect([i, t === board.tasks[i]]).toEqual([i, i !== changed && board.tasks[i]!.body === `任务 ${i}`]));
      board = next;
    }
    // The tasks never changed are still the objects of the first answer.
    for (const i of [0, 1, 3, 5]) expect(board.tasks[i]).toBe(first[i]);
  });

  it('takes nothing over from another project', () => {
    const shown = normalizeSnapshot(single([base({})]));
    const next = normalizeSnapshot({ ...single([base({})]), project_path: '/q' }, shown);
    expect(next.tasks[0]).toEqual(shown.tasks[0]);
    expect(next.tasks[0]).not.toBe(shown.tasks[0]);
  });
});

describe('small records', () => {
  it('turns capture fields into text', () => {
    expect(normalizeCapture({ id: 3, text: 'x' })).toEqual({ id: '3', created_at: '', text: 'x' });
    expect(normalizeCapture(null)).toEqual({ id: '', created_at: '', text: '' });
  });

  it('checks agent records', () => {
    fails(() => normalizeAiRecord({ source: 'c', session_id: 's', state: 'sleeping' }), 'AI 会话记录不完整');
    const record = normalizeAiRecord({
      source: 'c',
      session_id: 's',
      state: 'waiting',
      outcome: 'exploded',
      changed_file_count: 2,
      changed_files: ['a', 'b', 'c', 'd', 'e', 7],
      title: '',
      hidden: 'true',
      ai_feed_source_revision: 9,
    });
    expect(record).toMatchObject({ outcome: null, changed_file_count: 5, title: null, hidden: false, workspace: '' });
    expect(record).not.toHaveProperty('ai_feed_source_revision');
    fails(() => normalizeAiList({ records: 'x' }), 'ai_list 没有返回记录列表');
    fails(() => normalizeAiList({ records: [{ source: 'c' }] }), 'AI 会话记录不完整');
  });

  it('checks the desktop status', () => {
    fails(() => normalizeDesktopStatus({ shortcut_status: { status: 'registered' } }), 'desktop_status.startup_ms 格式无效');
    fails(() => normalizeDesktopStatus({ startup_ms: '5', shortcut_status: { status: 'registered' } }), 'desktop_status.startup_ms 格式无效');
    fails(() => normalizeDesktopStatus({ startup_ms: 5, shortcut_status: { status: 'error' } }), 'desktop_status.shortcut_status 格式无效');
    expect(normalizeDesktopStatus({ startup_ms: null, shortcut_status: { status: 'pending', message: 'x' } })).toEqual({
      startup_ms: null,
      shortcut_status: { status: 'pending' },
    });
  });

  it('reads command values', () => {
    expect(readCommandValue({ status: 'unavailable' }, String)).toEqual({ error: '后端结果暂时不可用' });
    expect(readCommandValue({ status: 'unavailable', message: 'm' }, String)).toEqual({ error: 'm' });
    expect(readCommandValue({ status: 'available' }, String)).toEqual({ error: '后端返回了未知的 CommandValue' });
    expect(readCommandValue({ status: 'available', value: 3 }, (v) => Number(v) + 1)).toEqual({ value: 4 });
  });

  it('checks a triage result in order', () => {
    fails(() => readCaptureTriageResult({}), 'capture_triage.result 缺少 task_id');
    fails(() => readCaptureTriageResult({ result: { task_id: 't', status: 'done' } }), 'capture_triage.result.status 格式无效');
    fails(
      () =>
        readCaptureTriageResult({
          result: { task_id: 't', status: 'completed' },
          snapshot: { status: 'unavailable' },
          captures: { status: 'available', value: 'x' },
        }),
      'capture_triage 返回的 Capture 列表无效',
    );
    fails(
      () =>
        readCaptureTriageResult({
          result: { task_id: 't', status: 'task_created_capture_retained' },
          snapshot: { status: 'unavailable' },
          captures: { status: 'available', value: [] },
        }),
      'capture_triage partial result 缺少 message',
    );
    expect(
      readCaptureTriageResult({
        result: { task_id: 't', status: 'task_created_capture_retained', message: 'm' },
        snapshot: { status: 'unavailable', message: 'gone' },
        captures: { status: 'available', value: [{ id: 'c' }] },
      }),
    ).toEqual({
      status: 'task_created_capture_retained',
      task_id: 't',
      message: 'm',
      snapshot_error: 'gone',
      captures: [{ id: 'c', created_at: '', text: '' }],
    });
  });
});
