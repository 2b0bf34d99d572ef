// The one door between the reader and the text-annotation component. The
// reader and its tests speak only to `TextAnnotatorAdapter`; the real one
// (cssHighlightAnnotator.ts) draws through CSS Custom Highlights, and the tests
// use a fake with the same contract.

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
