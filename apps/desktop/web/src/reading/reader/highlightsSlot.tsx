// Where the reader mounts its highlights. Until they land, nothing is drawn.
import type { ReadingArticleDetail } from '../types';
import type { JSX } from 'react';
import type { ReadingLibraryController } from '../readingLibraryController';

export interface ReaderHighlightsHost {
  article: ReadingArticleDetail;
  controller: ReadingLibraryController;
  body: HTMLElement | null;
  paper: HTMLElement | null;
  scroller: HTMLElement | null;
  bodyVersion: number;
  narrow: boolean;
}

export function ReaderHighlightsSlot(_props: ReaderHighlightsHost): JSX.Element | null {
  return null;
}
