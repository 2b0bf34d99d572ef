// What the reader hands its highlights: shared by the slot that mounts them
// and the component itself, so neither imports the other for the type.
import type { ReadingArticleDetail } from '../types';
import type { ReadingLibraryController } from '../readingLibraryController';

export interface ReaderHighlightsHost {
  article: ReadingArticleDetail; // the open article (annotations included); a new object when the store answers anew
  controller: ReadingLibraryController; // upsertAnnotation / deleteAnnotation
  body: HTMLElement | null; // element holding the prepared article body (after sanitise, images, linkify, numbering)
  paper: HTMLElement | null; // the reader's paper column (toolbar placement bounds)
  scroller: HTMLElement | null; // the reader's scrolling pane
  bodyVersion: number; // increases each time the body is (re)inserted
  narrow: boolean; // window width <= 1000 px (the sheet instead of the side panel)
}
