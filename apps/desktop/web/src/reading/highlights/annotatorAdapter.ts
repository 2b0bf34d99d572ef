// The one door between the reader and the text-annotation component. The
// reader and its tests speak only to `TextAnnotatorAdapter`; the real one wraps
// @recogito/text-annotator, and the tests use a fake with the same contract.
import { createTextAnnotator, type TextAnnotator } from '@recogito/text-annotator';

/** A position in the body's text content, UTF-16 code units; `range` when drawn. */
export interface HighlightSelector {
  quote: string;
  start: number;
  end: number;
  range?: Range;
}

export interface NoteBody {
  id: string;
  annotation: string;
  purpose: 'commenting';
  value: string;
}

export interface DrawnHighlight {
  id: string;
  bodies: NoteBody[];
  target: { annotation: string; selector: HighlightSelector[] };
}

export interface HighlightState {
  selected?: boolean;
  hovered?: boolean;
}

export interface HighlightStyle {
  fill: string;
  fillOpacity: number;
  underlineColor?: string;
  underlineThickness?: number;
  underlineOffset?: number;
}

export interface AnnotatorSettings {
  /** CSS Custom Highlights, with the component's own drawing where the webview lacks them. */
  renderer: 'CSS_HIGHLIGHTS';
  annotatingEnabled: boolean;
  style: (highlight: DrawnHighlight, state: HighlightState) => HighlightStyle;
}

export interface AnnotatorEvents {
  createAnnotation: (highlight: DrawnHighlight) => void;
  updateAnnotation: (highlight: DrawnHighlight, previous: DrawnHighlight) => void;
  deleteAnnotation: (highlight: DrawnHighlight) => void;
  selectionChanged: (highlights: DrawnHighlight[]) => void;
  clickAnnotation: (highlight: DrawnHighlight, event: PointerEvent) => void;
}

export type AnnotatorEvent = keyof AnnotatorEvents;

export interface TextAnnotatorAdapter {
  /** Replaces every highlight, raising no events. */
  setAnnotations(highlights: DrawnHighlight[]): void;
  /** Adds one highlight, raising no events. */
  addAnnotation(highlight: DrawnHighlight): void;
  /** Raises deleteAnnotation when the highlight was held. */
  removeAnnotation(id: string): void;
  /** Raises updateAnnotation when the bodies changed. */
  updateAnnotation(highlight: DrawnHighlight): void;
  getAnnotationById(id: string): DrawnHighlight | undefined;
  /** An id selects it; nothing clears the selection. */
  setSelected(id?: string): void;
  scrollIntoView(id: string, scroller?: HTMLElement | null): boolean;
  on<E extends AnnotatorEvent>(event: E, handler: AnnotatorEvents[E]): void;
  off<E extends AnnotatorEvent>(event: E, handler: AnnotatorEvents[E]): void;
  destroy(): void;
}

export type CreateAnnotator = (element: HTMLElement, settings: AnnotatorSettings) => TextAnnotatorAdapter;

export const HIGHLIGHT_FILL = '#f5a524';
export const HIGHLIGHT_UNDERLINE = '#b45309';

/** The look of a highlight: stronger and underlined while selected. */
export function highlightStyle(_highlight: DrawnHighlight, state: HighlightState): HighlightStyle {
  return state.selected
    ? { fill: HIGHLIGHT_FILL, fillOpacity: 0.55, underlineColor: HIGHLIGHT_UNDERLINE, underlineThickness: 2, underlineOffset: 3 }
    : { fill: HIGHLIGHT_FILL, fillOpacity: 0.32, underlineOffset: 3 };
}

export const ANNOTATOR_SETTINGS: AnnotatorSettings = {
  renderer: 'CSS_HIGHLIGHTS',
  annotatingEnabled: true,
  style: highlightStyle,
};

/** The note body of a highlight, or none for an empty note. */
export function noteBodies(id: string, note: string): NoteBody[] {
  return note === '' ? [] : [{ id: `${id}:note`, annotation: id, purpose: 'commenting', value: note }];
}

/** The component's form of a highlight at a position. */
export function drawnHighlight(id: string, selector: HighlightSelector, note: string): DrawnHighlight {
  return { id, bodies: noteBodies(id, note), target: { annotation: id, selector: [selector] } };
}

// Only the fields we own cross the door; the component's extra bookkeeping
// (creator, timestamps, offset references) stays on its side.
function toDrawn(value: unknown): DrawnHighlight {
  const raw = value as { id: string; bodies?: { id: string; annotation: string; value?: string }[]; target: { selector: HighlightSelector[] } };
  return {
    id: raw.id,
    bodies: (raw.bodies ?? []).map((b) => ({ id: b.id, annotation: b.annotation, purpose: 'commenting', value: b.value ?? '' })),
    target: {
      annotation: raw.id,
      selector: raw.target.selector.map((s) => ({ quote: s.quote, start: s.start, end: s.end, ...(s.range ? { range: s.range } : {}) })),
    },
  };
}

// Stored positions go in without ranges, so the component revives them against the live body.
function toComponent(highlight: DrawnHighlight) {
  return {
    id: highlight.id,
    bodies: highlight.bodies,
    target: {
      annotation: highlight.id,
      selector: highlight.target.selector.map(({ quote, start, end }) => ({ quote, start, end })),
    },
  };
}

/** The real component over an element of the page. */
export const createTextAnnotatorAdapter: CreateAnnotator = (element, settings) => {
  // The component's typings are generic over its own model; ours is a strict subset of it.
  type Loose = TextAnnotator<never, never> & Record<string, (...args: unknown[]) => unknown>;
  const annotator = createTextAnnotator(element, {
    renderer: settings.renderer,
    annotatingEnabled: settings.annotatingEnabled,
    style: (highlight: unknown, state: unknown) => settings.style(toDrawn(highlight), (state ?? {}) as HighlightState),
  } as never) as unknown as Loose;
  const wrapped = new Map<(...args: never[]) => void, (...args: unknown[]) => void>();

  return {
    setAnnotations: (highlights) => void annotator.setAnnotations(highlights.map(toComponent) as never, true),
    addAnnotation: (highlight) => void annotator.addAnnotation(toComponent(highlight) as never),
    removeAnnotation: (id) => void annotator.removeAnnotation(id as never),
    updateAnnotation: (highlight) => void annotator.updateAnnotation(toComponent(highlight) as never),
    getAnnotationById: (id) => {
      const found = annotator.getAnnotationById(id as never);
      return found ? toDrawn(found) : undefined;
    },
    setSelected: (id) => void annotator.setSelected(id as never),
    scrollIntoView: (id, scroller) => annotator.scrollIntoView(id as never, (scroller ?? undefined) as never),
    on: (event, handler) => {
      const fn = (...args: unknown[]) => {
        if (event === 'selectionChanged') (handler as AnnotatorEvents['selectionChanged'])((args[0] as unknown[]).map(toDrawn));
        else if (event === 'clickAnnotation') (handler as AnnotatorEvents['clickAnnotation'])(toDrawn(args[0]), args[1] as PointerEvent);
        else if (event === 'updateAnnotation') (handler as AnnotatorEvents['updateAnnotation'])(toDrawn(args[0]), toDrawn(args[1]));
        else (handler as (h: DrawnHighlight) => void)(toDrawn(args[0]));
      };
      wrapped.set(handler as never, fn);
      annotator.on(event as never, fn as never);
    },
    off: (event, handler) => {
      const fn = wrapped.get(handler as never);
      if (!fn) return;
      wrapped.delete(handler as never);
      annotator.off(event as never, fn as never);
    },
    destroy: () => annotator.destroy(),
  };
};
