// The page draws the tooltips of `title` attributes itself. The webview's own
// tooltip is placed once, at the pointer, and stays there until the pointer
// moves, even when the element it named has moved away or been replaced; this
// one follows its element's life: it leaves when the element moves, is
// re-rendered (its title changes or it leaves the page), or the page scrolls.
//
// While the pointer is over a titled element its title is held in a data
// attribute, so the webview finds no title to show; it is put back when the
// pointer leaves or presses, or when the tooltip leaves for any reason.

const SHOW_AFTER_MS = 600;
const HELD = 'data-tip-title';
const NAMED = 'data-tip-named';
const GAP = 14;

interface Held {
  element: HTMLElement;
  title: string;
  rect: DOMRect;
  timer: ReturnType<typeof setTimeout> | null;
  frame: number | null;
}

const sameRect = (a: DOMRect, b: DOMRect) =>
  Math.abs(a.x - b.x) < 0.5 && Math.abs(a.y - b.y) < 0.5 && Math.abs(a.width - b.width) < 0.5 && Math.abs(a.height - b.height) < 0.5;

/** Draws the page's tooltips from now on; the returned function stops it and puts every title back. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView;
  if (!win) return () => undefined;
  let held: Held | null = null;
  let pointer = { x: 0, y: 0 };
  let tip: HTMLDivElement | null = null;

  const tipElement = () => {
    if (!tip) {
      tip = doc.createElement('div');
      tip.className = 'page-tip';
      tip.setAttribute('role', 'tooltip');
      tip.dataset.testid = 'page-tooltip';
    }
    return tip;
  };

  // The element keeps its accessible name while its title is held: a title is
  // its name only when nothing else names it.
  const hold = (element: HTMLElement) => {
    const title = element.getAttribute('title') ?? '';
    element.setAttribute(HELD, title);
    if (!element.hasAttribute('aria-label') && !element.hasAttribute('aria-labelledby') && !element.textContent?.trim()) {
      element.setAttribute('aria-label', title);
      element.setAttribute(NAMED, '');
    }
    element.removeAttribute('title');
    return title;
  };

  const release = () => {
    if (!held) return;
    const { element, title, timer, frame } = held;
    held = null;
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) win.cancelAnimationFrame(frame);
    if (element.hasAttribute(HELD)) {
      element.removeAttribute(HELD);
      // A title set meanwhile (a re-render) is the element's title now.
      if (!element.hasAttribute('title')) element.setAttribute('title', title);
      if (element.hasAttribute(NAMED)) {
        element.removeAttribute(NAMED);
        element.removeAttribute('aria-label');
      }
    }
    tip?.remove();
  };

  // Any change to the page may move the held element: looked at once in the
  // next frame after it, so a page at rest runs nothing.
  const check = () => {
    if (!held) return;
    held.frame = null;
    const { element } = held;
    if (element.hasAttribute('title') || !element.isConnected || !sameRect(element.getBoundingClientRect(), held.rect)) release();
  };
  const changed = () => {
    if (held && held.frame === null) held.frame = win.requestAnimationFrame(check);
  };
  // Holding a title changes these attributes; anything else that changes in the
  // element (its text, its children, its other attributes) is a re-render.
  const own = new Set(['title', HELD, NAMED, 'aria-label']);
  const observer = new win.MutationObserver((records) => {
    if (!held) return;
    const { element } = held;
    const rendered = records.some(
      (r) => element.contains(r.target) && !(r.type === 'attributes' && r.target === element && own.has(r.attributeName ?? '')),
    );
    if (rendered) release();
    else changed();
  });

  const show = () => {
    if (!held) return;
    held.timer = null;
    const el = tipElement();
    el.textContent = held.title;
    doc.body.append(el);
    const box = el.getBoundingClientRect();
    const left = Math.max(4, Math.min(pointer.x, win.innerWidth - box.width - 4));
    const below = pointer.y + GAP;
    const top = below + box.height + 4 > win.innerHeight ? Math.max(4, pointer.y - GAP - box.height) : below;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  };

  const onOver = (event: Event) => {
    const target = event.target instanceof win.Element ? event.target : null;
    const element = target?.closest<HTMLElement>('[title]') ?? null;
    if (!element || element === held?.element) return;
    const title = element.getAttribute('title') ?? '';
    release();
    if (title.trim() === '') return;
    hold(element);
    held = { element, title, rect: element.getBoundingClientRect(), timer: setTimeout(show, SHOW_AFTER_MS), frame: null };
  };

  const onOut = (event: Event) => {
    if (!held) return;
    const next = (event as MouseEvent).relatedTarget;
    if (next instanceof win.Node && held.element.contains(next)) return;
    release();
  };

  const onMove = (event: Event) => {
    pointer = { x: (event as MouseEvent).clientX, y: (event as MouseEvent).clientY };
  };

  observer.observe(doc.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  const options = { capture: true, passive: true } as const;
  // One table for adding and removing, so the two never drift apart.
  const onDocument: [string, (event: Event) => void][] = [
    ['pointerover', onOver],
    ['pointerout', onOut],
    ['pointermove', onMove],
    ['pointerdown', release],
    ['keydown', release],
    ['scroll', release],
    ['wheel', release],
  ];
  for (const [type, handler] of onDocument) doc.addEventListener(type, handler, options);
  win.addEventListener('blur', release);
  win.addEventListener('resize', changed);

  return () => {
    release();
    observer.disconnect();
    win.removeEventListener('resize', changed);
    for (const [type, handler] of onDocument) doc.removeEventListener(type, handler, options);
    win.removeEventListener('blur', release);
  };
}
