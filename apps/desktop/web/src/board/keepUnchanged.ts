import { readAgainstBoard } from '../bridge/normalize';
import type { BoardTask, EvidenceAvailability, Snapshot } from '../bridge/types';

const FIELDS = [
  'id', 'body', 'completed', 'column', 'indent_level', 'parent_id', 'due', 'priority',
  'progress', 'failed_on', 'note', 'evidence', 'source_path', 'local_id', 'source_writable',
] as const satisfies ReadonlyArray<keyof BoardTask>;

function sameAvailability(a: EvidenceAvailability, b: EvidenceAvailability): boolean {
  if (a.status !== b.status) return false;
  if (a.status === 'available') return b.status === 'available' && a.from === b.from && a.to === b.to;
  return b.status === 'unavailable' && a.reason === b.reason;
}

/** Field by field: called once per task of every answer, so no serialising. */
function sameTask(a: BoardTask, b: BoardTask): boolean {
  for (const key of FIELDS) if (a[key] !== b[key]) return false;
  if (a.tags.length !== b.tags.length || a.tags.some((tag, i) => tag !== b.tags[i])) return false;
  return sameAvailability(a.evidence_availability, b.evidence_availability) && Object.keys(a).length === Object.keys(b).length;
}

/**
 * The next snapshot with every task that reads as it did on screen replaced
 * by the shown object: a write changes a few tasks, and whatever compares by
 * identity (cards, lists derived from the tasks) sees the rest unchanged.
 * The shown snapshot is not kept: only its task objects live on.
 */
export function keepUnchanged(shown: Snapshot | null, next: Snapshot): Snapshot {
  if (!shown || shown.project_path !== next.project_path || shown.tasks.length === 0) return next;
  // Read against this very board: what reads the same is already the shown object.
  if (readAgainstBoard(next, shown)) return next;
  const old = new Map<string, BoardTask>();
  for (const t of shown.tasks) if (t.id !== null) old.set(t.id, t);
  const swap = new Map<BoardTask, BoardTask>();
  for (const t of next.tasks) {
    const before = t.id === null ? undefined : old.get(t.id);
    if (before && before !== t && sameTask(before, t)) swap.set(t, before);
  }
  if (swap.size === 0) return next;
  const tasks = next.tasks.map((t) => swap.get(t) ?? t);
  const list = (entries: BoardTask[]) => entries.map((t) => swap.get(t) ?? t);
  const today = {
    overdue: list(next.today.overdue),
    today: list(next.today.today),
    upcoming: list(next.today.upcoming),
    next: list(next.today.next),
  };
  return { ...next, tasks, today };
}
