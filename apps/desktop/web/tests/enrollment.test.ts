import { beforeEach, describe, expect, it } from 'vitest';
import { decideEnrollment, enrolledView, ENROLLMENT_PREFIX, readEnrollment, saveEnrollment, splitSourcePath, sourceStatusLabel } from '../src/board/sources/enrollment';
import { boardSnapshot, boardTask, taskSource } from './support/board';

beforeEach(() => localStorage.clear());

const P = '/home/u/proj';
const store = (value: unknown) => localStorage.setItem(ENROLLMENT_PREFIX + P, typeof value === 'string' ? value : JSON.stringify(value));
const multi = (...paths: string[]) => boardSnapshot([], { project_path: P, sources: paths.map((p) => taskSource(p)), selected_source: null });

describe('enrolment record', () => {
  it.each([
    ['not JSON', '{'],
    ['not an object', '[1]'],
    ['enrolled holding a number', { enrolled: ['a.md', 3], seen: [] }],
    ['enrolled missing', { seen: ['a.md'] }],
  ])('%s reads as no record, which asks again with several sources', (_name, value) => {
    store(value);
    expect(readEnrollment(P)).toBeNull();
    expect(decideEnrollment(multi('a.md', 'b.md'), readEnrollment(P)).needsDecision).toBe(true);
  });

  it('without seen every enrolled path counts as seen; the other sources are pending', () => {
    store({ enrolled: ['a.md', 'a.md', 'gone.md'] });
    expect(readEnrollment(P)).toEqual({ enrolled: ['a.md', 'gone.md'], seen: ['a.md', 'gone.md'] });
    const state = decideEnrollment(multi('a.md', 'b.md', 'c.md'), readEnrollment(P));
    expect([...state.enrolled!]).toEqual(['a.md']);
    expect([...state.pending]).toEqual(['b.md', 'c.md']);
    expect(state.needsDecision).toBe(false);
  });

  it('one source never asks; saving stores shown then enrolled without repeats, per project', () => {
    expect(decideEnrollment(multi('a.md'), null)).toMatchObject({ enrolled: null, needsDecision: false });
    saveEnrollment(P, ['b.md'], ['a.md', 'b.md']);
    expect(JSON.parse(localStorage.getItem(ENROLLMENT_PREFIX + P)!)).toEqual({ enrolled: ['b.md'], seen: ['a.md', 'b.md'] });
    expect(readEnrollment('/other')).toBeNull();
  });
});

describe('enrolled view', () => {
  it('keeps only enrolled sources, their columns, tasks and today entries; drops entries without a source', () => {
    const a = boardTask('a', { source_path: 'a.md' });
    const b = boardTask('b', { source_path: 'b.md' });
    const bare = boardTask('x');
    const snap = boardSnapshot([a, b, bare], {
      sources: [taskSource('a.md'), taskSource('b.md')],
      selected_source: null,
      columns: [{ id: 'c1', name: 'Todo', done: false, source_path: 'a.md' }, { id: 'c2', name: 'Todo', done: false, source_path: 'b.md' }],
      today: { overdue: [a, b], today: [bare], upcoming: [], next: [b] },
    });
    const view = enrolledView(snap, new Set(['a.md']));
    expect(view.sources!.map((s) => s.path)).toEqual(['a.md']);
    expect(view.tasks.map((t) => t.id)).toEqual(['a']);
    expect(view.columns.map((c) => c.id)).toEqual(['c1']);
    expect(view.today).toEqual({ overdue: [a], today: [], upcoming: [], next: [] });
    expect(enrolledView(snap, null)).toBe(snap);
  });

  it('labels and splits paths', () => {
    expect(splitSourcePath('docs/a/MIRL.md')).toEqual(['docs/a/', 'MIRL.md']);
    expect(splitSourcePath('MIRL.md')).toEqual(['', 'MIRL.md']);
    expect(sourceStatusLabel(taskSource('a', { status: 'error' }))).toBe('读取错误');
    expect(sourceStatusLabel(taskSource('a', { status: 'unmanaged' }))).toBe('未接管');
    expect(sourceStatusLabel(taskSource('a', { writable: false }))).toBe('只读');
    expect(sourceStatusLabel(taskSource('a'))).toBe('已管理');
  });
});
