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

  it('keeps nothing of another project', () => {
    const shown = answer(2);
    const next = { ...answer(3), project_path: '/elsewhere' };
    expect(keepUnchanged(shown, next)).toBe(next);
  });
});
