// The annotation component of the reader, straight over CSS Custom Highlights.
// Offsets are UTF-16 code units of the element's text content; stored offsets
// become ranges in one walk over the text nodes, so placing many highlights on a
// long article costs one pass. Styles of ::highlight() differ only by name, so
// each instance registers one name per state.
import type {
  AnnotatorEvent,
  AnnotatorEvents,
  AnnotatorSettings,
  CreateAnnotator,
  DrawnHighlight,
  HighlightStyle,
  TextAnnotatorAdapter,
} from './annotatorAdapter';

interface Span {
  start: number;
  end: number;
}

/** Ranges for spans of the element's text content, in one walk; null where a span does not fit. */
export function rangesForSpans(element: Node, spans: readonly Span[]): (Range | null)[] {
  const points: { at: number; index: number; end: boolean }[] = [];
  spans.forEach((s, index) => {
    if (s.end > s.start && s.start >= 0) points.push({ at: s.start, index, end: false }, { at: s.end, index, end: true });
  });
  points.sort((a, b) => a.at - b.at || Number(a.end) - Number(b.end));
  const ranges = spans.map(() => document.createRange());
  const set = spans.map(() => 0);
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let base = 0;
  let p = 0;
  for (let node = walker.nextNode() as Text | null; node && p < points.length; node = walker.nextNode() as Text | null) {
    const length = node.data.length;
    // A start on a node's end belongs to the next node; an end there to this one.
    while (p < points.length && (points[p]!.at < base + length || (points[p]!.end && points[p]!.at === base + length))) {
      const point = points[p]!;
      if (point.end) ranges[point.index]!.setEnd(node, point.at - base);
      else ranges[point.index]!.setStart(node, point.at - base);
      set[point.index]! += 1;
      p += 1;
    }
    base += length;
  }
  return ranges.map((r, i) => (set[i] === 2 && !r.collapsed ? r : null));
}

/** The offset in the element's text content of a boundary point inside it. */
export function textOffset(element: Node, container: Node, offset: number): number {
  const before = document.createRange();
  before.setStart(element, 0);
  before.setEnd(container, offset);
  return before.toString().length;
}

function declarations(style: HighlightStyle): string {
  const out = [`background-color: color-mix(in srgb, ${style.fill} ${Math.round(style.fillOpacity * 100)}%, transparent)`];
  if (style.underlineThickness) {
    out.push('text-decoration-line: underline', `text-decoration-thickness: ${style.underlineThickness}px`);
    if (style.underlineColor) out.push(`text-decoration-color: ${style.underlineColor}`);
  }
  if (style.underlineOffset) out.push(`text-underline-offset: ${style.underlineOffset}px`);
  return out.join('; ');
}

interface Look {
  idle: string;
  selected: string;
  rules: string;
  sheet: HTMLStyleElement;
  inUse: boolean;
}

// The ::highlight() rules of each look, one style sheet per pair of names.
// A sheet is inserted once and kept for the next annotator of the same look:
// a new style sheet makes the browser restyle the whole page, and an article
// opens after a layout that it would undo.
const looks: Look[] = [];

function takeLook(idleCss: string, selectedCss: string): Look {
  const free = looks.find((look) => !look.inUse && look.rules === `${idleCss}\n${selectedCss}`);
  const look =
    free ??
    (() => {
      const serial = looks.length + 1;
      const idle = `reader-highlight-${serial}`;
      const selected = `reader-highlight-${serial}-selected`;
      const sheet = document.createElement('style');
      sheet.textContent = [`::highlight(${idle}) { ${idleCss} }`, `::highlight(${selected}) { ${selectedCss} }`].join('\n');
      const made: Look = { idle, selected, rules: `${idleCss}\n${selectedCss}`, sheet, inUse: false };
      looks.push(made);
      return made;
    })();
  if (!look.sheet.isConnected) document.head.append(look.sheet);
  look.inUse = true;
  return look;
}

let instances = 0;

export const createCssHighlightAnnotator: CreateAnnotator = (element, settings: AnnotatorSettings) => {
  const serial = ++instances;
  const registry = typeof CSS !== 'undefined' && 'highlights' in CSS ? CSS.highlights : null;
  const held = new Map<string, DrawnHighlight>();
  const handlers = new Map<AnnotatorEvent, Set<(...args: never[]) => void>>();
  let selected: string | null = null;
  let provisional = 0;
  let pressedInside = false;
  let destroyed = false;

  const sample: DrawnHighlight = { id: '', bodies: [], target: { annotation: '', selector: [] } };
  const look = takeLook(declarations(settings.style(sample, {})), declarations(settings.style(sample, { selected: true })));
  const names = { idle: look.idle, selected: look.selected };
  element.classList.add('reader-annotatable');

  const emit = <E extends AnnotatorEvent>(event: E, ...args: Parameters<AnnotatorEvents[E]>) => {
    queueMicrotask(() => {
      if (destroyed) return;
      for (const handler of [...(handlers.get(event) ?? [])]) (handler as (...a: unknown[]) => void)(...args);
    });
  };

  const redraw = () => {
    if (!registry || destroyed) return;
    const idle: Range[] = [];
    const chosen: Range[] = [];
    for (const h of held.values()) {
      for (const s of h.target.selector) if (s.range) (h.id === selected ? chosen : idle).push(s.range);
    }
    registry.set(names.idle, new Highlight(...idle));
    registry.set(names.selected, new Highlight(...chosen));
  };

  const revive = (list: DrawnHighlight[]): DrawnHighlight[] => {
    const flat = list.flatMap((h) => h.target.selector.map((s) => ({ start: s.start, end: s.end })));
    const ranges = rangesForSpans(element, flat);
    let i = 0;
    return list.map((h) => ({
      id: h.id,
      bodies: h.bodies.map((b) => ({ ...b })),
      target: {
        annotation: h.id,
        selector: h.target.selector.map((s) => {
          const range = ranges[i++];
          return range ? { quote: s.quote, start: s.start, end: s.end, range } : { quote: s.quote, start: s.start, end: s.end };
        }),
      },
    }));
  };

  const select = (id: string | null) => {
    if (selected === id) return;
    selected = id;
    redraw();
    const h = id ? held.get(id) : undefined;
    emit('selectionChanged', h ? [h] : []);
  };

  const hitTest = (x: number, y: number): DrawnHighlight | undefined => {
    let best: { h: DrawnHighlight; length: number } | undefined;
    for (const h of held.values()) {
      for (const s of h.target.selector) {
        if (!s.range) continue;
        for (const r of s.range.getClientRects()) {
          if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom && (!best || s.end - s.start < best.length)) {
            best = { h, length: s.end - s.start };
          }
        }
      }
    }
    return best?.h;
  };

  // A finished selection inside the element becomes a provisional highlight for the reader to judge.
  const finishSelection = () => {
    if (destroyed || !settings.annotatingEnabled) return;
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    const range = selection.getRangeAt(0).cloneRange();
    if (!range.intersectsNode(element)) return;
    if (!element.contains(range.startContainer)) range.setStart(element, 0);
    if (!element.contains(range.endContainer)) range.setEnd(element, element.childNodes.length);
    if (range.collapsed) return;
    const start = textOffset(element, range.startContainer, range.startOffset);
    const quote = range.toString();
    provisional += 1;
    const id = `provisional-${serial}-${provisional}`;
    const h: DrawnHighlight = { id, bodies: [], target: { annotation: id, selector: [{ quote, start, end: start + quote.length, range }] } };
    held.set(id, h);
    emit('createAnnotation', h);
  };

  const onPointerDown = (event: PointerEvent) => {
    pressedInside = event.target instanceof Node && element.contains(event.target);
  };
  const onPointerUp = () => {
    if (!pressedInside) return;
    pressedInside = false;
    // The selection settles after the pointer's release.
    setTimeout(finishSelection, 0);
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.shiftKey && element.contains(document.getSelection()?.anchorNode ?? null)) finishSelection();
  };
  const onClick = (event: MouseEvent) => {
    if (!window.getSelection()?.isCollapsed) return;
    const hit = hitTest(event.clientX, event.clientY);
    if (hit) {
      emit('clickAnnotation', hit, event as PointerEvent);
      select(hit.id);
    } else {
      select(null);
    }
  };
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('pointerup', onPointerUp, true);
  element.addEventListener('keyup', onKeyUp);
  element.addEventListener('click', onClick);

  const adapter: TextAnnotatorAdapter = {
    setAnnotations(list) {
      held.clear();
      for (const h of revive(list)) held.set(h.id, h);
      if (selected && !held.has(selected)) selected = null;
      redraw();
    },
    addAnnotation(h) {
      const [revived] = revive([h]);
      held.set(h.id, revived!);
      redraw();
    },
    removeAnnotation(id) {
      const h = held.get(id);
      if (!h) return;
      held.delete(id);
      if (selected === id) select(null);
      else redraw();
      emit('deleteAnnotation', h);
    },
    updateAnnotation(h) {
      const previous = held.get(h.id);
      if (!previous) return;
      const moved = h.target.selector.some((s, i) => {
        const p = previous.target.selector[i];
        return !p || p.start !== s.start || p.end !== s.end;
      });
      const next: DrawnHighlight = moved
        ? revive([h])[0]!
        : { id: h.id, bodies: h.bodies.map((b) => ({ ...b })), target: previous.target };
      held.set(h.id, next);
      redraw();
      if (JSON.stringify(previous.bodies) !== JSON.stringify(next.bodies)) emit('updateAnnotation', next, previous);
    },
    getAnnotationById: (id) => held.get(id),
    setSelected(id) {
      select(id && held.has(id) ? id : null);
    },
    scrollIntoView(id, scroller) {
      const range = held.get(id)?.target.selector[0]?.range;
      if (!range) return false;
      const box = range.getBoundingClientRect();
      if (scroller) {
        const frame = scroller.getBoundingClientRect();
        const top = scroller.scrollTop + box.top - frame.top - (scroller.clientHeight - box.height) / 2;
        scroller.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
      } else {
        range.startContainer.parentElement?.scrollIntoView({ block: 'center', behavior: 'smooth' });
      }
      return true;
    },
    on(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler as never);
    },
    off(event, handler) {
      handlers.get(event)?.delete(handler as never);
    },
    destroy() {
      // A second call must not free the look another annotator has taken since.
      if (destroyed) return;
      destroyed = true;
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('pointerup', onPointerUp, true);
      element.removeEventListener('keyup', onKeyUp);
      element.removeEventListener('click', onClick);
      element.classList.remove('reader-annotatable');
      registry?.delete(names.idle);
      registry?.delete(names.selected);
      look.inUse = false;
      held.clear();
      handlers.clear();
    },
  };
  return adapter;
};
