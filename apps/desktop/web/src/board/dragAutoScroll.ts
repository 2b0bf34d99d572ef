// Scrolling the element under the pointer while a card is dragged near its top or bottom edge.

export const AUTO_SCROLL_BAND = 56;
const MAX_FRAME_MS = 32;
const IDLE_FRAME_MS = 16;
const PX_PER_MS = 0.65;

export interface ScrollArea {
  top: number;
  bottom: number;
}

/** −1…1: negative scrolls up, positive down; 0 outside both edge bands. */
export function autoScrollSpeed(pointerY: number, area: ScrollArea): number {
  const fromTop = pointerY - area.top;
  const fromBottom = area.bottom - pointerY;
  if (fromTop < AUTO_SCROLL_BAND && fromTop <= fromBottom) return -Math.min(1, (AUTO_SCROLL_BAND - fromTop) / AUTO_SCROLL_BAND);
  if (fromBottom < AUTO_SCROLL_BAND) return Math.min(1, (AUTO_SCROLL_BAND - fromBottom) / AUTO_SCROLL_BAND);
  return 0;
}

/** Pixels to scroll for one frame; a long frame is capped so a stall does not jump. */
export function autoScrollStep(speed: number, frameGapMs: number): number {
  const gap = frameGapMs <= 0 ? IDLE_FRAME_MS : Math.min(frameGapMs, MAX_FRAME_MS);
  return speed * gap * PX_PER_MS;
}

function scrollsVertically(element: Element): boolean {
  const overflow = getComputedStyle(element).overflowY;
  return (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') && element.scrollHeight > element.clientHeight;
}

/** The nearest ancestor (or the element) that scrolls vertically, or null for the page. */
export function nearestScrollable(start: Element | null): Element | null {
  for (let element = start; element && element !== document.documentElement && element !== document.body; element = element.parentElement) {
    if (scrollsVertically(element)) return element;
  }
  return null;
}

function areaOf(element: Element | null): ScrollArea {
  const height = window.innerHeight;
  if (!element) return { top: 0, bottom: height };
  const rect = element.getBoundingClientRect();
  return { top: Math.max(0, rect.top), bottom: Math.min(height, rect.bottom) };
}

/**
 * Follows the pointer through dragover events on the page and scrolls on every
 * animation frame. The returned function ends the loop and removes the listeners.
 */
export function startDragAutoScroll(): () => void {
  let pointer: { y: number; element: Element | null } | null = null;
  let last: number | null = null;
  let frame = 0;
  let running = true;

  const onDragOver = (event: DragEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    pointer = { y: event.clientY, element: nearestScrollable(target) };
  };
  const forget = () => {
    pointer = null;
  };

  const tick = (now: number) => {
    if (!running) return;
    const gap = last === null ? 0 : now - last;
    last = now;
    if (pointer) {
      const speed = autoScrollSpeed(pointer.y, areaOf(pointer.element));
      if (speed !== 0) {
        const step = autoScrollStep(speed, gap);
        if (pointer.element) pointer.element.scrollTop += step;
        else (document.scrollingElement ?? document.documentElement).scrollTop += step;
      }
    }
    frame = requestAnimationFrame(tick);
  };

  document.addEventListener('dragover', onDragOver, true);
  document.addEventListener('drop', forget, true);
  document.addEventListener('dragend', forget, true);
  frame = requestAnimationFrame(tick);

  return () => {
    running = false;
    pointer = null;
    cancelAnimationFrame(frame);
    document.removeEventListener('dragover', onDragOver, true);
    document.removeEventListener('drop', forget, true);
    document.removeEventListener('dragend', forget, true);
  };
}
