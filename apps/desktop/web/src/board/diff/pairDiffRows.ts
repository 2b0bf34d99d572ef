import type { TextDiffHunk } from '../../bridge/types';

export interface DiffRow {
  left: TextDiffHunk | null;
  right: TextDiffHunk | null;
}

export interface DiffSkip {
  skip: number;
}

export type DiffLine = DiffRow | DiffSkip;

export const isSkip = (line: DiffLine): line is DiffSkip => 'skip' in line;

/** Side-by-side rows: context on both sides; a removed run paired with the added run right after it. */
export function pairDiffRows(hunks: readonly TextDiffHunk[]): DiffRow[] {
  const rows: DiffRow[] = [];
  let i = 0;
  while (i < hunks.length) {
    const hunk = hunks[i]!;
    if (hunk.kind === 'context') {
      rows.push({ left: hunk, right: hunk });
      i += 1;
      continue;
    }
    const removed: TextDiffHunk[] = [];
    while (i < hunks.length && hunks[i]!.kind === 'removed') removed.push(hunks[i++]!);
    const added: TextDiffHunk[] = [];
    while (i < hunks.length && hunks[i]!.kind === 'added') added.push(hunks[i++]!);
    for (let k = 0; k < Math.max(removed.length, added.length); k++) {
      rows.push({ left: removed[k] ?? null, right: added[k] ?? null });
    }
  }
  return rows;
}

const isChanged = (row: DiffRow) => !row.left || !row.right || row.left.kind !== 'context' || row.right.kind !== 'context';

/** Keeps the rows within `context` rows of a change; every hidden run becomes one skip marker. */
export function collapseUnchangedRows(rows: readonly DiffRow[], context = 3): DiffLine[] {
  const keep = new Array<boolean>(rows.length).fill(false);
  rows.forEach((row, index) => {
    if (!isChanged(row)) return;
    for (let k = Math.max(0, index - context); k <= Math.min(rows.length - 1, index + context); k++) keep[k] = true;
  });
  const out: DiffLine[] = [];
  let hidden = 0;
  rows.forEach((row, index) => {
    if (keep[index]) {
      if (hidden > 0) out.push({ skip: hidden });
      hidden = 0;
      out.push(row);
    } else {
      hidden += 1;
    }
  });
  if (hidden > 0) out.push({ skip: hidden });
  return out;
}

export function diffCellClass(hunk: TextDiffHunk | null, side: 'left' | 'right'): string {
  if (!hunk) return 'diff-cell diff-cell--empty';
  if (side === 'left' && hunk.kind === 'removed') return 'diff-cell diff-cell--removed';
  if (side === 'right' && hunk.kind === 'added') return 'diff-cell diff-cell--added';
  return 'diff-cell';
}
