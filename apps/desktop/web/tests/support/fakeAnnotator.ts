// A stand-in for the text-annotation component with the adapter's contract:
// it holds highlights, raises the same events shortly after (a microtask), and
// lets a test play the user's part (a finished selection, a click).
import type {
  AnnotatorEvent,
  AnnotatorEvents,
  AnnotatorSettings,
  CreateAnnotator,
  DrawnHighlight,
  HighlightSelector,
  TextAnnotatorAdapter,
} from '../../src/reading/highlights/annotatorAdapter';

export type FakeCall = [string, ...unknown[]];

export interface FakeAnnotator extends TextAnnotatorAdapter {
  element: HTMLElement;
  settings: AnnotatorSettings;
  calls: FakeCall[];
  held: Map<string, DrawnHighlight>;
  selected: string | null;
  destroyed: boolean;
  /** The user finished a selection over [start, end) of the element's text. */
  select(start: number, end: number, options?: { withoutRange?: boolean }): DrawnHighlight;
  /** The user clicked a held highlight. */
  click(id: string): void;
  emit<E extends AnnotatorEvent>(event: E, ...args: Parameters<AnnotatorEvents[E]>): void;
}

/** A range over [start, end) of the element's text content. */
export function rangeAt(element: HTMLElement, start: number, end: number): Range {
  const range = document.createRange();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let at = 0;
  let startSet = false;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const length = node.data.length;
    if (!startSet && at + length > start) {
      range.setStart(node, start - at);
      startSet = true;
    }
    if (startSet && at + length >= end) {
      range.setEnd(node, end - at);
      break;
    }
    at += length;
  }
  return range;
}

const clone = (h: DrawnHighlight): DrawnHighlight => ({
  id: h.id,
  bodies: h.bodies.map((b) => ({ ...b })),
  target: { annotation: h.id, selector: h.target.selector.map((s) => ({ ...s })) },
});

export function createFakeAnnotatorFactory(): { create: CreateAnnotator; instances: FakeAnnotator[]; last: () => FakeAnnotator } {
  const instances: FakeAnnotator[] = [];
  let created = 0;
  const create: CreateAnnotator = (element, settings) => {
    const handlers = new Map<AnnotatorEvent, Set<(...args: never[]) => void>>();
    const held = new Map<string, DrawnHighlight>();
    const revive = (h: DrawnHighlight): DrawnHighlight => ({
      ...clone(h),
      target: {
        annotation: h.id,
        selector: h.target.selector.map((s: HighlightSelector) => ({ quote: s.quote, start: s.start, end: s.end, range: rangeAt(element, s.start, s.end) })),
      },
    });
    const fake: FakeAnnotator = {
      element,
      settings,
      calls: [],
      held,
      selected: null,
      destroyed: false,
      emit(event, ...args) {
        queueMicrotask(() => {
          for (const handler of handlers.get(event) ?? []) (handler as (...a: unknown[]) => void)(...args);
        });
      },
      setAnnotations(list) {
        fake.calls.push(['setAnnotations', list.map(clone)]);
        held.clear();
        for (const h of list) held.set(h.id, revive(h));
      },
      addAnnotation(h) {
        fake.calls.push(['addAnnotation', clone(h)]);
        held.set(h.id, revive(h));
      },
      removeAnnotation(id) {
        fake.calls.push(['removeAnnotation', id]);
        const h = held.get(id);
        if (!h) return;
        held.delete(id);
        if (fake.selected === id) {
          fake.selected = null;
          fake.emit('selectionChanged', []);
        }
        fake.emit('deleteAnnotation', h);
      },
      updateAnnotation(h) {
        fake.calls.push(['updateAnnotation', clone(h)]);
        const previous = held.get(h.id);
        if (!previous) return;
        const next = revive(h);
        held.set(h.id, next);
        if (JSON.stringify(previous.bodies) !== JSON.stringify(next.bodies)) fake.emit('updateAnnotation', next, previous);
      },
      getAnnotationById: (id) => held.get(id),
      setSelected(id) {
        fake.calls.push(['setSelected', id]);
        fake.selected = id && held.has(id) ? id : null;
        fake.emit('selectionChanged', fake.selected ? [held.get(fake.selected)!] : []);
      },
      scrollIntoView(id, scroller) {
        fake.calls.push(['scrollIntoView', id, scroller]);
        return held.has(id);
      },
      on(event, handler) {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(handler as never);
      },
      off(event, handler) {
        handlers.get(event)?.delete(handler as never);
      },
      destroy() {
        fake.calls.push(['destroy']);
        fake.destroyed = true;
        held.clear();
      },
      select(start, end, options = {}) {
        created += 1;
        const id = `provisional-${created}`;
        const text = (element.textContent ?? '').slice(start, end);
        const selector: HighlightSelector = { quote: text, start, end, ...(options.withoutRange ? {} : { range: rangeAt(element, start, end) }) };
        const h: DrawnHighlight = { id, bodies: [], target: { annotation: id, selector: [selector] } };
        held.set(id, h);
        fake.emit('createAnnotation', h);
        return h;
      },
      click(id) {
        const h = held.get(id);
        if (!h) throw new Error(`no highlight ${id}`);
        fake.selected = id;
        fake.emit('clickAnnotation', h, new MouseEvent('click') as PointerEvent);
        fake.emit('selectionChanged', [h]);
      },
    };
    instances.push(fake);
    return fake;
  };
  return { create, instances, last: () => instances[instances.length - 1]! };
}
