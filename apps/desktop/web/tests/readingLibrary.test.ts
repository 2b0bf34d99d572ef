import { afterEach, describe, expect, it, vi } from 'vitest';
import { createReadingLibraryController, type ReadingLibraryController } from '../src/reading/readingLibraryController';
import type { ReadingApi } from '../src/reading/readingApi';
import { blankArticle } from '../src/reading/demoLibrary';
import { ReadingError } from '../src/reading/readingApi';
import type { ReadingArticle, ReadingArticleDetail } from '../src/reading/types';
import type { SyncHandlers } from '../src/reading/sync/readingSync';
import { deferred, flush } from './support/deferred';
import { noteFirstStatus, resetFirstStatus } from '../src/bridge/startupGate';

const summary = (id: string, patch: Partial<ReadingArticle> = {}): ReadingArticle => ({
  ...blankArticle(id, `https://a.example/${id}`, id, 1),
  site_name: 'a.example',
  word_count: 10,
  reading_minutes: 1,
  ...patch,
});

const detail = (id: string, patch: Partial<ReadingArticleDetail> = {}): ReadingArticleDetail => ({
  ...summary(id),
  content_html: '<p>body</p>',
  markdown: null,
  image_dir: `/lib/images/${id}`,
  annotations: [],
  context: {
    saved_reason: '',
    focus_questions: '',
    revisit_condition: '',
    personal_notes: '',
    revisit_type: 'NONE',
    parse_status: 'ok',
    project_links: [],
    task_links: [],
  },
  ...patch,
});

type Scripted = { [K in keyof ReadingApi]: ReturnType<typeof vi.fn> };

function scriptedApi(list: ReadingArticle[] = []) {
  let parsed: ((e: unknown) => void) | null = null;
  const api = {
    list: vi.fn(async () => list),
    resumePending: vi.fn(async () => 0),
    onParsed: vi.fn(async (cb: (e: unknown) => void) => {
      parsed = cb;
      return () => (parsed = null);
    }),
    quickAdd: vi.fn(async (url: string) => summary(url.split('/').pop()!)),
    noteAppend: vi.fn(),
    get: vi.fn(),
    setProgress: vi.fn(),
  } as unknown as Scripted;
  return { api, emitParsed: (e: unknown) => parsed?.(e) };
}

let controller: ReadingLibraryController | null = null;
afterEach(() => {
  controller?.dispose();
  controller = null;
  vi.useRealTimers();
  resetFirstStatus();
});

function make(api: Scripted, sync?: (h: SyncHandlers) => () => void, delay?: number) {
  controller = createReadingLibraryController({
    api: api as unknown as ReadingApi,
    subscribeSync: sync ?? (() => () => {}),
    parseReloadDelayMs: delay,
  });
  return controller;
}

describe('readingLibraryController', () => {
  it('makes its first reload and resumes pending parses once the first status has its answer', async () => {
    const { api } = scriptedApi([summary('a')]);
    const status = deferred<unknown>();
    noteFirstStatus(status.promise);
    const c = make(api);
    await flush();
    expect(api.list).not.toHaveBeenCalled();
    expect(api.resumePending).not.toHaveBeenCalled();
    status.reject(new Error('no status'));
    await flush();
    expect(api.list).toHaveBeenCalledTimes(1);
    expect(api.resumePending).toHaveBeenCalledTimes(1);
    expect(c.getState().articles.map((x) => x.id)).toEqual(['a']);
  });

  it('keeps the later reload when answers arrive in reverse', async () => {
    const { api } = scriptedApi();
    const first = deferred<ReadingArticle[]>();
    const second = deferred<ReadingArticle[]>();
    const start = deferred<ReadingArticle[]>();
    api.list.mockReturnValueOnce(start.promise).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const c = make(api);
    // The start's reload goes out once the page's first status has settled.
    await flush();
    expect(api.list).toHaveBeenCalledTimes(1);
    const a = c.refresh();
    const b = c.refresh();
    second.resolve([summary('new')]);
    await b;
    first.resolve([summary('old')]);
    start.resolve([summary('start')]);
    await a;
    await flush();
    expect(c.getState().articles.map((x) => x.id)).toEqual(['new']);
    expect(c.getState().loading).toBe(false);
  });

  it('adds a batch one by one, the last first, collecting failures', async () => {
    const { api } = scriptedApi([summary('old')]);
    const c = make(api);
    await flush();
    api.quickAdd.mockImplementation(async (url: string) => {
      if (url.endsWith('/2')) throw new ReadingError('网页返回 HTTP 500');
      return summary(`item${url.slice(-1)}`);
    });
    await c.addBatch(['https://b.example/1', 'https://b.example/2', 'https://b.example/3']);
    const s = c.getState();
    expect(api.quickAdd.mock.calls.map((call) => call[0])).toEqual([
      'https://b.example/1',
      'https://b.example/2',
      'https://b.example/3',
    ]);
    expect(s.batch).toEqual({ running: false, total: 3, done: 3, ok: 2, failed: 1, current: null });
    expect(s.articles.map((a) => a.id)).toEqual(['item3', 'item1', 'old']);
    expect(s.batchErrors).toEqual([{ url: 'https://b.example/2', message: '网页返回 HTTP 500' }]);
  });

  it('lays a progress save over the open article without losing its body', async () => {
    const { api } = scriptedApi([summary('a')]);
    api.get.mockResolvedValue(detail('a', { content_html: '<p>kept</p>' }));
    api.setProgress.mockResolvedValue(summary('a', { progress_percent: 42, progress_anchor: 'idx:3' }));
    const c = make(api);
    await c.openArticle('a');
    await c.saveProgress('a', 42, 'idx:3');
    const open = c.getState().open!;
    expect(open.progress_percent).toBe(42);
    expect(open.content_html).toBe('<p>kept</p>');
    expect(c.getState().articles[0]!.progress_percent).toBe(42);
  });

  it('gathers 20 parse results in 100 ms into one reload, and resumes pending parses once', async () => {
    vi.useFakeTimers();
    const { api, emitParsed } = scriptedApi();
    make(api);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.list).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 20; i += 1) {
      emitParsed({ id: String(i), status: i % 2 ? 'ok' : 'failed', error: '' });
      await vi.advanceTimersByTimeAsync(5);
    }
    await vi.advanceTimersByTimeAsync(400);
    expect(api.list).toHaveBeenCalledTimes(2);
    expect(api.resumePending).toHaveBeenCalledTimes(1);
  });

  it('reloads after a sync that pulled items only', async () => {
    const { api } = scriptedApi();
    let handlers: SyncHandlers = {};
    make(api, (h) => {
      handlers = h;
      return () => {};
    });
    await flush();
    handlers.onSynced!({ pulled: 0, pushed: 2, skipped: false, cancelled: false, errors: [] });
    handlers.onSynced!({ pulled: 1, pushed: 0, skipped: false, cancelled: false, errors: [] });
    await flush();
    expect(api.list).toHaveBeenCalledTimes(2);
  });

  it('refuses an incomplete link and a blank note without calling the native side', async () => {
    const { api } = scriptedApi();
    const c = make(api);
    await expect(c.add('two words')).resolves.toBe(false);
    expect(c.getState().addError).toBe('请输入完整的 http/https 链接');
    await expect(c.noteAppend('   ')).resolves.toBe(false);
    expect(c.getState().addError).toBe('随记内容为空');
    expect(api.quickAdd).not.toHaveBeenCalled();
    expect(api.noteAppend).not.toHaveBeenCalled();
  });

  it('moves a link saved before to the top and counts the badge over kinds', async () => {
    const { api } = scriptedApi([summary('x'), summary('y'), summary('n', { kind: 'note' }), summary('r', { read_at: 5 })]);
    const c = make(api);
    await flush();
    api.quickAdd.mockResolvedValueOnce(summary('y'));
    await expect(c.add('a.example/y')).resolves.toBe(true);
    expect(api.quickAdd).toHaveBeenCalledWith('https://a.example/y');
    expect(c.getState().articles.map((a) => a.id)).toEqual(['y', 'x', 'n', 'r']);
    expect(c.getState().badge).toBe(3);
    c.setKindFilter('note');
    expect(c.getState().visible.map((a) => a.id)).toEqual(['n']);
    c.setFilter('read');
    expect(c.getState().visible).toEqual([]);
  });
});
