import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { normalizeSnapshot } from '../src/bridge/normalize';
import type { BoardTask, DesktopIntent, Snapshot } from '../src/bridge/types';
import { isPending, predictBoard } from '../src/board/pendingBoard';

// The program's recorded answers: each line answers one request of the
// recording, in order (see the native board answers test).
const recorded = readFileSync(resolve(process.cwd(), '../native/tests/fixtures/board_answers.jsonl'), 'utf8')
  .trim()
  .split('\n')
  .map((line) => JSON.parse(line) as { ok?: unknown; err?: string });
const answer = (line: number): Snapshot => normalizeSnapshot(recorded[line]!.ok);

// The board names tasks and columns by their file and their id in it.
const sid = (id: string) => JSON.stringify(['MIRL.md', id]);

// The writes of the recording on its first project: the request's line and
// its intent; the answer before it is the board the prediction starts from.
const writes: Array<[number, DesktopIntent]> = [
  [3, { type: 'move_task', id: sid('m2n7b4'), column: sid('doing'), target: { type: 'column_start' } }],
  [4, { type: 'move_task', id: sid('r7t2w9'), column: sid('done'), target: { type: 'column_end' } }],
  [5, { type: 'move_task', id: sid('k3m9x2'), column: sid('doing'), target: { type: 'after', task_id: sid('d3e6r9') } }],
  [6, { type: 'set_body', id: sid('h6j2k5'), body: '截图换成新的 "暗色" 主题' }],
  [7, { type: 'set_completed', id: sid('a8s2d4'), completed: true }],
  [8, { type: 'set_priority', id: sid('d3e6r9'), priority: null }],
  [9, { type: 'set_partial', id: sid('p4q8s1'), percent: 60, note: '一半' }],
];

// What a card shows of a task, in board order.
const shownOf = (tasks: readonly BoardTask[]) =>
  tasks.map((t) => ({
    id: t.id,
    body: t.body,
    column: t.column,
    indent_level: t.indent_level,
    parent_id: t.parent_id,
    completed: t.completed,
    priority: t.priority,
    progress: t.progress,
    failed_on: t.failed_on,
    note: t.note,
  }));
const ids = (tasks: readonly BoardTask[]) => tasks.map((t) => t.id);

describe('the board drawn before the answer', () => {
  for (const [line, intent] of writes) {
    it(`${intent.type} ${JSON.stringify(intent).slice(0, 80)} shows what the program answered`, () => {
      expect(recorded[line]!.ok, 'the recording answered this write').toBeDefined();
      const before = answer(line - 1);
      const predicted = predictBoard(before, intent)!;
      const after = answer(line);
      expect(shownOf(predicted.tasks)).toEqual(shownOf(after.tasks));
      for (const list of ['overdue', 'today', 'upcoming', 'next'] as const) {
        expect(ids(predicted.today[list])).toEqual(ids(after.today[list]));
      }
      expect(isPending(predicted)).toBe(true);
      expect(isPending(before)).toBe(false);
      // Tasks the write leaves alone stay the very same objects.
      const changed = new Set(
        after.tasks
          .filter((t) => JSON.stringify(shownOf([t])) !== JSON.stringify(shownOf(before.tasks.filter((b) => b.id === t.id))))
          .map((t) => t.id),
      );
      for (const t of predicted.tasks) {
        if (!changed.has(t.id)) expect(t).toBe(before.tasks.find((b) => b.id === t.id));
      }
    });
  }

  it('predicts nothing for the writes the program refused on the same board', () => {
    const board = answer(9);
    expect(recorded[10]!.err).toBeDefined();
    expect(recorded[11]!.err).toBeDefined();
    expect(predictBoard(board, { type: 'set_body', id: sid('nosuch'), body: 'x' })).toBeNull();
    expect(predictBoard(board, { type: 'move_task', id: sid('m2n7b4'), column: sid('nosuch'), target: { type: 'column_end' } })).toBeNull();
  });

  it('adds a typed task at the end of its column and leaves the others as they were', () => {
    const board = answer(2);
    const predicted = predictBoard(board, { type: 'add_task', body: '  新任务  ', column: sid('todo') })!;
    const todo = predicted.tasks.filter((t) => t.column === sid('todo'));
    expect(todo.at(-1)).toMatchObject({ body: '新任务', completed: false, indent_level: 0, parent_id: null });
    expect(predicted.tasks).toHaveLength(board.tasks.length + 1);
    expect(predicted.tasks.filter((t) => t.body !== '新任务')).toEqual(board.tasks);
    expect(predictBoard(board, { type: 'add_task', body: 'x', column: null })).toBeNull();
  });

  it('reopens a task and its nested tasks moved out of a done column, with the priority of a whole subtree', () => {
    const board = answer(4); // r7t2w9 with its two nested tasks stands in Done
    const back = predictBoard(board, { type: 'move_task', id: sid('r7t2w9'), column: sid('todo'), target: { type: 'column_start' } })!;
    const subtree = back.tasks.slice(0, 3);
    expect(subtree.map((t) => [t.id, t.column, t.completed])).toEqual([
      [sid('r7t2w9'), sid('todo'), false],
      [sid('p4q8s1'), sid('todo'), false],
      [sid('h6j2k5'), sid('todo'), false],
    ]);
    const ranked = predictBoard(back, { type: 'set_priority', id: sid('r7t2w9'), priority: 1, scope: 'subtree' })!;
    expect(ranked.tasks.slice(0, 4).map((t) => t.priority)).toEqual([1, 1, 1, back.tasks[3]!.priority]);
  });
});
