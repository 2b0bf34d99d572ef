import type { BoardTask } from '../bridge/types';

/**
 * Whether two task records read the same. A new snapshot brings new objects
 * for every task; boards compare by content so unchanged cards are not redrawn.
 */
export function sameTask(a: BoardTask, b: BoardTask): boolean {
  if (a === b) return true;
  for (const key of Object.keys(a) as Array<keyof BoardTask>) {
    if (key === 'tags') {
      if (a.tags.length !== b.tags.length || a.tags.some((tag, i) => tag !== b.tags[i])) return false;
    } else if (key === 'evidence_availability') {
      if (JSON.stringify(a[key]) !== JSON.stringify(b[key])) return false;
    } else if (a[key] !== b[key]) return false;
  }
  return Object.keys(a).length === Object.keys(b).length;
}
