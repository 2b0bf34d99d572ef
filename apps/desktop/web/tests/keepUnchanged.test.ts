import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { normalizeSnapshot } from '../src/bridge/normalize';
import { keepUnchanged } from '../src/board/keepUnchanged';

// Consecutive recorded answers of the program: a move, then a body edit.
const recorded = readFileSync(resolve(process.cwd(), '../native/tests/fixtures/board_answers.jsonl'), 'utf8')
  .trim()
  .split('\n')
  .map((line) => JSON.parse(line) as { ok?: unknown });
const answer = (line: number) => normalizeSnapshot(recorded[line]!.ok);

describe('task objects across answers', () => {
  for (const [from, to] of [
    [2, 3],
    [5, 6],
    [6, 7],
  ] as const) {
    it(`answer ${to} after ${from}: unchanged tasks are the shown objects, changed ones the new`, () => {
      const shown = answer(from);
      const next = answer(to);
      const kept = keepUnchanged(shown, next);
      expect(kept).toEqual(next);
      let same = 0;
      for (const [k, t] of kept.tasks.entries()) {
        const before = shown.tasks.find((b) => b.id === t.id);
        if (before && JSON.stringify(before) === JSON.stringify(next.tasks[k])) {
          expect(t).toBe(before);
          same++;
        } else {
          expect(t).toBe(next.tasks[k]);
        }
      }
      expect(same).toBeGreaterThan(0);
      expect(same).toBeLessThan(kept.tasks.length);
      // The today lists hold the same objects as the task list.
      for (const entry of kept.today.next) expect(kept.tasks).toContain(entry);
    });
  }

  // The answer read against the board on screen, as the controller reads it: the result must be what
  // keeping by id gives, whether or not the reading already took the shown objects over.
  const duplicated = normalizeSnapshot({
    project_path: '/p',
    revision: 'r',
    tasks: [{ id: 'o', body: '一' }, { id: 'o', body: '二' }, { id: 'k', body: '留' }],
    today: { next: [{ id: 'o', body: '二' }] },
  });
  const renamed = (() => {
    const board = answer(5);
    const at = board.tasks.findIndex((t) => t.id !== null);
    return { ...board, tasks: board.tasks.map((t, i) => (i === at ? { ...t, id: `${t.id!}-pending` } : t)) };
  })();
  const readAgainst: Array<[string, ReturnType<typeof answer>, unknown]> = [
    ['recorded answers 2 then 3', answer(2), recorded[3]!.ok],
    ['recorded answers 6 then 7', answer(6), recorded[7]!.ok],
    ['a board holding an id twice', duplicated, { ...duplicated, revision: 's' }],
    ['a board holding a task under another id', renamed, recorded[6]!.ok],
  ];
  it.each(readAgainst)('%s, read against the board on screen', (_name, shown, raw) => {
    const kept = keepUnchanged(shown, normalizeSnapshot(raw, shown));
    expect(kept).toEqual(normalizeSnapshot(raw));
    const lastOf = new Map(shown.tasks.map((t) => [t.id, t]));
    const reads = (a: object, b: object) => JSON.stringify(a) === JSON.stringify(b) && Object.keys(a).length === Object.keys(b).length;
    let same = 0;
    for (const [k, t] of kept.tasks.entries()) {
      const before = lastOf.get(t.id);
      const fresh = normalizeSnapshot(raw).tasks[k]!;
      // The last shown task of the id when it reads the same; another shown object only as the reading took it over.
      if (before && reads(before, fresh)) {
        if (t !== before) expect(shown.tasks).toContain(t);
        same++;
      } else if (shown.tasks.includes(t)) expect(reads(t, fresh)).toBe(true);
    }
    expect(same).toBeGreaterThan(0);
    for (const entry of kept.today.next) expect(kept.tasks).toContain(entry);
  });

  it('a board holding an id twice: its last task of the id is the one kept', () => {
    const kept = keepUnchanged(duplicated, normalizeSnapshot({ ...duplicated, revision: 's' }, duplicated));
    expect(kept.tasks[1]).toBe(duplicated.tasks[1]);
    expect(kept.tasks[2]).toBe(duplicated.tasks[2]);
  });

  it('keeps nothing of another project', () => {
    const shown = answer(2);
    const next = { ...answer(3), project_path: '/elsewhere' };
    expect(keepUnchanged(shown, next)).toBe(next);
  });
});
