// The reading library as the main window sees it: one instance for the
// window's life, shared by the Inbox and the reader.
import { useEffect, useSyncExternalStore } from 'react';
import { filterByStatus, normalizeArticleUrl, toSummary, unreadBadgeCount } from './helpers';
import { readingApi, type ReadingApi } from './readingApi';
import { subscribeSync as subscribeSyncEvents, type SyncHandlers } from './sync/readingSync';
import type { AnnotationPayload, ReadingAnnotation, ReadingArticle, ReadingArticleDetail, ReadingKind, ReadingState } from './types';
import { afterFirstStatus } from '../bridge/startupGate';

export type StatusFilter = 'all' | ReadingState;
export type KindFilter = 'all' | ReadingKind;

export interface BatchState {
  running: boolean;
  total: number;
  done: number;
  ok: number;
  failed: number;
  current: string | null;
}

export interface BatchError {
  url: string;
  message: string;
}

export interface ReadingLibraryState {
  articles: ReadingArticle[];
  loading: boolean;
  error: string | null;
  filter: StatusFilter;
  kindFilter: KindFilter;
  adding: boolean;
  addError: string | null;
  batch: BatchState;
  batchErrors: BatchError[];
  busy: ReadonlySet<string>;
  open: ReadingArticleDetail | null;
  opening: string | null;
  visible: ReadingArticle[];
  badge: number;
}

export interface ReadingLibraryController {
  subscribe(listener: () => void): () => void;
  getState(): ReadingLibraryState;
  dispose(): void;
  refresh(): Promise<void>;
  setFilter(value: StatusFilter): void;
  setKindFilter(value: KindFilter): void;
  clearAddError(): void;
  add(text: string): Promise<boolean>;
  addBatch(urls: readonly string[]): Promise<void>;
  noteAppend(markdown: string): Promise<boolean>;
  noteUpdate(id: string, markdown: string): Promise<boolean>;
  importFile(path: string): Promise<boolean>;
  importBrowserPage(url: string, html: string): Promise<boolean>;
  getDetail(id: string): Promise<ReadingArticleDetail>;
  retryParse(id: string): Promise<void>;
  openArticle(id: string): Promise<void>;
  closeArticle(): void;
  applyDetail(record: ReadingArticle): void;
  saveProgress(id: string, percent: number, anchor: string | null): Promise<void>;
  setRead(id: string, read: boolean): Promise<void>;
  remove(id: string): Promise<void>;
  upsertAnnotation(annotation: AnnotationPayload): Promise<ReadingAnnotation | null>;
  deleteAnnotation(articleId: string, annotationId: string): Promise<void>;
}

export interface ReadingLibraryOptions {
  api?: ReadingApi;
  subscribeSync?: (handlers: SyncHandlers) => () => void;
  /** Parse results arriving within this time share one reload. */
  parseReloadDelayMs?: number;
}

const IDLE_BATCH: BatchState = { running: false, total: 0, done: 0, ok: 0, failed: 0, current: null };
export const PARSE_RELOAD_DELAY_MS = 300;

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

// The page's HTML was given, so nothing is fetched: the address checks' words
// about fetching are said of saving here.
const BROWSER_SAVE_WORDS: ReadonlyArray<[string, string]> = [['不能抓取本机或内网地址', '不能保存本机或内网地址的页面']];
export function browserSaveRefusal(text: string): string {
  for (const [from, to] of BROWSER_SAVE_WORDS) if (text.includes(from)) return text.replace(from, to);
  return text;
}

function byAnnotationOrder(a: ReadingAnnotation, b: ReadingAnnotation): number {
  return a.start - b.start || a.created_at - b.created_at;
}

export function createReadingLibraryController(options: ReadingLibraryOptions = {}): ReadingLibraryController {
  const api = options.api ?? readingApi;
  const delay = options.parseReloadDelayMs ?? PARSE_RELOAD_DELAY_MS;
  const listeners = new Set<() => void>();
  let generation = 0;
  let disposed = false;
  let parseTimer: ReturnType<typeof setTimeout> | null = null;
  let state: ReadingLibraryState = {
    articles: [],
    loading: true,
    error: null,
    filter: 'all',
    kindFilter: 'all',
    adding: false,
    addError: null,
    batch: IDLE_BATCH,
    batchErrors: [],
    busy: new Set(),
    open: null,
    opening: null,
    visible: [],
    badge: 0,
  };

  const set = (patch: Partial<ReadingLibraryState>) => {
    if (disposed) return;
    const next = { ...state, ...patch };
    if (patch.articles || patch.filter || patch.kindFilter) {
      const byKind = next.kindFilter === 'all' ? next.articles : next.articles.filter((a) => a.kind === next.kindFilter);
      next.visible = filterByStatus(byKind, next.filter);
      next.badge = unreadBadgeCount(next.articles);
    }
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const putOnTop = (records: ReadingArticle[]) => {
    const ids = new Set(records.map((r) => r.id));
    set({ articles: [...records, ...state.articles.filter((a) => !ids.has(a.id))] });
  };

  const refresh = async () => {
    const g = ++generation;
    try {
      const list = await api.list();
      if (g === generation) set({ articles: list, error: null });
    } catch (error) {
      if (g === generation) set({ error: message(error) });
    }
    if (g === generation && state.loading) set({ loading: false });
  };

  const adding = async (run: () => Promise<ReadingArticle>): Promise<boolean> => {
    set({ adding: true, addError: null });
    try {
      putOnTop([toSummary(await run())]);
      return true;
    } catch (error) {
      set({ addError: message(error) });
      return false;
    } finally {
      set({ adding: false });
    }
  };

  const withBusy = async <T>(id: string, run: () => Promise<T>): Promise<T | undefined> => {
    set({ busy: new Set([...state.busy, id]) });
    try {
      return await run();
    } catch (error) {
      set({ error: message(error) });
      return undefined;
    } finally {
      const busy = new Set(state.busy);
      busy.delete(id);
      set({ busy });
    }
  };

  const applyDetail = (record: ReadingArticle) => {
    const summary = toSummary(record);
    const patch: Partial<ReadingLibraryState> = { articles: state.articles.map((a) => (a.id === record.id ? summary : a)) };
    if (state.open && state.open.id === record.id) patch.open = { ...state.open, ...record };
    set(patch);
  };

  const setAnnotations = (articleId: string, annotations: ReadingAnnotation[]) => {
    if (!state.open || state.open.id !== articleId) return;
    const sorted = [...annotations].sort(byAnnotationOrder);
    set({
      open: { ...state.open, annotations: sorted, annotation_count: sorted.length },
      articles: state.articles.map((a) => (a.id === articleId ? { ...a, annotation_count: sorted.length } : a)),
    });
  };

  // Background parses end one by one; a burst of results shares one reload.
  const onParsed = () => {
    if (parseTimer !== null || disposed) return;
    parseTimer = setTimeout(() => {
      parseTimer = null;
      void refresh();
    }, delay);
  };
  let stopParsed: (() => void) | null = null;
  void api.onParsed(onParsed).then((stop) => {
    if (disposed) stop();
    else stopParsed = stop;
  });
  const stopSync = (options.subscribeSync ?? subscribeSyncEvents)({
    onSynced: (report) => {
      if (report.pulled > 0) void refresh();
    },
  });
  // After the page's first status answer, which these reads would hold back.
  void afterFirstStatus().then(() => {
    if (disposed) return;
    void refresh();
    void api.resumePending().catch(() => undefined);
  });

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getState: () => state,
    dispose() {
      disposed = true;
      if (parseTimer !== null) clearTimeout(parseTimer);
      stopParsed?.();
      stopSync();
      listeners.clear();
    },
    refresh,
    setFilter: (filter) => set({ filter }),
    setKindFilter: (kindFilter) => set({ kindFilter }),
    clearAddError: () => set({ addError: null }),
    add: async (text) => {
      const url = normalizeArticleUrl(text);
      if (url === null) {
        set({ addError: '请输入完整的 http/https 链接' });
        return false;
      }
      return adding(() => api.quickAdd(url));
    },
    addBatch: async (urls) => {
      if (urls.length === 0) return;
      set({ batchErrors: [], batch: { running: true, total: urls.length, done: 0, ok: 0, failed: 0, current: urls[0]! } });
      const added: ReadingArticle[] = [];
      const errors: BatchError[] = [];
      for (const [index, url] of urls.entries()) {
        set({ batch: { ...state.batch, done: index, ok: added.length, failed: errors.length, current: url } });
        try {
          added.push(await api.quickAdd(url));
        } catch (error) {
          errors.push({ url, message: message(error) });
        }
      }
      putOnTop(added.reverse());
      set({
        batchErrors: errors,
        batch: { running: false, total: urls.length, done: urls.length, ok: added.length, failed: errors.length, current: null },
      });
    },
    noteAppend: async (markdown) => {
      if (markdown.trim() === '') {
        set({ addError: '随记内容为空' });
        return false;
      }
      return adding(() => api.noteAppend(markdown));
    },
    noteUpdate: async (id, markdown) => {
      const detail = await withBusy(id, () => api.noteUpdate(id, markdown));
      if (!detail) return false;
      const summary = toSummary(detail);
      set({ articles: state.articles.map((a) => (a.id === id ? summary : a)) });
      return true;
    },
    importFile: (path) => adding(() => api.importFile(path)),
    importBrowserPage: (url, html) => adding(() => api.importBrowserPage(url, html).catch((error: unknown) => {
      throw new Error(browserSaveRefusal(message(error)));
    })),
    getDetail: (id) => api.get(id),
    retryParse: async (id) => {
      const summary = await withBusy(id, () => api.retryParse(id));
      if (summary) applyDetail(summary);
    },
    openArticle: async (id) => {
      set({ opening: id });
      try {
        const detail = await api.get(id);
        set({ open: detail, error: null });
      } catch (error) {
        set({ error: message(error) });
      } finally {
        set({ opening: null });
      }
    },
    closeArticle: () => {
      set({ open: null });
      void refresh();
    },
    applyDetail,
    saveProgress: async (id, percent, anchor) => {
      try {
        applyDetail(await api.setProgress(id, percent, anchor));
      } catch (error) {
        set({ error: message(error) });
      }
    },
    setRead: async (id, read) => {
      const summary = await withBusy(id, () => api.setRead(id, read));
      if (summary) applyDetail(summary);
    },
    remove: async (id) => {
      const done = await withBusy(id, async () => {
        await api.remove(id);
        return true;
      });
      if (!done) return;
      set({ articles: state.articles.filter((a) => a.id !== id), ...(state.open?.id === id ? { open: null } : {}) });
    },
    upsertAnnotation: async (annotation) => {
      try {
        const stored = await api.upsertAnnotation(annotation);
        if (state.open?.id === annotation.article_id) {
          setAnnotations(annotation.article_id, [...state.open.annotations.filter((a) => a.id !== stored.id), stored]);
        }
        return stored;
      } catch (error) {
        set({ error: message(error) });
        return null;
      }
    },
    deleteAnnotation: async (articleId, annotationId) => {
      try {
        await api.deleteAnnotation(articleId, annotationId);
        if (state.open?.id === articleId) setAnnotations(articleId, state.open.annotations.filter((a) => a.id !== annotationId));
      } catch (error) {
        set({ error: message(error) });
      }
    },
  };
}

/** The state of a controller, re-rendered on every change. */
export function useReadingLibrary(controller: ReadingLibraryController): ReadingLibraryState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}

/** Ends the controller with the component that made it. */
export function useDisposeOnUnmount(controller: ReadingLibraryController): void {
  useEffect(() => () => controller.dispose(), [controller]);
}
