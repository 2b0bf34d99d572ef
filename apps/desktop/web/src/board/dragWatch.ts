/**
 * Whether a drag is under way in the page. A drag's end is told to the card
 * it started from: a board that moved that card on the drop would leave the
 * drag without its end, so a change drawn ahead of its answer waits for it.
 */
let installed = false;
let dragging = false;
const waiting = new Set<() => void>();

function ended(): void {
  dragging = false;
  const run = [...waiting];
  waiting.clear();
  for (const f of run) f();
}

/** Starts following drags; the board controller does so when it is made. */
export function install(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('dragstart', () => (dragging = true), true);
  document.addEventListener('dragend', ended, true);
  // A press cannot come during a drag: one that does means its end was lost.
  for (const type of ['pointerdown', 'mousedown']) {
    document.addEventListener(type, () => dragging && ended(), true);
  }
}

/** True while a drag is under way. */
export function dragUnderWay(): boolean {
  install();
  return dragging;
}

/** Runs `work` once the drag under way has ended; the answer cancels the wait. */
export function afterDrag(work: () => void): () => void {
  install();
  if (!dragging) {
    work();
    return () => {};
  }
  waiting.add(work);
  return () => waiting.delete(work);
}
