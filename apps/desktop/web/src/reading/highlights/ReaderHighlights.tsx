// Highlights and notes of the open article: the annotation component over the
// body, the two toolbars over the paper, and the panel (a sheet when narrow).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { copyText } from '../../app/clipboard';
import { Icon } from '../../shell/Icon';
import type { ReaderHighlightsHost } from './host';
import type { ReadingAnnotation } from '../types';
import {
  ANNOTATOR_SETTINGS,
  drawnHighlight,
  noteBodies,
  type AnnotatorEvents,
  type CreateAnnotator,
  type DrawnHighlight,
  type TextAnnotatorAdapter,
} from './annotatorAdapter';
import { createCssHighlightAnnotator } from './cssHighlightAnnotator';
import { countsLabel, highlightCounts, newAnnotationId, reanchorHighlight, toolbarPosition, toolbarStyle, type ToolbarPosition } from './highlightModel';
import { ReaderNote, type ReaderNoteActions } from './ReaderNote';
import './highlights.css';

export const COPY_FEEDBACK_MS = 1200;

export interface ReaderHighlightsProps extends ReaderHighlightsHost {
  /** The component to draw with; tests hand in a fake. */
  createAnnotator?: CreateAnnotator;
}

type HighlightBar = ToolbarPosition & { id: string; quote: string };
type SelectionBar = ToolbarPosition & { quote: string; start: number; end: number };
type CopyState = 'idle' | 'copied' | 'failed';

function rangeBox(range: Range | undefined): { top: number; left: number; width: number } {
  // Ranges without layout (a detached node, a page that does not lay out) measure as the origin.
  if (!range || typeof range.getBoundingClientRect !== 'function') return { top: 0, left: 0, width: 0 };
  const { top, left, width } = range.getBoundingClientRect();
  return { top, left, width };
}

export function ReaderHighlights({ article, controller, body, paper, scroller, bodyVersion, narrow, createAnnotator = createCssHighlightAnnotator }: ReaderHighlightsProps) {
  const annotations = article.annotations;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [savingId, setSavingId] = useState<string | null>(null);
  const [highlightBar, setHighlightBar] = useState<HighlightBar | null>(null);
  const [selectionBar, setSelectionBar] = useState<SelectionBar | null>(null);
  const [copy, setCopy] = useState<CopyState>('idle');
  const [sheetOpen, setSheetOpen] = useState(false);

  const adapterRef = useRef<TextAnnotatorAdapter | null>(null);
  // Ids currently held by the component: placed stored ones and those marked since.
  const drawn = useRef(new Set<string>());
  const latest = useRef({ article, controller, paper, highlightBar });
  latest.current = { article, controller, paper, highlightBar };
  const scrollToCard = useRef<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const positionOf = (range: Range | undefined): ToolbarPosition | null => {
    const host = latest.current.paper;
    if (!host) return null;
    const box = host.getBoundingClientRect();
    return toolbarPosition(rangeBox(range), { top: box.top, left: box.left, width: box.width });
  };
  const stored = (id: string): ReadingAnnotation | undefined => latest.current.article.annotations.find((a) => a.id === id);
  const resetCopy = () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = null;
    setCopy('idle');
  };

  // The component's events, read through a ref so that they always see this render's state.
  const events = useRef<AnnotatorEvents | null>(null);
  events.current = {
    createAnnotation: (highlight) => {
      // The component's own new highlight is only a proposal: the toolbar decides.
      adapterRef.current?.removeAnnotation(highlight.id);
      const selector = highlight.target.selector[0];
      if (!selector?.range || selector.quote.trim() === '') return;
      const position = positionOf(selector.range);
      if (!position) return;
      resetCopy();
      setHighlightBar(null);
      setSelectionBar({ quote: selector.quote, start: selector.start, end: selector.end, ...position });
    },
    updateAnnotation: (highlight) => {
      const selector = highlight.target.selector[0];
      if (!selector) return;
      const record = stored(highlight.id);
      if (record && record.quote === selector.quote && record.start === selector.start && record.end === selector.end) return;
      const { article: current, controller: library } = latest.current;
      void library.upsertAnnotation({
        id: highlight.id,
        article_id: current.id,
        quote: selector.quote,
        start: selector.start,
        end: selector.end,
        note: record?.note ?? '',
      });
    },
    deleteAnnotation: (highlight) => {
      drawn.current.delete(highlight.id);
      if (latest.current.highlightBar?.id === highlight.id) setHighlightBar(null);
    },
    selectionChanged: (highlights) => {
      const first = highlights[0]?.id ?? null;
      setSelectedId(first);
      if (!first) setHighlightBar(null);
    },
    clickAnnotation: (highlight) => {
      const selector = highlight.target.selector[0];
      const position = positionOf(selector?.range);
      if (!selector || !position) return;
      resetCopy();
      setHighlightBar({ id: highlight.id, quote: selector.quote, ...position });
    },
  };

  // The component lives as long as one insertion of the body; stored highlights are placed once per
  // insertion, before the first paint of the body, so that they appear with the text.
  useLayoutEffect(() => {
    if (!body) return;
    const adapter = createAnnotator(body, ANNOTATOR_SETTINGS);
    const text = body.textContent ?? '';
    const placed: DrawnHighlight[] = [];
    for (const record of latest.current.article.annotations) {
      const span = reanchorHighlight(record, text);
      if (span) placed.push(drawnHighlight(record.id, { quote: record.quote, ...span }, record.note));
    }
    adapter.setAnnotations(placed);
    drawn.current = new Set(placed.map((p) => p.id));
    adapterRef.current = adapter;
    const handlers: AnnotatorEvents = {
      createAnnotation: (h) => events.current?.createAnnotation(h),
      updateAnnotation: (h, previous) => events.current?.updateAnnotation(h, previous),
      deleteAnnotation: (h) => events.current?.deleteAnnotation(h),
      selectionChanged: (list) => events.current?.selectionChanged(list),
      clickAnnotation: (h, e) => events.current?.clickAnnotation(h, e),
    };
    for (const name of Object.keys(handlers) as (keyof AnnotatorEvents)[]) adapter.on(name, handlers[name] as never);
    return () => {
      for (const name of Object.keys(handlers) as (keyof AnnotatorEvents)[]) adapter.off(name, handlers[name] as never);
      adapter.destroy();
      if (adapterRef.current === adapter) adapterRef.current = null;
      drawn.current = new Set();
    };
  }, [body, bodyVersion, createAnnotator]);

  // Drawn highlights carry the stored notes.
  useLayoutEffect(() => {
    const adapter = adapterRef.current;
    if (!adapter) return;
    for (const record of annotations) {
      if (!drawn.current.has(record.id)) continue;
      const current = adapter.getAnnotationById(record.id);
      if (!current) continue;
      if ((current.bodies[0]?.value ?? '') !== record.note) adapter.updateAnnotation({ ...current, bodies: noteBodies(record.id, record.note) });
    }
  }, [annotations]);

  useEffect(() => () => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
  }, []);

  // The card being edited comes into view once it is rendered (a new highlight's only after it is stored).
  useLayoutEffect(() => {
    const id = scrollToCard.current;
    if (!id) return;
    const card = [...document.querySelectorAll<HTMLElement>('.reader-note')].find((el) => el.dataset.annotation === id);
    if (!card) return;
    scrollToCard.current = null;
    if (typeof card.scrollIntoView === 'function') card.scrollIntoView({ block: 'nearest' });
  });

  useEffect(() => {
    if (!narrow || !sheetOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (event.target instanceof HTMLTextAreaElement) return;
      setSheetOpen(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [narrow, sheetOpen]);

  const openEditor = useCallback((id: string) => {
    setHighlightBar(null);
    setEditingId(id);
    setSelectedId(id);
    scrollToCard.current = id;
  }, []);

  const mark = (withNote: boolean) => {
    const bar = selectionBar;
    const adapter = adapterRef.current;
    if (!bar || !adapter) return;
    const id = newAnnotationId();
    const { quote, start, end, top, left } = bar;
    void controller.upsertAnnotation({ id, article_id: article.id, quote, start, end, note: '' });
    adapter.addAnnotation(drawnHighlight(id, { quote, start, end }, ''));
    drawn.current.add(id);
    adapter.setSelected(id);
    setSelectedId(id);
    setSelectionBar(null);
    resetCopy();
    setHighlightBar({ id, quote, top, left });
    if (withNote) openEditor(id);
  };

  const copyQuote = async (quote: string) => {
    const result = await copyText(quote);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    setCopy(result.ok ? 'copied' : 'failed');
    copyTimer.current = setTimeout(() => {
      copyTimer.current = null;
      setCopy('idle');
    }, COPY_FEEDBACK_MS);
  };

  const remove = (id: string) => {
    if (drawn.current.has(id)) {
      drawn.current.delete(id);
      adapterRef.current?.removeAnnotation(id);
    }
    void controller.deleteAnnotation(article.id, id);
    if (highlightBar?.id === id) setHighlightBar(null);
    setEditingId((current) => (current === id ? null : current));
  };

  const locate = (id: string) => {
    const adapter = adapterRef.current;
    if (adapter && drawn.current.has(id)) {
      adapter.setSelected(id);
      if (!(narrow && sheetOpen)) adapter.scrollIntoView(id, scroller);
    }
    setSelectedId(id);
    setHighlightBar(null);
  };

  const saveNote = async (id: string, text: string) => {
    const record = stored(id);
    if (record) {
      setSavingId(id);
      try {
        await controller.upsertAnnotation({ id, article_id: record.article_id, quote: record.quote, start: record.start, end: record.end, note: text.trim() });
      } finally {
        setSavingId((current) => (current === id ? null : current));
      }
    }
    setEditingId((current) => (current === id ? null : current));
  };

  // The cards call the latest handlers through one lasting object.
  const cardHandlers = useRef({ locate, openEditor, remove, saveNote });
  useLayoutEffect(() => {
    cardHandlers.current = { locate, openEditor, remove, saveNote };
  });
  const noteActions = useMemo<ReaderNoteActions>(
    () => ({
      locate: (id) => cardHandlers.current.locate(id),
      edit: (id) => cardHandlers.current.openEditor(id),
      remove: (id) => cardHandlers.current.remove(id),
      cancel: () => setEditingId(null),
      save: (id, text) => void cardHandlers.current.saveNote(id, text),
    }),
    [],
  );

  const counts = highlightCounts(annotations);
  const copyLabel = copy === 'copied' ? '已复制' : copy === 'failed' ? '复制失败' : '复制';
  // Toolbar buttons keep the text selection and the focus where they are.
  const keepSelection = (event: { preventDefault: () => void }) => event.preventDefault();

  let toolbar: ReactNode = null;
  if (selectionBar) {
    toolbar = (
      <div className="reader-hl-toolbar" role="toolbar" aria-label="标记操作" style={toolbarStyle(selectionBar)} onMouseDown={keepSelection}>
        <button type="button" onClick={() => mark(false)}>
          <Icon name="highlighter" />
          标记
        </button>
        <button type="button" onClick={() => mark(true)}>
          <Icon name="capture" />
          标记并写笔记
        </button>
        <button type="button" onClick={() => void copyQuote(selectionBar.quote)}>
          <Icon name="copy" />
          {copyLabel}
        </button>
      </div>
    );
  } else if (highlightBar) {
    const id = highlightBar.id;
    toolbar = (
      <div className="reader-hl-toolbar" role="toolbar" data-annotation={id} style={toolbarStyle(highlightBar)} onMouseDown={keepSelection}>
        <button type="button" onClick={() => openEditor(id)}>
          <Icon name="capture" />
          写笔记
        </button>
        <button type="button" onClick={() => void copyQuote(highlightBar.quote)}>
          <Icon name="copy" />
          {copyLabel}
        </button>
        <button type="button" className="reader-hl-toolbar__danger" onClick={() => remove(id)}>
          <Icon name="trash" />
          取消标记
        </button>
      </div>
    );
  }

  const panel = (
    <aside className={`reader-highlights${narrow ? ' is-sheet' : ''}`} aria-label="标记与笔记">
      <header className="reader-highlights__head">
        <h2>标记与笔记</h2>
        <span className="reader-highlights__counts">{countsLabel(counts)}</span>
        {narrow && (
          <button type="button" className="icon-action" aria-label="收起标记与笔记" onClick={() => setSheetOpen(false)}>
            <Icon name="close" />
          </button>
        )}
      </header>
      {annotations.length === 0 ? (
        <p className="reader-highlights__empty">选中正文任意段落即可添加标记，再为标记写笔记。</p>
      ) : (
        <ul className="reader-highlights__list">
          {annotations.map((annotation) => (
            <ReaderNote
              key={annotation.id}
              annotation={annotation}
              selected={selectedId === annotation.id}
              editing={editingId === annotation.id}
              saving={savingId === annotation.id}
              actions={noteActions}
            />
          ))}
        </ul>
      )}
      <p className="reader-highlights__hint">
        <Icon name="highlighter" />
        选中正文任意段落即可添加标记
      </p>
    </aside>
  );

  return (
    <>
      {narrow ? (
        <>
          <button
            type="button"
            className="reader-highlights__toggle"
            aria-label={`标记与笔记，${countsLabel(counts)}`}
            aria-expanded={sheetOpen}
            onClick={() => setSheetOpen((open) => !open)}
          >
            <Icon name="highlighter" />
            <span>标记与笔记</span>
            <span className="reader-highlights__badge">{counts.highlights}</span>
          </button>
          {sheetOpen && (
            <>
              <div className="reader-highlights__scrim" data-testid="reader-highlights-scrim" onClick={() => setSheetOpen(false)} />
              {panel}
            </>
          )}
        </>
      ) : (
        panel
      )}
      {paper && toolbar ? createPortal(toolbar, paper) : null}
    </>
  );
}
