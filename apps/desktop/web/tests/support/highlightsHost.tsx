// A small reader stand-in for the highlights: a scrolling pane, a positioned
// paper and the body, filled once per article, with the slot beside them.
import { useLayoutEffect, useRef, useState } from 'react';
import { useReadingLibrary, type ReadingLibraryController } from '../../src/reading/readingLibraryController';
import { ReaderHighlights } from '../../src/reading/highlights/ReaderHighlights';
import type { CreateAnnotator } from '../../src/reading/highlights/annotatorAdapter';
import { ReaderHighlightsSlot } from '../../src/reading/reader/highlightsSlot';
import type { ReadingArticleDetail } from '../../src/reading/types';

export interface HighlightsHostProps {
  controller: ReadingLibraryController;
  narrow?: boolean;
  /** A fake component; without one the reader's slot draws with the real one. */
  createAnnotator?: CreateAnnotator;
}

export function HighlightsHost({ controller, narrow = false, createAnnotator }: HighlightsHostProps) {
  const { open, error } = useReadingLibrary(controller);
  return (
    <div className="hl-host">
      {error && <p role="alert">{error}</p>}
      {open && <OpenArticle key={open.id} article={open} controller={controller} narrow={narrow} createAnnotator={createAnnotator} />}
    </div>
  );
}

function OpenArticle({ article, controller, narrow, createAnnotator }: { article: ReadingArticleDetail; controller: ReadingLibraryController; narrow: boolean; createAnnotator?: CreateAnnotator }) {
  const pane = useRef<HTMLDivElement>(null);
  const paper = useRef<HTMLElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [nodes, setNodes] = useState<{ body: HTMLElement | null; paper: HTMLElement | null; scroller: HTMLElement | null }>({ body: null, paper: null, scroller: null });
  const [bodyVersion, setBodyVersion] = useState(0);

  useLayoutEffect(() => {
    // Test fixtures only: the store hands out sanitised HTML.
    body.current!.innerHTML = article.content_html;
    setNodes({ body: body.current, paper: paper.current, scroller: pane.current });
    setBodyVersion((v) => v + 1);
    // Once per article, as the reader prepares its body.
  }, []);

  const host = { article, controller, ...nodes, bodyVersion, narrow };
  return (
    <div className="hl-host__reader" style={{ display: 'flex', height: '100vh' }}>
      <div ref={pane} className="hl-host__pane" style={{ flex: 1, overflowY: 'auto' }}>
        <article ref={paper} className="hl-host__paper" style={{ position: 'relative', maxWidth: 720, margin: '0 auto', padding: '40px 24px' }}>
          <div ref={body} className="hl-host__body" data-testid="article-body" />
        </article>
      </div>
      {createAnnotator ? <ReaderHighlights {...host} createAnnotator={createAnnotator} /> : <ReaderHighlightsSlot {...host} />}
    </div>
  );
}
