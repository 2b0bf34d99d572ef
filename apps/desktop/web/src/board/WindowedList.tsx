import { createElement, Fragment, useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';

// Long lists of cards draw the chunks near the screen; each run of chunks off
// screen is one gap of their measured heights. A chunk of 12 items fills whole
// rows of grids with 1, 2, 3, 4 or 6 columns, so the gaps never break a row.
export const WINDOW_CHUNK = 12;
// Below this many items a list is drawn whole.
export const WINDOW_MIN_ITEMS = 120;

export interface WindowedListProps<T> {
  items: readonly T[];
  itemKey: (item: T, index: number) => string;
  /** One element per item: the container's children are counted to find the chunks. */
  renderItem: (item: T, index: number) => ReactNode;
  /** Keys that stay drawn wherever they are (a dragged card, a card about to take the focus). */
  keep?: ReadonlyArray<string | null | undefined>;
  /** First guess of an item's height before any chunk was measured. */
  estimate?: number;
  as?: 'div' | 'ul';
  className?: string;
  /** Extra content after the items (an empty text), inside the container. */
  children?: ReactNode;
  role?: string;
  tabIndex?: number;
  [attribute: `data-${string}` | `aria-${string}`]: unknown;
}

interface Slot {
  chunks: number[];
  /** Children of the container that the slot takes: a chunk's items, or 1 for a gap. */
  count: number;
  /** For a gap: the standing-in height of each of its chunks. */
  gap: number[] | null;
}

interface Visible {
  chunks: ReadonlySet<number>;
}

const sameSet = (a: ReadonlySet<number>, b: ReadonlySet<number>) => a.size === b.size && [...a].every((x) => b.has(x));

function scrollParents(element: Element): Element[] {
  const found: Element[] = [];
  for (let node: Element | null = element; node && node !== document.body && node !== document.documentElement; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (/(auto|scroll|hidden|overlay)/.test(style.overflowY)) found.push(node);
  }
  return found;
}

/** The nearest of the boxes around the list that the person scrolls. */
function scrollerOf(parents: Element[]): Element | null {
  return parents.find((p) => /(auto|scroll|overlay)/.test(getComputedStyle(p).overflowY)) ?? null;
}

/** Where an element is in the scrolled content of `scroller`. */
const placeIn = (scroller: Element, element: Element) =>
  element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;

interface Anchor {
  scroller: Element;
  element: Element;
  place: number;
}

// Lists that share a scrolled box and draw new chunks in the same task hold one
// anchor there, the first list's (as a browser's own anchoring picks the first
// element on screen); the others' would move the box a second time.
const holders = new Map<Element, object>();

function holdInPlace(held: Anchor, list: object): void {
  if (!held.element.isConnected) return;
  const holder = holders.get(held.scroller);
  if (holder !== undefined && holder !== list) return;
  if (holders.size === 0) queueMicrotask(() => holders.clear());
  holders.set(held.scroller, list);
  const moved = placeIn(held.scroller, held.element) - held.place;
  if (Math.abs(moved) >= 1) held.scroller.scrollTop += moved;
}

// Elements held in view a while (a card just brought there): put back after each drawing
// of a long list, before it is painted, after the anchor above has been held.
const heldInView = new Set<() => void>();

/** Runs `putBack` after every drawing of a long list until the returned function is called. */
export function holdInViewWhileListsDraw(putBack: () => void): () => void {
  const hold = () => putBack();
  heldInView.add(hold);
  return () => heldInView.delete(hold);
}

/** The part of the window that the list (when it scrolls itself) and its scrolling ancestors let through, in window pixels. */
function viewport(parents: Element[]): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (const parent of parents) {
    const rect = parent.getBoundingClientRect();
    top = Math.max(top, rect.top);
    bottom = Math.min(bottom, rect.bottom);
  }
  return { top, bottom: Math.max(top, bottom) };
}

export function WindowedList<T>({
  items,
  itemKey,
  renderItem,
  keep = [],
  estimate = 120,
  as = 'div',
  className,
  children,
  ...rest
}: WindowedListProps<T>) {
  const containerRef = useRef<HTMLElement | null>(null);
  const heights = useRef(new Map<number, number>());
  const parents = useRef<Element[] | null>(null);
  const atEnd = useRef(false);
  const lastTop = useRef(0);
  const anchor = useRef<Anchor | null>(null);
  const [visible, setVisible] = useState<Visible>(() => ({ chunks: new Set([0]) }));
  const shownChunks = useRef(visible.chunks);
  shownChunks.current = visible.chunks;
  const [focusChunk, setFocusChunk] = useState<number | null>(null);
  const windowed = items.length >= WINDOW_MIN_ITEMS;
  const chunkCount = Math.ceil(items.length / WINDOW_CHUNK);

  const forced = new Set<number>();
  if (windowed) {
    if (focusChunk !== null) for (let c = focusChunk - 1; c <= focusChunk + 1; c++) if (c >= 0 && c < chunkCount) forced.add(c);
    const wanted = keep.filter((k): k is string => typeof k === 'string');
    if (wanted.length > 0) {
      items.forEach((item, index) => {
        if (wanted.includes(itemKey(item, index))) forced.add(Math.floor(index / WINDOW_CHUNK));
      });
    }
  }
  const drawn = (chunk: number) => !windowed || visible.chunks.has(chunk) || forced.has(chunk);

  // The container's children in order: the items of a drawn chunk, or one gap
  // standing in for a run of chunks not drawn.
  const layoutRef = useRef<Slot[]>([]);
  const layout: Slot[] = [];
  const nodes: ReactNode[] = [];
  // Chunks never drawn yet stand in at the measured height per item (the last chunk may be short).
  let sum = 0;
  let counted = 0;
  for (const [chunk, height] of heights.current) {
    sum += height;
    counted += Math.max(0, Math.min(WINDOW_CHUNK, items.length - chunk * WINDOW_CHUNK));
  }
  const perItem = counted > 0 ? sum / counted : estimate;
  const heightOf = (c: number) => heights.current.get(c) ?? perItem * (Math.min(items.length, (c + 1) * WINDOW_CHUNK) - c * WINDOW_CHUNK);
  let run: number[] = [];
  const closeRun = () => {
    if (run.length === 0) return;
    const heightsOfRun = run.map(heightOf);
    nodes.push(
      createElement(as === 'ul' ? 'li' : 'div', {
        key: `gap-${run[0]}`,
        className: 'windowed-gap',
        'aria-hidden': true,
        'data-windowed-gap': run[0],
        style: { height: `${Math.round(heightsOfRun.reduce((x, y) => x + y, 0))}px` },
      }),
    );
    layout.push({ chunks: run, count: 1, gap: heightsOfRun });
    run = [];
  };
  for (let c = 0; c < (windowed ? chunkCount : 1); c++) {
    const start = windowed ? c * WINDOW_CHUNK : 0;
    const end = windowed ? Math.min(items.length, start + WINDOW_CHUNK) : items.length;
    if (drawn(c)) {
      closeRun();
      for (let i = start; i < end; i++) nodes.push(<Fragment key={itemKey(items[i]!, i)}>{renderItem(items[i]!, i)}</Fragment>);
      layout.push({ chunks: [c], count: end - start, gap: null });
    } else {
      run.push(c);
    }
  }
  closeRun();
  layoutRef.current = layout;

  const update = useCallback(() => {
    const container = containerRef.current;
    if (!container || items.length < WINDOW_MIN_ITEMS) return;
    parents.current ??= scrollParents(container);
    // A list scrolled to its very end (End, or a drag to the bottom) stays at its end while
    // the chunks drawn there replace their standing-in heights.
    const scroller = parents.current[0];
    if (scroller) {
      const max = scroller.scrollHeight - scroller.clientHeight;
      if (atEnd.current && scroller.scrollTop < max - 1 && scroller.scrollTop >= lastTop.current - 1) scroller.scrollTop = max;
      atEnd.current = max > 0 && scroller.scrollTop >= max - 1;
      lastTop.current = scroller.scrollTop;
    }
    const view = viewport(parents.current);
    // Half a screen above and below: enough for a wheel turn between two frames.
    const margin = Math.max(240, (view.bottom - view.top) / 2);
    const children = container.children;
    const next = new Set<number>();
    // The first drawn item on screen, which stays where it is when chunks drawn above it
    // replace their standing-in heights (WebKit anchors no scrolled content of its own).
    let onScreen: Element | null = null;
    let nearest = { chunk: 0, distance: Infinity };
    const consider = (chunk: number, top: number, bottom: number) => {
      if (bottom >= view.top - margin && top <= view.bottom + margin) next.add(chunk);
      const distance = Math.max(view.top - bottom, top - view.bottom);
      if (distance < nearest.distance) nearest = { chunk, distance };
    };
    let index = 0;
    for (const { chunks, count, gap } of layoutRef.current) {
      const first = children[index];
      if (!first) break;
      if (gap) {
        // The chunks of a gap follow one another at their standing-in heights.
        let top = first.getBoundingClientRect().top;
        chunks.forEach((chunk, k) => {
          consider(chunk, top, top + gap[k]!);
          top += gap[k]!;
        });
      } else {
        let top = Infinity;
        let bottom = -Infinity;
        for (let k = 0; k < count && index + k < children.length; k++) {
          const rect = children[index + k]!.getBoundingClientRect();
          top = Math.min(top, rect.top);
          bottom = Math.max(bottom, rect.bottom);
          if (!onScreen && rect.bottom > view.top && rect.top < view.bottom) onScreen = children[index + k]!;
        }
        if (bottom > top) heights.current.set(chunks[0]!, bottom - top);
        consider(chunks[0]!, top, bottom);
      }
      index += count;
    }
    // A list wholly off screen draws the chunk nearest to it, ready for the scroll that brings it back.
    if (next.size === 0) next.add(nearest.chunk);
    if (sameSet(shownChunks.current, next)) return;
    // A list at its very end keeps its end in view instead (above).
    const scrolled = atEnd.current ? null : scrollerOf(parents.current);
    anchor.current = onScreen && scrolled ? { scroller: scrolled, element: onScreen, place: placeIn(scrolled, onScreen) } : null;
    setVisible((current) => (sameSet(current.chunks, next) ? current : { chunks: next }));
  }, [items.length]);

  // Measured before paint: the first frame already shows the chunks on screen, and
  // what was on screen before they were drawn is still where it was.
  useLayoutEffect(() => {
    const held = anchor.current;
    anchor.current = null;
    if (held) holdInPlace(held, anchor);
    for (const putBack of heldInView) putBack();
    update();
  });

  useLayoutEffect(() => {
    if (!windowed) return undefined;
    let frame = 0;
    const schedule = () => {
      if (frame === 0) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          update();
        });
      }
    };
    const onResize = () => {
      parents.current = null;
      schedule();
    };
    document.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', onResize);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    if (containerRef.current) observer?.observe(containerRef.current);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', onResize);
      observer?.disconnect();
    };
  }, [windowed, update]);

  // The chunk that holds the focus stays drawn with its neighbours, so Tab and
  // Shift+Tab walk on into the next card as in a list drawn whole.
  const onFocus = (event: FocusEvent<HTMLElement>) => {
    if (!windowed) return;
    const container = containerRef.current;
    if (!container) return;
    let child: Node | null = event.target;
    while (child && child.parentNode !== container) child = child.parentNode;
    if (!child) return;
    const position = Array.prototype.indexOf.call(container.children, child);
    let index = 0;
    for (const { chunks, count, gap } of layoutRef.current) {
      if (position < index + count) {
        if (!gap) setFocusChunk(chunks[0]!);
        return;
      }
      index += count;
    }
  };

  return createElement(
    as,
    { ref: containerRef, className, onFocus, ...rest },
    nodes,
    children,
  );
}
