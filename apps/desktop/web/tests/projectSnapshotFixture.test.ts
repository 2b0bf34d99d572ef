import { describe, expect, it } from 'vitest';
import { normalizeSnapshot } from '../src/bridge/normalize';
import recorded from './fixtures/project-snapshot.json';

// tests/fixtures/project-snapshot.json is the desktop commands' own answer for
// tests/fixtures/snapshot-project (re-record with tools/record-snapshot-fixture.sh).
const snapshot = normalizeSnapshot(structuredClone(recorded));
const byLocal = (source: string, id: string) => snapshot.tasks.find((t) => t.source_path === source && t.local_id === id);
const sid = (source: string, id: string) => JSON.stringify([source, id]);

describe('a project_snapshot answer recorded from the desktop commands', () => {
  it('keeps the project, both sources and their columns in path order', () => {
    expect(snapshot.project_path).toBe('/fixture/project');
    expect(snapshot.revision).toMatch(/\S/);
    expect(snapshot.completion_policy).toBe('normal');
    expect(snapshot.sources?.map((s) => [s.path, s.status, s.writable, s.task_count])).toEqual([
      ['MIRL.md', 'managed', true, 9],
      ['notes/plan.md', 'managed', true, 4],
    ]);
    expect(snapshot.selected_source).toBeNull();
    expect(snapshot.warnings).toEqual([]);
    expect(snapshot.columns.map((c) => [c.id, c.name, c.done])).toEqual([
      [sid('MIRL.md', 'todo'), 'Todo', false],
      [sid('MIRL.md', 'doing'), 'Doing', false],
      [sid('MIRL.md', 'done'), 'Done', true],
      [sid('notes/plan.md', 'backlog'), '待办', false],
      [sid('notes/plan.md', 'active'), '进行中', false],
      [sid('notes/plan.md', 'shipped'), '已完成', true],
    ]);
  });

  it('gives every task a source-scoped id, column and parent, in file order', () => {
    expect(snapshot.tasks.map((t) => `${t.source_path}:${t.local_id}`)).toEqual([
      'MIRL.md:k3m9x2', 'MIRL.md:r7t2w9', 'MIRL.md:p4q8s1', 'MIRL.md:h6j2k5', 'MIRL.md:m2n7b4',
      'MIRL.md:d3e6r9', 'MIRL.md:a8s2d4', 'MIRL.md:z5x8c2', 'MIRL.md:b7n1m3',
      'notes/plan.md:s1d2f3', 'notes/plan.md:g4h5j6', 'notes/plan.md:k7l8m9', 'notes/plan.md:q1w2e3',
    ]);
    for (const task of snapshot.tasks) {
      expect(task.id).toBe(sid(task.source_path!, task.local_id!));
      expect(snapshot.columns.map((c) => c.id)).toContain(task.column);
      expect(task.source_writable).toBe(true);
    }
    const nested = byLocal('MIRL.md', 'h6j2k5')!;
    expect(nested).toMatchObject({ indent_level: 1, parent_id: sid('MIRL.md', 'r7t2w9'), progress: 30, note: '已换好设置页和看板页' });
    expect(byLocal('MIRL.md', 'a8s2d4')).toMatchObject({ parent_id: sid('MIRL.md', 'd3e6r9'), column: sid('MIRL.md', 'doing') });
    expect(byLocal('notes/plan.md', 'k7l8m9')).toMatchObject({ body: '翻译安装指南', column: sid('notes/plan.md', 'active'), priority: 3 });
  });

  it('reads the task fields as the board shows them', () => {
    expect(byLocal('MIRL.md', 'k3m9x2')).toMatchObject({ body: '把同步面板的错误提示改成中文', priority: 2, tags: ['i18n'], due: null });
    expect(byLocal('MIRL.md', 'r7t2w9')).toMatchObject({ due: '2026-06-12', tags: ['release'], priority: null });
    expect(byLocal('MIRL.md', 'm2n7b4')!.body).toBe('Audit the **download** mirror list');
    expect(byLocal('notes/plan.md', 's1d2f3')!.body).toBe('写 `mirl serve` 的使用说明');
    expect(byLocal('MIRL.md', 'b7n1m3')).toMatchObject({ completed: true, column: sid('MIRL.md', 'done'), note: '写入后再读一遍校验' });
    const open = snapshot.tasks.filter((t) => !t.completed).map((t) => t.local_id);
    expect(open).not.toContain('z5x8c2');
    expect(open).not.toContain('q1w2e3');
    for (const task of snapshot.tasks) {
      expect(task.evidence).toBeNull();
      expect(task.evidence_availability.status).toBe('unavailable');
    }
  });

  it('today lists hold the same task objects, dated tasks only in the dated lists', () => {
    const lists = [snapshot.today.overdue, snapshot.today.today, snapshot.today.upcoming, snapshot.today.next];
    const entries = lists.flat();
    expect(entries.length).toBeGreaterThan(0);
    for (const entry of entries) expect(snapshot.tasks).toContain(entry);
    const dated = [...snapshot.today.overdue, ...snapshot.today.today, ...snapshot.today.upcoming];
    for (const entry of dated) expect(entry.due).not.toBeNull();
    for (const entry of entries) expect(entry.completed).toBe(false);
  });
});
