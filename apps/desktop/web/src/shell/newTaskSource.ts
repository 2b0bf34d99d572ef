import type { Snapshot } from '../bridge/types';

type Board = Pick<Snapshot, 'sources' | 'selected_source'>;

const writableManaged = (board: Board) => (board.sources ?? []).filter((s) => s.status === 'managed' && s.writable);

/**
 * The one managed source of a board that lists sources, or null: with a single
 * task file there is nothing to choose, so it is the source.
 */
export function soleManagedSource(board: Board | null): string | null {
  const managed = (board?.sources ?? []).filter((s) => s.status === 'managed');
  return managed.length === 1 ? managed[0]!.path : null;
}

/**
 * What the new-task source should become after the board changed, or
 * undefined to leave it: a writable source the person picked under task
 * sources becomes the one the quick add writes to (the bar must add where the
 * board is), and a board with one writable managed source adds to it.
 */
export function followNewTaskSource(
  board: Board | null,
  selectionChanged: boolean,
  newTaskSource: string | null,
): string | undefined {
  if (!board?.sources) return undefined;
  const writable = writableManaged(board);
  const selected = board.selected_source ?? null;
  if (selectionChanged && selected !== null && selected !== newTaskSource && writable.some((s) => s.path === selected)) {
    return selected;
  }
  if (newTaskSource === null && writable.length === 1 && soleManagedSource(board) === writable[0]!.path) {
    return writable[0]!.path;
  }
  return undefined;
}
