// The one way the reading screens reach the native reading service. Each
// call checks for the desktop host itself; elsewhere an in-memory
// demonstration library answers. Failures carry the native text unchanged.
import { desktopHost } from '../bridge/hostContract';
import { createDemoLibrary, type DemoLibrary } from './demoLibrary';
import type {
  AnnotationPayload,
  ArticleExport,
  ContextPayload,
  ExportAffixes,
  ParsedEvent,
  ReadingAnnotation,
  ReadingArticle,
  ReadingArticleDetail,
} from './types';

export class ReadingError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ReadingError';
  }
}

export function toReadingError(error: unknown): ReadingError {
  if (error instanceof ReadingError) return error;
  if (error instanceof Error) return new ReadingError(error.message);
  if (typeof error === 'string') return new ReadingError(error);
  return new ReadingError('阅读库返回了未知错误');
}

let demo: DemoLibrary | null = null;

function seedCount(): number | undefined {
  if (typeof window === 'undefined') return undefined;
  const raw = new URLSearchParams(window.location.search).get('articles');
  const n = raw === null ? NaN : Number(raw);
  return Number.isInteger(n) && n >= 0 ? n : undefined;
}

/** The demonstration library of this page, created on first use. */
export function demoLibrary(): DemoLibrary {
  demo ??= createDemoLibrary({ articles: seedCount() });
  return demo;
}

export function resetDemoLibraryForTests(): void {
  demo = null;
}

async function call<T>(command: string, args: Record<string, unknown> | undefined, offHost: (lib: DemoLibrary) => T): Promise<T> {
  const host = desktopHost();
  try {
    if (host) return (await host.invoke(command, args)) as T;
    return offHost(demoLibrary());
  } catch (error) {
    throw toReadingError(error);
  }
}

export const readingApi = {
  list: () => call<ReadingArticle[]>('reading_list', undefined, (l) => l.list()),
  get: (id: string) => call<ReadingArticleDetail>('reading_get', { id }, (l) => l.get(id)),
  add: (url: string) => call<ReadingArticleDetail>('reading_add', { url }, (l) => l.add(url)),
  // The demonstration parses at once: nothing would announce a later result.
  quickAdd: (url: string) =>
    call<ReadingArticle>('reading_quick_add', { url }, (l) => {
      const placeholder = l.quickAdd(url);
      l.finishParse(placeholder.id);
      return l.list().find((a) => a.id === placeholder.id) ?? placeholder;
    }),
  importBrowserPage: (url: string, html: string) =>
    call<ReadingArticleDetail>('reading_import_browser', { url, html }, (l) => l.importBrowserPage(url, html)),
  importFile: (path: string) =>
    call<ReadingArticleDetail>('reading_import_file', { path }, () => {
      throw '浏览器模式没有本地文件读取能力，请在桌面应用中使用';
    }),
  noteAppend: (markdown: string) => call<ReadingArticleDetail>('reading_note_append', { markdown }, (l) => l.noteAppend(markdown)),
  noteUpdate: (id: string, markdown: string) =>
    call<ReadingArticleDetail>('reading_note_update', { id, markdown }, (l) => l.noteUpdate(id, markdown)),
  retryParse: (id: string) =>
    call<ReadingArticle>('reading_retry_parse', { id }, (l) => {
      l.retryParse(id);
      l.finishParse(id);
      return l.list().find((a) => a.id === id)!;
    }),
  resumePending: () => call<number>('reading_resume_pending', undefined, () => 0),
  setProgress: (id: string, percent: number, anchor: string | null) =>
    call<ReadingArticle>('reading_progress', { id, percent, anchor }, (l) => l.setProgress(id, percent, anchor)),
  setRead: (id: string, read: boolean) => call<ReadingArticle>('reading_set_read', { id, read }, (l) => l.setRead(id, read)),
  updateContext: (id: string, context: ContextPayload) =>
    call<ReadingArticleDetail>('reading_update_context', { id, context }, (l) => l.updateContext(id, context)),
  refetch: (id: string) =>
    call<ReadingArticleDetail>('reading_refetch', { id }, (l) => {
      l.retryParse(id);
      l.finishParse(id);
      return l.get(id);
    }),
  linkProject: (id: string, projectRef: string, label: string) =>
    call<ReadingArticleDetail>('reading_link_project', { id, projectRef, label }, (l) => l.link(id, 'project', projectRef, label)),
  unlinkProject: (id: string, projectRef: string) =>
    call<ReadingArticleDetail>('reading_unlink_project', { id, projectRef }, (l) => l.unlink(id, 'project', projectRef)),
  linkTask: (id: string, taskRef: string, label: string) =>
    call<ReadingArticleDetail>('reading_link_task', { id, taskRef, label }, (l) => l.link(id, 'task', taskRef, label)),
  unlinkTask: (id: string, taskRef: string) =>
    call<ReadingArticleDetail>('reading_unlink_task', { id, taskRef }, (l) => l.unlink(id, 'task', taskRef)),
  exportReference: (id: string) => call<string>('reading_export_reference', { id }, (l) => l.exportReference(id)),
  remove: (id: string) => call<void>('reading_remove', { id }, (l) => l.remove(id)),
  exportArticle: (id: string, format: 'html' | 'markdown', dir: string, affixes: ExportAffixes) =>
    call<ArticleExport>('reading_export_article', { id, format, dir, prefix: affixes.prefix, suffix: affixes.suffix }, () => {
      throw '浏览器模式没有本地文件读取能力，请在桌面应用中使用';
    }),
  upsertAnnotation: (annotation: AnnotationPayload) =>
    call<ReadingAnnotation>('reading_annotation_upsert', { annotation }, (l) => l.upsertAnnotation(annotation)),
  deleteAnnotation: (_articleId: string, annotationId: string) =>
    call<void>('reading_annotation_delete', { id: annotationId }, (l) => l.deleteAnnotation(annotationId)),
  openSavedFile: async (path: string): Promise<void> => {
    const host = desktopHost();
    if (!host) throw new Error('浏览器版无法打开本机文件，请使用桌面端。');
    await call<void>('open_exported_file', { path }, () => undefined);
  },
  openSavedDir: async (path: string): Promise<void> => {
    const host = desktopHost();
    if (!host) throw new Error('浏览器版无法打开本机目录，请使用桌面端。');
    await call<void>('open_exported_dir', { path }, () => undefined);
  },
  /** Resolves to the function that ends the subscription; off the host nothing is ever delivered. */
  onParsed: async (callback: (event: ParsedEvent) => void): Promise<() => void> => {
    const host = desktopHost();
    if (!host) return () => {};
    return host.listen('reading://parsed', (payload) => callback(payload as ParsedEvent));
  },
};

export type ReadingApi = typeof readingApi;
