import { describe, expect, it } from 'vitest';
import { DesktopBridgeError } from '../src/bridge/errors';
import { normalizeSnapshot } from '../src/bridge/normalize';
import {
  checkColumnSetupApply,
  checkTriageTarget,
  routeIntent,
  sameColumnSetupSelection,
  validateColumnPreview,
  validateColumnSetupOptions,
  withSourceQuery,
} from '../src/bridge/routing';
import type { ColumnPreview, DesktopIntent } from '../src/bridge/types';

const multi = normalizeSnapshot({
  project_path: '/p',
  revision: 'r',
  columns: [
    { id: 'todo', name: 'Todo', done: false, source_path: 'a.md' },
    { id: 'done', name: 'Done', done: true, source_path: 'a.md' },
    { id: 'todo', name: 'Todo', done: false, source_path: 'b.md' },
  ],
  tasks: [
    { id: 'a1', column: 'todo', source_path: 'a.md' },
    { id: 'a2', column: 'todo', source_path: 'a.md' },
    { id: 'b1', column: 'todo', source_path: 'b.md' },
    { id: 'u1', source_path: 'loose.md' },
    { id: 'c1', source_path: 'c.md' },
    { id: null, source_path: 'a.md', body: 'no id' },
  ],
  sources: [
    { path: 'a.md', status: 'managed', writable: true },
    { path: 'b.md', status: 'managed', writable: true },
    { path: 'loose.md', status: 'unmanaged', writable: false },
    { path: 'c.md', status: 'managed', writable: true },
  ],
});
// A task of a writable file that the native side marks read-only.
multi.tasks[4]!.source_writable = false;

const id = (path: string, local: string) => JSON.stringify([path, local]);

function failure(fn: () => unknown): DesktopBridgeError {
  try {
    fn();
  } catch (error) {
    return error as DesktopBridgeError;
  }
  throw new Error('did not fail');
}

describe('routeIntent', () => {
  it('passes a single-source intent unchanged', () => {
    const single = normalizeSnapshot({ project_path: '/p', revision: 'r', tasks: [{ id: 'x' }] });
    const intent: DesktopIntent = { type: 'set_body', id: 'zz', body: 'b' };
    expect(routeIntent(single, intent, null)).toEqual({ source_path: null, intent });
  });

  it('turns interface ids into the local ids of one file', () => {
    const routed = routeIntent(
      multi,
      { type: 'move_task', id: id('a.md', 'a1'), column: id('a.md', 'done'), target: { type: 'before', task_id: id('a.md', 'a2') }, note: 'n' },
      null,
    );
    expect(routed).toEqual({
      source_path: 'a.md',
      intent: { type: 'move_task', id: 'a1', column: 'done', target: { type: 'before', task_id: 'a2' }, note: 'n' },
    });
    expect(routeIntent(multi, { type: 'add_task', body: 'x', column: null }, 'b.md')).toEqual({
      source_path: 'b.md',
      intent: { type: 'add_task', body: 'x', column: null },
    });
  });

  const cases: Array<[string, DesktopIntent, string | null, string]> = [
    ['unknown task', { type: 'set_body', id: id('a.md', 'gone'), body: 'x' }, null, '任务已不在当前来源，请刷新后重试。'],
    ['add without a new-task source', { type: 'add_task', body: 'x' }, null, '请明确选择一个可写的已管理来源文件。'],
    ['task of an unmanaged source', { type: 'set_body', id: id('loose.md', 'u1'), body: 'x' }, null, '请明确选择一个可写的已管理来源文件。'],
    ['read-only task', { type: 'set_body', id: id('c.md', 'c1'), body: 'x' }, null, '这个来源只读，不能修改任务。'],
    [
      'move to a column of another file',
      { type: 'move_task', id: id('a.md', 'a1'), column: id('b.md', 'todo'), target: { type: 'column_start' } },
      null,
      '不能跨来源文件移动或新增任务，请选择同一文件的列。',
    ],
    [
      'order against a task of another file',
      { type: 'move_task', id: id('a.md', 'a1'), column: id('a.md', 'todo'), target: { type: 'after', task_id: id('b.md', 'b1') } },
      null,
      '不能跨来源文件排序。',
    ],
  ];
  it.each(cases)('%s', (_name, intent, newSource, message) => {
    const error = failure(() => routeIntent(multi, intent, newSource));
    expect(error).toBeInstanceOf(DesktopBridgeError);
    expect(error.message).toBe(message);
    expect(error.kind).toBe('unknown');
  });
});

const preview = (over: Partial<ColumnPreview> = {}): ColumnPreview => ({
  source_path: 'n.md',
  base_hash: 'h1',
  selection: { mode: 'defaults' },
  columns: [{ id: 'todo', name: 'Todo', done: false, created: true }],
  proposed: 'text',
  diff: { hunks: [{ kind: 'added', text: '## Todo', left_line: null, right_line: 1 }], added: 1, removed: 0 },
  ...over,
});

describe('column set-up answers', () => {
  const options = { source_path: 'n.md', base_hash: 'h', configured: false, headings: [{ name: 'A', line: 3, selectable: true, reason: null }] };

  it('accepts well-formed options and refuses a heading on line 0 or another source', () => {
    expect(validateColumnSetupOptions(options, 'n.md')).toBe(options);
    for (const bad of [
      { ...options, headings: [{ name: 'A', line: 0, selectable: true, reason: null }] },
      { ...options, source_path: 'other.md' },
      { ...options, base_hash: '' },
    ]) {
      expect(failure(() => validateColumnSetupOptions(bad, 'n.md')).message).toBe('任务列选项不完整或来源不一致，请重新读取。');
    }
  });

  it('refuses a preview whose headings come back in another order', () => {
    const sent = { mode: 'existing' as const, headings: [{ name: 'A', done: false }, { name: 'B', done: true }] };
    const ok = preview({ selection: sent });
    expect(validateColumnPreview(ok, 'n.md', sent)).toBe(ok);
    const reordered = preview({ selection: { mode: 'existing', headings: [sent.headings[1]!, sent.headings[0]!] } });
    expect(failure(() => validateColumnPreview(reordered, 'n.md', sent)).message).toBe(
      '任务列预览不完整，或来源、选择不一致；请重新预览。',
    );
    const badHunk = preview({ diff: { hunks: [{ kind: 'changed' as 'added', text: '', left_line: 1.5, right_line: null }], added: 0, removed: 0 } });
    expect(() => validateColumnPreview(badHunk, 'n.md', { mode: 'defaults' })).toThrow(DesktopBridgeError);
    expect(() => validateColumnPreview(preview({ columns: [] }), 'n.md', { mode: 'defaults' })).toThrow(DesktopBridgeError);
  });

  it('compares selections by mode and content', () => {
    expect(sameColumnSetupSelection({ mode: 'defaults_and_start', task_id: 'a' }, { mode: 'defaults_and_start', task_id: 'b' })).toBe(false);
    expect(sameColumnSetupSelection({ mode: 'defaults' }, { mode: 'defaults' })).toBe(true);
  });
});

describe('checkColumnSetupApply', () => {
  const setup = normalizeSnapshot({
    project_path: '/p',
    revision: 'r',
    columns: [{ id: 'todo', name: 'Todo', done: false, source_path: 'a.md' }],
    tasks: [
      { id: 't1', source_path: 'n.md', completed: false },
      { id: 't2', source_path: 'n.md', completed: true },
    ],
    sources: [
      { path: 'a.md', status: 'managed', writable: true },
      { path: 'n.md', status: 'managed', writable: true },
    ],
  });

  it.each([
    ['another project', preview(), '/q', true, '项目或来源已切换，请重新打开配置。', 'unknown'],
    ['a changed context', preview(), '/p', false, '项目或来源已切换，请重新打开配置。', 'unknown'],
    ['a source with columns', preview({ source_path: 'a.md' }), '/p', true, '此来源已定义任务列，请重新读取。', 'conflict'],
    [
      'a start task completed meanwhile',
      preview({ selection: { mode: 'defaults_and_start', task_id: 't2' } }),
      '/p',
      true,
      '任务已变化；仅能开始处理未归列、未完成的可写任务。',
      'conflict',
    ],
  ])('refuses %s', (_name, p, project, unchanged, message, kind) => {
    const error = failure(() => checkColumnSetupApply(setup, p, project, unchanged));
    expect([error.message, error.kind]).toEqual([message, kind]);
  });

  it('passes a start task that is open and unfiled', () => {
    expect(() =>
      checkColumnSetupApply(setup, preview({ selection: { mode: 'defaults_and_start', task_id: 't1' } }), '/p', true),
    ).not.toThrow();
  });
});

describe('checkTriageTarget', () => {
  it('needs a column of the requested source', () => {
    expect(checkTriageTarget(multi, 'a.md', id('a.md', 'todo'), false).local_id).toBe('todo');
    expect(failure(() => checkTriageTarget(multi, 'a.md', id('b.md', 'todo'), false)).message).toBe('请选择同一来源内的列。');
    expect(failure(() => checkTriageTarget(multi, 'a.md', id('a.md', 'todo'), true)).message).toBe('请先选择来源文件。');
    expect(failure(() => checkTriageTarget(null, 'a.md', 'x', false)).message).toBe('请先选择来源文件。');
  });
});

describe('withSourceQuery', () => {
  it.each([
    ['/snapshot', null, '/snapshot'],
    ['/snapshot', '', '/snapshot'],
    ['/snapshot', 'docs/a b&c.md', '/snapshot?source=docs%2Fa%20b%26c.md'],
    ['/scan?markdown=true', 'a/b.md', '/scan?markdown=true&source=a%2Fb.md'],
  ])('%s + %j', (path, src, expected) => {
    expect(withSourceQuery(path, src)).toBe(expected);
  });
});
