import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createReadingLibraryController, type ReadingLibraryController } from '../src/reading/readingLibraryController';
import { blankArticle } from '../src/reading/demoLibrary';
import type { AnnotationPayload, ReadingAnnotation, ReadingArticleDetail } from '../src/reading/types';
import { createFakeAnnotatorFactory, type FakeAnnotator } from './support/fakeAnnotator';
import { HighlightsHost } from './support/highlightsHost';
import { deferred, flush, type Deferred } from './support/deferred';

const BODY = '<p>开头😀一段话，<b>目标短语</b>在这里。</p><p>空白：   。第二个目标短语。</p><p>结尾句子。</p>';

function textOf(html: string): string {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div.textContent ?? '';
}
const TEXT = textOf(BODY);

const record = (id: string, quote: string, start: number, note = '', patch: Partial<ReadingAnnotation> = {}): ReadingAnnotation => ({
  id,
  article_id: 'a1',
  quote,
  start,
  end: start + quote.length,
  note,
  created_at: 1,
  updated_at: Date.now() - 60_000,
  ...patch,
});

function detail(annotations: ReadingAnnotation[] = [], html = BODY): ReadingArticleDetail {
  return {
    ...blankArticle('a1', 'https://a.example/1', '文章', 1),
    content_html: html,
    markdown: null,
    image_dir: '/lib/images/a1',
    annotations,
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
  };
}

interface Setup {
  controller: ReadingLibraryController;
  fake: () => FakeAnnotator;
  upserts: AnnotationPayload[];
  deletes: string[];
  /** When set, the next upsert waits for this. */
  hold: { next: Deferred<void> | null; fail: string | null };
}

let current: ReadingLibraryController | null = null;
afterEach(() => {
  cleanup();
  current?.dispose();
  current = null;
});

async function setup(annotations: ReadingAnnotation[] = [], options: { narrow?: boolean; html?: string } = {}): Promise<Setup> {
  const upserts: AnnotationPayload[] = [];
  const deletes: string[] = [];
  const hold: Setup['hold'] = { next: null, fail: null };
  let now = 1000;
  const api = {
    list: vi.fn(async () => []),
    resumePending: vi.fn(async () => 0),
    onParsed: vi.fn(async () => () => undefined),
    get: vi.fn(async () => detail(annotations, options.html)),
    upsertAnnotation: vi.fn(async (payload: AnnotationPayload) => {
      upserts.push(payload);
      const wait = hold.next;
      hold.next = null;
      if (wait) await wait.promise;
      if (hold.fail) throw new Error(hold.fail);
      now += 1;
      return { ...payload, created_at: now, updated_at: now };
    }),
    deleteAnnotation: vi.fn(async (_articleId: string, id: string) => {
      deletes.push(id);
    }),
  };
  const controller = createReadingLibraryController({ api: api as never, subscribeSync: () => () => undefined });
  current = controller;
  const factory = createFakeAnnotatorFactory();
  await act(async () => {
    await controller.openArticle('a1');
  });
  render(<HighlightsHost controller={controller} narrow={options.narrow} createAnnotator={factory.create} />);
  await waitFor(() => expect(factory.instances.length).toBeGreaterThan(0));
  return { controller, fake: factory.last, upserts, deletes, hold };
}

const at = (quote: string, from = 0) => {
  const start = TEXT.indexOf(quote, from);
  if (start < 0) throw new Error(quote);
  return [start, start + quote.length] as const;
};

async function selectText(s: Setup, quote: string, from = 0) {
  const [start, end] = at(quote, from);
  await act(async () => {
    s.fake().select(start, end);
    await flush();
  });
}

const selectionToolbar = () => screen.queryByRole('toolbar', { name: '标记操作' });
const highlightToolbar = () => document.querySelector<HTMLElement>('.reader-hl-toolbar[data-annotation]');
const cards = () => [...document.querySelectorAll<HTMLElement>('.reader-note')];
const panel = () => screen.getByRole('complementary', { name: '标记与笔记' });

describe('ReaderHighlights over the fake component', () => {
  it('places stored highlights once: kept, moved to the first occurrence, or listed undrawn', async () => {
    const [second] = at('目标短语', TEXT.indexOf('第二个'));
    const s = await setup([
      record('annotation-kept', '目标短语', second),
      record('annotation-moved', '结尾', 3),
      record('annotation-gone', '早已删去的句子', 0, '旧笔记'),
    ]);
    const placed = s.fake().calls.find((c) => c[0] === 'setAnnotations')![1] as { id: string; target: { selector: unknown[] } }[];
    expect(placed.map((p) => [p.id, p.target.selector[0]])).toEqual([
      ['annotation-kept', { quote: '目标短语', start: second, end: second + 4 }],
      ['annotation-moved', { quote: '结尾', start: at('结尾')[0], end: at('结尾')[1] }],
    ]);
    expect(within(panel()).getByText('3 条标记 · 1 条笔记')).toBeTruthy();
    expect(cards()).toHaveLength(3);
    // Placing writes nothing back.
    expect(s.upserts).toEqual([]);
  });

  it('drops the provisional highlight at once, never deletes it, and ignores blank selections', async () => {
    const s = await setup();
    await selectText(s, '   ');
    expect(selectionToolbar()).toBeNull();
    await act(async () => {
      s.fake().select(...at('目标短语'), { withoutRange: true });
      await flush();
    });
    expect(selectionToolbar()).toBeNull();

    await selectText(s, '目标短语');
    expect(selectionToolbar()).not.toBeNull();
    const removed = s.fake().calls.filter((c) => c[0] === 'removeAnnotation').map((c) => c[1]);
    expect(removed).toEqual(['provisional-1', 'provisional-2', 'provisional-3']);
    expect(s.fake().held.size).toBe(0);
    await act(flush);
    expect(s.deletes).toEqual([]);
    // A blank selection leaves the open toolbar as it is.
    await selectText(s, '   ');
    expect(selectionToolbar()).not.toBeNull();
  });

  it('"标记" starts one upsert without waiting, then draws, selects and shows the highlight toolbar', async () => {
    const s = await setup();
    vi.spyOn(Date, 'now').mockReturnValue(1_765_000_000_000);
    await selectText(s, '目标短语');
    const pending = deferred<void>();
    s.hold.next = pending;
    fireEvent.click(within(selectionToolbar()!).getByRole('button', { name: '标记' }));
    const id = 'annotation-' + (1_765_000_000_000).toString(36);
    const [start, end] = at('目标短语');
    expect(s.upserts).toEqual([{ id, article_id: 'a1', quote: '目标短语', start, end, note: '' }]);
    expect(s.fake().held.get(id)?.bodies).toEqual([]);
    expect(s.fake().calls.filter((c) => c[0] === 'setSelected')).toEqual([['setSelected', id]]);
    expect(selectionToolbar()).toBeNull();
    expect(highlightToolbar()?.dataset.annotation).toBe(id);
    // Not listed until stored.
    expect(cards()).toHaveLength(0);
    await act(async () => {
      pending.resolve();
      await flush();
    });
    expect(cards().map((c) => c.dataset.annotation)).toEqual([id]);
    expect(within(panel()).getByText('1 条标记 · 0 条笔记')).toBeTruthy();
    expect(s.upserts).toHaveLength(1);
  });

  it('"标记并写笔记" opens the editor, shown on the card once it is listed; spaces store ""', async () => {
    const s = await setup();
    await selectText(s, '结尾句子');
    const pending = deferred<void>();
    s.hold.next = pending;
    fireEvent.click(within(selectionToolbar()!).getByRole('button', { name: '标记并写笔记' }));
    expect(highlightToolbar()).toBeNull();
    expect(cards()).toHaveLength(0);
    await act(async () => {
      pending.resolve();
      await flush();
    });
    const [card] = cards();
    expect(card!.classList.contains('is-editing')).toBe(true);
    const area = within(card!).getByRole('textbox', { name: '笔记内容' }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(area);
    expect(area.placeholder).toBe('写下你的想法…');

    fireEvent.change(area, { target: { value: '   \n ' } });
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(s.upserts).toHaveLength(2));
    expect(s.upserts[1]!.note).toBe('');
    await waitFor(() => expect(within(cards()[0]!).getByRole('button', { name: '添加笔记' })).toBeTruthy());
    expect(cards()[0]!.classList.contains('is-editing')).toBe(false);
  });

  it('saves a trimmed note with the stored position, shows "保存中…", and ends editing after a failure too', async () => {
    const [start, end] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start, '')]);
    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '添加笔记' }));
    const area = screen.getByRole('textbox', { name: '笔记内容' });
    fireEvent.change(area, { target: { value: '  想法  ' } });
    const pending = deferred<void>();
    s.hold.next = pending;
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(screen.getByRole('button', { name: '保存中…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '取消' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '删除标记' })).toHaveProperty('disabled', true);
    await act(async () => {
      pending.resolve();
      await flush();
    });
    expect(s.upserts).toEqual([{ id: 'annotation-1', article_id: 'a1', quote: '结尾', start, end, note: '想法' }]);
    expect(within(cards()[0]!).getByText('想法')).toBeTruthy();

    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '编辑' }));
    s.hold.fail = '写入失败';
    fireEvent.submit(screen.getByRole('textbox', { name: '笔记内容' }).closest('form')!);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('写入失败'));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: '笔记内容' })).toBeNull());
  });

  it('Escape cancels the editor without saving', async () => {
    const s = await setup([record('annotation-1', '结尾', 0, '旧的')]);
    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '编辑' }));
    const area = screen.getByRole('textbox', { name: '笔记内容' }) as HTMLTextAreaElement;
    expect(area.value).toBe('旧的');
    fireEvent.change(area, { target: { value: '新的' } });
    fireEvent.keyDown(area, { key: 'Escape' });
    expect(screen.queryByRole('textbox', { name: '笔记内容' })).toBeNull();
    expect(s.upserts).toEqual([]);
  });

  it('stores a reported change of position with the stored note, and ignores one that changes nothing', async () => {
    const [start, end] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start, '笔记')]);
    const held = s.fake().held.get('annotation-1')!;
    await act(async () => {
      s.fake().emit('updateAnnotation', held, held);
      await flush();
    });
    expect(s.upserts).toEqual([]);
    const moved = { ...held, target: { annotation: held.id, selector: [{ quote: '结尾句', start, end: end + 1 }] } };
    await act(async () => {
      s.fake().emit('updateAnnotation', moved, held);
      await flush();
    });
    expect(s.upserts).toEqual([{ id: 'annotation-1', article_id: 'a1', quote: '结尾句', start, end: end + 1, note: '笔记' }]);
  });

  it('a highlight placed by its quote is stored at its new place when its note changes', async () => {
    const [start, end] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start + 50, '')]);
    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '添加笔记' }));
    fireEvent.change(screen.getByRole('textbox', { name: '笔记内容' }), { target: { value: '记下' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(s.upserts).toHaveLength(2));
    expect(s.upserts[0]).toMatchObject({ start: start + 50, note: '记下' });
    expect(s.upserts[1]).toEqual({ id: 'annotation-1', article_id: 'a1', quote: '结尾', start, end, note: '记下' });
  });

  it('keeps the drawn bodies on the stored notes whenever the list changes', async () => {
    const [start] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start, '')]);
    expect(s.fake().calls.filter((c) => c[0] === 'updateAnnotation')).toEqual([]);
    await act(async () => {
      await s.controller.upsertAnnotation({ id: 'annotation-1', article_id: 'a1', quote: '结尾', start, end: start + 2, note: '外面改的' });
    });
    expect(s.fake().held.get('annotation-1')!.bodies.map((b) => b.value)).toEqual(['外面改的']);
    await act(async () => {
      await s.controller.upsertAnnotation({ id: 'annotation-1', article_id: 'a1', quote: '结尾', start, end: start + 2, note: '' });
    });
    expect(s.fake().held.get('annotation-1')!.bodies).toEqual([]);
    expect(s.fake().calls.filter((c) => c[0] === 'updateAnnotation')).toHaveLength(2);
  });

  it('deleting the toolbar\'s highlight closes the toolbar; an undrawn one goes from its card', async () => {
    const [start] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start), record('annotation-gone', '没有了', 0)]);
    await act(async () => {
      s.fake().click('annotation-1');
      await flush();
    });
    const bar = highlightToolbar()!;
    expect(bar.dataset.annotation).toBe('annotation-1');
    expect(within(bar).getAllByRole('button').map((b) => b.textContent)).toEqual(['写笔记', '复制', '取消标记']);
    expect(cards()[0]!.getAttribute('aria-current')).toBe('true');
    fireEvent.click(within(bar).getByRole('button', { name: '取消标记' }));
    expect(highlightToolbar()).toBeNull();
    expect(s.fake().held.has('annotation-1')).toBe(false);
    await waitFor(() => expect(cards().map((c) => c.dataset.annotation)).toEqual(['annotation-gone']));

    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(cards()).toHaveLength(0));
    expect(s.deletes).toEqual(['annotation-1', 'annotation-gone']);
    expect(screen.getByText('选中正文任意段落即可添加标记，再为标记写笔记。')).toBeTruthy();
  });

  it('a failing upsert leaves the highlight drawn but unlisted, and the library error shows', async () => {
    const s = await setup();
    await selectText(s, '目标短语');
    s.hold.fail = '标记范围为空';
    fireEvent.click(within(selectionToolbar()!).getByRole('button', { name: '标记' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('标记范围为空'));
    expect([...s.fake().held.keys()]).toEqual([expect.stringMatching(/^annotation-/)]);
    expect(cards()).toHaveLength(0);
    expect(within(panel()).getByText('0 条标记 · 0 条笔记')).toBeTruthy();
  });

  it('a selection clears the highlight toolbar when nothing stays selected', async () => {
    const [start] = at('结尾');
    const s = await setup([record('annotation-1', '结尾', start)]);
    await act(async () => {
      s.fake().click('annotation-1');
      await flush();
    });
    expect(highlightToolbar()).not.toBeNull();
    await act(async () => {
      s.fake().emit('selectionChanged', []);
      await flush();
    });
    expect(highlightToolbar()).toBeNull();
    expect(cards()[0]!.classList.contains('is-selected')).toBe(false);
  });

  it('the quote button locates: selects and scrolls, but does not scroll while the narrow sheet is open', async () => {
    const [start] = at('结尾');
    const wide = await setup([record('annotation-1', '结尾', start)]);
    const quote = within(cards()[0]!).getByRole('button', { name: '结尾' });
    expect(quote.title).toBe('在正文中定位');
    fireEvent.click(quote);
    const pane = document.querySelector('.hl-host__pane');
    expect(wide.fake().calls.filter((c) => c[0] === 'setSelected' || c[0] === 'scrollIntoView')).toEqual([
      ['setSelected', 'annotation-1'],
      ['scrollIntoView', 'annotation-1', pane],
    ]);
    await waitFor(() => expect(cards()[0]!.classList.contains('is-selected')).toBe(true));
    cleanup();

    const narrow = await setup([record('annotation-1', '结尾', start)], { narrow: true });
    expect(screen.queryByRole('complementary', { name: '标记与笔记' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '标记与笔记，1 条标记 · 0 条笔记' }));
    fireEvent.click(within(cards()[0]!).getByRole('button', { name: '结尾' }));
    expect(narrow.fake().calls.filter((c) => c[0] === 'setSelected' || c[0] === 'scrollIntoView')).toEqual([['setSelected', 'annotation-1']]);
  });

  it('the narrow sheet: toggled by its button, closed by the scrim, the close button and Escape outside a text area', async () => {
    await setup([record('annotation-1', '结尾', 0, '有笔记')], { narrow: true });
    const toggle = screen.getByRole('button', { name: '标记与笔记，1 条标记 · 1 条笔记' });
    expect(toggle.textContent).toBe('标记与笔记1');
    fireEvent.click(toggle);
    expect(panel()).toBeTruthy();
    fireEvent.click(screen.getByTestId('reader-highlights-scrim'));
    expect(screen.queryByRole('complementary')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('button', { name: '收起标记与笔记' }));
    expect(screen.queryByRole('complementary')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(screen.queryByRole('complementary')).toBeNull();

    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole('button', { name: '编辑' }));
    const area = screen.getByRole('textbox', { name: '笔记内容' });
    fireEvent.keyDown(area, { key: 'Escape' });
    expect(panel()).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: '笔记内容' })).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('complementary')).toBeNull();
  });

  it('copies the quote through the clipboard: "已复制", or "复制失败", for 1,200 ms', async () => {
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (text: string) => {
          if (refuse) throw new Error('denied');
          writes.push(text);
        },
      },
    });
    const s = await setup();
    await selectText(s, '目标短语');
    vi.useFakeTimers();
    try {
      const button = () => within(selectionToolbar()!).getAllByRole('button')[2]!;
      await act(async () => {
        fireEvent.click(button());
      });
      expect(writes).toEqual(['目标短语']);
      expect(button().textContent).toBe('已复制');
      await act(async () => vi.advanceTimersByTime(1_150));
      expect(button().textContent).toBe('已复制');
      await act(async () => vi.advanceTimersByTime(100));
      expect(button().textContent).toBe('复制');

      refuse = true;
      await act(async () => {
        fireEvent.click(button());
      });
      // No desktop host in the test page either, so both ways fail.
      expect(button().textContent).toBe('复制失败');
      await act(async () => vi.advanceTimersByTime(1_250));
      expect(button().textContent).toBe('复制');
    } finally {
      vi.useRealTimers();
    }
  });

  it('positions the toolbar over the paper from the selection box', async () => {
    const s = await setup();
    const paper = document.querySelector<HTMLElement>('.hl-host__paper')!;
    paper.getBoundingClientRect = () => ({ top: 100, left: 50, width: 600 }) as DOMRect;
    const proto = Range.prototype as unknown as { getBoundingClientRect?: () => DOMRect };
    const had = proto.getBoundingClientRect;
    proto.getBoundingClientRect = () => ({ top: 260, left: 610, width: 80 }) as DOMRect;
    try {
      await selectText(s, '目标短语');
    } finally {
      if (had) proto.getBoundingClientRect = had;
      else delete proto.getBoundingClientRect;
    }
    const bar = selectionToolbar()!;
    expect(bar.parentElement).toBe(paper);
    expect([bar.style.top, bar.style.left]).toEqual(['160px', '592px']);
  });

  it('removes the component with the reader', async () => {
    const s = await setup();
    const first = s.fake();
    cleanup();
    expect(first.destroyed).toBe(true);
  });
});
