/**
 * Whether a drag is under way in the page. A drop in the page ends it for the
 * board, so what it dropped is drawn at once; the drag's end is still told to
 * the card it started from, so a card the drop moved away (its element taken
 * out of the page) is kept, hidden, in the page until that end has come.
 */
let installed = false;
let dragging = false;
let source: Element | null = null;
let held: { box: HTMLElement | null; watch: MutationObserver | null } | null = null;
const waiting = new Set<() => void>();

function ended(): void {
  dragging = false;
  const run = [...waiting];
  waiting.clear();
  for (const f of run) f();
}

function release(): void {
  held?.watch?.disconnect();
  held?.box?.remove();
  held = null;
  source = null;
}

// The drag's source, should the drawing take it out of the page before the drag's end.
function holdSource(): void {
  const card = source;
  if (!card || held || typeof MutationObserver === 'undefined') return;
  const keep = { box: null as HTMLElement | null, watch: null as MutationObserver | null };
  keep.watch = new MutationObserver(() => {
    if (card.isConnected || keep.box) return;
    const box = document.createElement('div');
    box.hidden = true;
    box.setAttribute('aria-hidden', 'true');
    card.removeAttribute('data-task-id');
    box.append(card);
    document.body.append(box);
    keep.box = box;
    keep.watch?.disconnect();
  });
  keep.watch.observe(document.body, { childList: true, subtree: true });
  held = keep;
}

/** Starts following drags; the board controller does so when it is made. */
export function install(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener(
    'dragstart',
    (event) => {
      release();
      dragging = true;
      source = event.target instanceof Element ? event.target : null;
    },
    true,
  );
  document.addEventListener(
    'drop',
    () => {
      if (!dragging) return;
      holdSource();
      ended();
    },
    true,
  );
  document.addEventListener(
    'dragend',
    () => {
      release();
      ended();
    },
    true,
  );
  // A press cannot come during a drag: one that does means its end was lost.
  for (const type of ['pointerdown', 'mousedown']) {
    document.addEventListener(
      type,
      () => {
        release();
        if (dragging) ended();
      },
      true,
    );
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
