// Slot choice of the tab-bar editor's drag, apart from the pointer events.

export interface SlotRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A pointer inside a slot grown by this margin on every side lands on it. */
export const SLOT_MARGIN_PX = 6;
/** How long a press holds still before a chip can be dragged. */
export const TAB_HOLD_MS = 300;
/** A press that drifts further than this before the hold ends is no drag. */
export const TAB_HOLD_SLOP_PX = 8;

/**
 * The slot the pointer picks: the first whose rectangle, grown by the margin,
 * holds it; otherwise the one whose horizontal centre is nearest (the first on
 * a tie). -1 only when there are no slots.
 */
export function chooseSlot(slots: readonly SlotRect[], x: number, y: number): number {
  const m = SLOT_MARGIN_PX;
  const inside = slots.findIndex(
    (s) => x >= s.left - m && x <= s.left + s.width + m && y >= s.top - m && y <= s.top + s.height + m,
  );
  if (inside >= 0) return inside;
  let best = -1;
  let bestDistance = Infinity;
  slots.forEach((s, i) => {
    const distance = Math.abs(s.left + s.width / 2 - x);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  });
  return best;
}

/** The order with the entry at `from` moved to `to`. */
export function moveEntry<T>(order: readonly T[], from: number, to: number): T[] {
  const next = [...order];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as T);
  return next;
}
