import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { DiffView, collapseUnchangedRows, diffCellClass, pairDiffRows } from '../src/board/diff';
import type { TextDiff, TextDiffHunk } from '../src/bridge/types';

afterEach(cleanup);

const ctx = (n: number): TextDiffHunk => ({ kind: 'context', text: `line ${n}`, left_line: n, right_line: n });
const removed = (n: number): TextDiffHunk => ({ kind: 'removed', text: `old ${n}`, left_line: n, right_line: null });
const added = (n: number): TextDiffHunk => ({ kind: 'added', text: `new ${n}`, left_line: null, right_line: n });

/** A 100-line file with line 50 changed. */
function oneChange(): TextDiff {
  const hunks: TextDiffHunk[] = [];
  for (let n = 1; n <= 100; n++) {
    if (n === 50) hunks.push(removed(50), added(50));
    else hunks.push(ctx(n));
  }
  return { hunks, added: 1, removed: 1 };
}

const rowTexts = () =>
  [...document.querySelectorAll('.diff-body > [role="row"]')].map((r) =>
    r.classList.contains('diff-skip') ? r.textContent : [...r.children].map((c) => c.textContent).join('|'),
  );

describe('diff rows', () => {
  it('pairs a removed run with the added run after it; a lone added line has an empty left side', () => {
    const rows = pairDiffRows([ctx(1), removed(2), removed(3), added(2), added(3), added(4), ctx(5), added(6)]);
    expect(rows.map((r) => [r.left?.text ?? null, r.right?.text ?? null])).toEqual([
      ['line 1', 'line 1'],
      ['old 2', 'new 2'],
      ['old 3', 'new 3'],
      [null, 'new 4'],
      ['line 5', 'line 5'],
      [null, 'new 6'],
    ]);
    expect(rows.map((r) => [diffCellClass(r.left, 'left'), diffCellClass(r.right, 'right')])[3]).toEqual([
      'diff-cell diff-cell--empty',
      'diff-cell diff-cell--added',
    ]);
    expect(diffCellClass(removed(1), 'left')).toBe('diff-cell diff-cell--removed');
    expect(diffCellClass(ctx(1), 'right')).toBe('diff-cell');
  });

  it('hides unchanged rows beyond three of a change, with markers at both ends', () => {
    const lines = collapseUnchangedRows(pairDiffRows(oneChange().hunks));
    expect(lines).toHaveLength(9);
    expect(lines[0]).toEqual({ skip: 46 });
    expect(lines[8]).toEqual({ skip: 47 });
    expect(collapseUnchangedRows(pairDiffRows([ctx(1), added(2)]))).toHaveLength(2);
  });
});

describe('DiffView', () => {
  it('one changed line in 100 gives 7 rows between two skip markers', () => {
    render(<DiffView diff={oneChange()} leftLabel="MIRL.md" rightLabel="配置后" />);
    const texts = rowTexts();
    expect(texts).toHaveLength(9);
    expect(texts[0]).toBe('省略 46 行未改动');
    expect(texts[4]).toBe('50|old 50|50|new 50');
    expect(texts[8]).toBe('省略 47 行未改动');
    expect(screen.getByRole('table', { name: '左右对比' }).textContent).toContain('配置后');
    expect(screen.getByText('右侧新增 1 行，左侧移除 1 行')).toBeTruthy();
  });

  it('full context shows all 100 rows in a focusable scroll area', () => {
    render(<DiffView diff={oneChange()} leftLabel="a" rightLabel="b" fullContext />);
    expect(rowTexts()).toHaveLength(100);
    const body = screen.getByLabelText('完整差异，可滚动查看');
    expect(body.getAttribute('tabindex')).toBe('0');
  });

  it('two removed then three added lines make three rows, the last with an empty left cell', () => {
    render(
      <DiffView diff={{ hunks: [removed(1), removed(2), added(1), added(2), added(3)], added: 3, removed: 2 }} leftLabel="a" rightLabel="b" />,
    );
    const rows = document.querySelectorAll('.diff-body > .diff-row');
    expect(rows).toHaveLength(3);
    expect(rows[2]!.children[1]!.className).toBe('diff-cell diff-cell--empty');
    expect(screen.getByText('右侧新增 3 行，左侧移除 2 行')).toBeTruthy();
  });

  it('with nothing added or removed shows only the sameness note, even with hunks', () => {
    render(<DiffView diff={{ hunks: [ctx(1), added(2)], added: 0, removed: 0 }} leftLabel="a" rightLabel="b" />);
    expect(screen.getByText('两侧内容相同，没有需要确认的改动。')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    expect(document.querySelector('.diff-summary')).toBeNull();
  });
});
