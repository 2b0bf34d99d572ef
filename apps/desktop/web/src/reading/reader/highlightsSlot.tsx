// Where the reader mounts its highlights: the side panel or sheet, and the
// toolbars, which are drawn into the paper (it must be a positioned element).
import type { JSX } from 'react';
import type { ReadingArticleDetail } from '../types';
import type { ReadingLibraryController } from '../readingLibraryController';
import { ReaderHighlights } from '../highlights/ReaderHighlights';

export interface ReaderHighlightsHost {
  article: ReadingArticleDetail; // the open article (annotations included); a new object when the store answers anew
  controller: ReadingLibraryController; // upsertAnnotation / deleteAnnotation
  body: HTMLElement | null; // element holding the prepared article body (after sanitise, images, linkify, numbering)
  paper: HTMLElement | null; // the reader's paper column (toolbar placement bounds)
  scroller: HTMLElement | null; // the reader's scrolling pane
  bodyVersion: number; // increases each time the body is (re)inserted
  narrow: boolean; // window width <= 1000 px (the sheet instead of the side panel)
}

export function ReaderHighlightsSlot(props: ReaderHighlightsHost): JSX.Element | null {
  return <ReaderHighlights {...props} />;
}
