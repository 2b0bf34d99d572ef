import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import {
  initialGesture,
  pointerCancel,
  pointerDown,
  pointerMove,
  pointerUp,
  type GestureState,
} from '../src/reading/panels/lightboxGestures';
import { ImageLightbox } from '../src/reading/panels/ImageLightbox';
import { ReaderExportMenu } from '../src/reading/panels/ReaderExportMenu';
import { ReadingContextPanel, type ReadingContextPanelProps } from '../src/reading/panels/ReadingContextPanel';
import { blankArticle, emptyContext } from '../src/reading/demoLibrary';
import type { ReadingArticleDetail, ReadingContext } from '../src/reading/types';

afterEach(() => {
  cleanup();
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
});

type Step = ['down' | 'move' | 'up' | 'cancel', number, number, number, number?];

function play(steps: Step[], from: GestureState = initialGesture): GestureState {
  let s = from;
  for (const [kind, id, x, y, time = 0] of steps) {
    if (kind === 'down') s = pointerDown(s, id, { x, y });
    else if (kind === 'move') s = pointerMove(s, id, { x, y });
    else if (kind === 'up') s = pointerUp(s, id, { x, y }, time);
    else s = pointerCancel(s, id);
  }
  return s;
}

const tap = (x: number, y: number, time: number): Step[] => [
  ['down', 1, x, y],
  ['up', 1, x, y, time],
];

describe('lightbox gestures', () => {
  it.each<[string, Step[], number]>([
    ['two taps within 320 ms and 32 px zoom to 2', [...tap(100, 100, 1000), ...tap(110, 110, 1300)], 2],
    ['four taps return to 1', [...tap(100, 100, 1000), ...tap(100, 100, 1200), ...tap(100, 100, 2000), ...tap(105, 100, 2100)], 1],
    ['taps 320 ms apart do not zoom', [...tap(100, 100, 1000), ...tap(100, 100, 1320)], 1],
    ['taps 32 px apart do not zoom', [...tap(100, 100, 1000), ...tap(132, 100, 1100)], 1],
    ['three quick taps: the third starts a new pair', [...tap(0, 0, 1000), ...tap(0, 0, 1100), ...tap(0, 0, 1200)], 2],
    ['a pinch doubling the distance gives 2', [['down', 1, 0, 0], ['down', 2, 100, 0], ['move', 2, 200, 0]], 2],
    ['a pinch is kept at 6', [['down', 1, 0, 0], ['down', 2, 10, 0], ['move', 2, 1000, 0]], 6],
    ['a pinch is kept at 1', [['down', 1, 0, 0], ['down', 2, 100, 0], ['move', 2, 10, 0]], 1],
    ['a start distance of 0 counts as 1', [['down', 1, 50, 50], ['down', 2, 50, 50], ['move', 2, 53, 54]], 5],
  ])('%s', (_name, steps, scale) => {
    expect(play(steps).scale).toBe(scale);
  });

  it('a pinch ending at 1 leaves no pan, so a one-finger drag does not move the image', () => {
    const zoomed = play(tap(0, 0, 1000).concat(tap(0, 0, 1100)));
    expect(zoomed.scale).toBe(2);
    const pinched = play(
      [
        ['down', 1, 0, 0],
        ['down', 2, 100, 0],
        ['move', 2, 20, 0],
        ['up', 2, 20, 0, 5000],
        ['move', 1, 80, 90],
      ],
      zoomed,
    );
    expect(pinched.scale).toBe(1);
    expect(pinched.pan).toBeNull();
    expect(pinched.offset).toEqual({ x: 0, y: 0 });
  });

  it('above scale 1 one finger pans by its movement; a cancelled pointer is forgotten', () => {
    const zoomed = play(tap(0, 0, 1000).concat(tap(0, 0, 1100)));
    const panned = play([['down', 1, 10, 10], ['move', 1, 40, 30]], zoomed);
    expect(panned.offset).toEqual({ x: 30, y: 20 });
    const cancelled = play([['cancel', 1, 0, 0], ['move', 1, 90, 90]], panned);
    expect(cancelled.pointers).toEqual([]);
    expect(cancelled.offset).toEqual({ x: 30, y: 20 });
  });
});

describe('the image preview', () => {
  it('a click on the backdrop closes it, one on the image does not; a double tap offers "1:1"', () => {
    const onClose = vi.fn();
    render(<ImageLightbox src="data:image/png;base64,AAAA" outsideClose onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: '图片预览' });
    const image = dialog.querySelector('img')!;
    fireEvent.click(image);
    expect(onClose).not.toHaveBeenCalled();
    for (let tap = 0; tap < 2; tap += 1) {
      fireEvent.pointerDown(image, { pointerId: 1, clientX: 10, clientY: 10 });
      fireEvent(image, Object.assign(new MouseEvent('pointerup', { bubbles: true, clientX: 10, clientY: 10 }), { pointerId: 1 }));
    }
    fireEvent.click(screen.getByRole('button', { name: '恢复原始大小' }));
    expect(image.getAttribute('data-scale')).toBe('1');
    fireEvent.click(dialog);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the save-as menu', () => {
  it.each([
    [1280, 900, 1275, 895],
    [400, 300, 399, 299],
  ])('opened at the bottom-right corner of %ix%i keeps 8 px from the edges', (width, height, x, y) => {
    Object.assign(window, { innerWidth: width, innerHeight: height });
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 180, height: 76 } as DOMRect);
    render(<ReaderExportMenu x={x} y={y} onChoose={() => {}} onClose={() => {}} />);
    const menu = screen.getByRole('menu', { name: '另存文章' });
    expect(menu.style.left).toBe(`${width - 180 - 8}px`);
    expect(menu.style.top).toBe(`${height - 76 - 8}px`);
    rect.mockRestore();
  });

  it('focuses the first item, wraps with the arrows, and hands over the format after closing', () => {
    const order: string[] = [];
    render(<ReaderExportMenu x={10} y={10} onChoose={(f) => order.push(`choose ${f}`)} onClose={() => order.push('close')} />);
    const [html, markdown] = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(html);
    fireEvent.keyDown(html!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(markdown);
    fireEvent.keyDown(markdown!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(html);
    fireEvent.click(markdown!);
    expect(order).toEqual(['close', 'choose markdown']);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getAllByRole('menuitem')[0]!, { key: 'Escape' })],
    ['a press outside', () => fireEvent.pointerDown(document.body)],
    ['a resize', () => fireEvent(window, new Event('resize'))],
  ])('%s closes it', (_name, act) => {
    const onClose = vi.fn();
    render(<ReaderExportMenu x={10} y={10} onChoose={() => {}} onClose={onClose} />);
    act();
    expect(onClose).toHaveBeenCalled();
  });
});

const context = (patch: Partial<ReadingContext> = {}): ReadingContext => ({ ...emptyContext(), revisit_type: 'WEEKLY', ...patch });

function detail(ctx: ReadingContext): ReadingArticleDetail {
  return {
    ...blankArticle('a1', 'https://a.example/a1', '文章', 1),
    content_html: '<p>x</p>',
    markdown: null,
    image_dir: '/i',
    annotations: [],
    context: ctx,
  };
}

function panel(ctx: ReadingContext, api: Partial<NonNullable<ReadingContextPanelProps['api']>> = {}) {
  const onDetail = vi.fn();
  const full = {
    updateContext: vi.fn(async (_id: string, c: Partial<ReadingContext>) => detail({ ...ctx, ...c })),
    refetch: vi.fn(async () => detail(ctx)),
    linkProject: vi.fn(async (_id: string, ref: string, label: string) =>
      detail({ ...ctx, project_links: [{ reference: ref, label, created_at: 1 }] }),
    ),
    unlinkProject: vi.fn(async () => detail(ctx)),
    linkTask: vi.fn(async () => detail(ctx)),
    unlinkTask: vi.fn(async () => detail(ctx)),
    exportReference: vi.fn(async () => '---\ntitle: 文章\n---\n'),
    ...api,
  };
  const view = render(<ReadingContextPanel article={detail(ctx)} onDetail={onDetail} api={full} />);
  return { api: full, onDetail, view };
}

describe('the reading context panel', () => {
  it('a failed parse opens it expanded with "解析失败 · URL 已保留"', () => {
    panel(context({ parse_status: 'failed' }));
    expect(screen.getByText('解析失败 · URL 已保留')).toBeTruthy();
    expect(screen.getByRole('button', { name: '阅读上下文' }).getAttribute('aria-expanded')).toBe('true');
  });

  it('an empty context starts collapsed; a saved reason shows as its preview', () => {
    panel(context({ revisit_condition: '下周' }));
    expect(screen.getByRole('button', { name: '阅读上下文' }).getAttribute('aria-expanded')).toBe('false');
    cleanup();
    panel(context({ saved_reason: '研究部署' }));
    fireEvent.click(screen.getByRole('button', { name: '阅读上下文' }));
    expect(screen.getByText('研究部署').className).toBe('reading-context__preview');
  });

  it('blur on an unchanged field sends nothing; a changed one sends all four with revisit_type kept', async () => {
    const { api, onDetail } = panel(context({ saved_reason: '原因', personal_notes: '笔记' }));
    const notes = screen.getByPlaceholderText('阅读后的理解与结论。');
    fireEvent.blur(notes);
    expect(api.updateContext).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText('以后阅读时重点回答什么问题？'), { target: { value: '问题' } });
    fireEvent.blur(screen.getByPlaceholderText('以后阅读时重点回答什么问题？'));
    await screen.findByText('上下文已保存');
    expect(api.updateContext).toHaveBeenCalledTimes(1);
    expect(api.updateContext).toHaveBeenCalledWith('a1', {
      saved_reason: '原因',
      focus_questions: '问题',
      revisit_condition: '',
      personal_notes: '笔记',
      revisit_type: 'WEEKLY',
    });
    expect(onDetail).toHaveBeenCalledTimes(1);
  });

  it('an empty revisit_type goes out as "NONE"; a failure keeps the draft and shows the message', async () => {
    const updateContext = vi.fn(async (_id: string, _c: unknown): Promise<ReadingArticleDetail> => {
      throw new Error('阅读库不可写');
    });
    panel(context({ saved_reason: 'r', revisit_type: '' }), { updateContext });
    const field = screen.getByPlaceholderText('满足什么条件时重新阅读？');
    fireEvent.change(field, { target: { value: '下周' } });
    fireEvent.blur(field);
    expect((await screen.findByRole('alert')).textContent).toBe('阅读库不可写');
    expect((updateContext.mock.calls[0]![1] as { revisit_type: string }).revisit_type).toBe('NONE');
    expect((field as HTMLTextAreaElement).value).toBe('下周');
  });

  it('"关联项目" sends the trimmed id with an empty label; a chip without label shows its reference', async () => {
    const { api, onDetail, view } = panel(context({ saved_reason: 'r' }));
    const input = screen.getByLabelText('输入项目或任务 ID 关联（例如注册项目 ID / 任务 ID）') as HTMLInputElement;
    const button = screen.getByRole('button', { name: '关联项目' });
    fireEvent.change(input, { target: { value: '   ' } });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: '  proj-7 ' } });
    fireEvent.click(button);
    await screen.findByText('关联已保存');
    expect(api.linkProject).toHaveBeenCalledWith('a1', 'proj-7', '');
    expect(input.value).toBe('');
    view.rerender(<ReadingContextPanel article={onDetail.mock.calls[0]![0]} onDetail={onDetail} api={api} />);
    const chips = screen.getByRole('group', { name: '关联项目' });
    expect(chips.textContent).toContain('proj-7');
    expect(screen.getByRole('button', { name: '移除关联 proj-7' })).toBeTruthy();
  });

  it('"导出引用" puts the note on the clipboard; refused, the alert line shows the failure', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
    panel(context({ saved_reason: 'r' }));
    fireEvent.click(screen.getByRole('button', { name: '导出引用' }));
    await screen.findByText('引用卡片已复制到剪贴板');
    expect(written).toEqual(['---\ntitle: 文章\n---\n']);
    cleanup();

    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) },
    });
    panel(context({ saved_reason: 'r' }));
    fireEvent.click(screen.getByRole('button', { name: '导出引用' }));
    expect((await screen.findByRole('alert')).textContent).toBe('复制失败');
    expect(screen.queryByText('引用卡片已复制到剪贴板')).toBeNull();
  });

  it('an article without a web address offers no "重新解析"', () => {
    for (const url of ['local-file://0123456789abcdef', 'note://n1']) {
      const article = { ...detail(context()), url };
      render(<ReadingContextPanel article={article} onDetail={vi.fn()} />);
      expect(screen.queryByRole('button', { name: '重新解析' })).toBeNull();
      cleanup();
    }
    panel(context());
    expect(screen.getByRole('button', { name: '重新解析' })).toBeTruthy();
  });

  it('the link and export buttons are disabled while an operation runs', async () => {
    let finish: (() => void) | null = null;
    panel(context({ saved_reason: 'r' }), {
      refetch: vi.fn(
        () =>
          new Promise<ReadingArticleDetail>((resolve) => {
            finish = () => resolve(detail(context({ saved_reason: 'r' })));
          }),
      ),
    });
    fireEvent.click(screen.getByRole('button', { name: '重新解析' }));
    await waitFor(() => expect((screen.getByRole('button', { name: '导出引用' }) as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByRole('button', { name: '重新解析' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish!());
    await screen.findByText('已重新解析（上下文与笔记保留）');
    expect((screen.getByRole('button', { name: '导出引用' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
