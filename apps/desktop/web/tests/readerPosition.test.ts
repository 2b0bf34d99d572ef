import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LAST_READ_CLASS,
  createReaderPosition,
  resumeNoticeText,
  type PositionArticle,
  type ReaderPosition,
} from '../src/reading/reader/readerPosition';

// A pane 600 px high over 100 blocks of 100 px, its top edge 50 px down the window.
const PANE_TOP = 50;
const BLOCK = 100;

function layout(blockCount = 100) {
  let scrollTop = 0;
  const pane = {
    get scrollTop() {
      return scrollTop;
    },
    set scrollTop(v: number) {
      scrollTop = v;
    },
    scrollHeight: blockCount * BLOCK,
    clientHeight: 600,
    getBoundingClientRect: () => ({ top: PANE_TOP, bottom: PANE_TOP + 600 }) as DOMRect,
  };
  const blocks = Array.from({ length: blockCount }, (_, i) => {
    const el = document.createElement('p');
    el.setAttribute('data-r-idx', String(i));
    el.getBoundingClientRect = () => {
      const top = PANE_TOP + i * BLOCK - scrollTop;
      return { top, bottom: top + BLOCK } as DOMRect;
    };
    return el;
  });
  return { pane, blocks };
}

const article = (patch: Partial<PositionArticle> = {}): PositionArticle => ({
  id: 'a1',
  read_at: null,
  progress_percent: 45,
  progress_anchor: 'idx:12',
  ...patch,
});

let position: ReaderPosition | null = null;
let saves: Array<[number, string | null]> = [];

function open(a: PositionArticle, blockCount = 100) {
  const { pane, blocks } = layout(blockCount);
  position = createReaderPosition({
    article: a,
    pane,
    blocks: () => blocks,
    save: (percent, anchor) => saves.push([percent, anchor]),
    now: () => Date.now(),
    requestFrame: (run) => setTimeout(run, 16) as unknown as number,
    cancelFrame: (h) => clearTimeout(h),
  });
  position.start();
  return { pane, blocks, position };
}

/** The user scrolls to `top`, and the frame that reads it runs. */
function userScroll(pane: { scrollTop: number }, top: number) {
  pane.scrollTop = top;
  position!.onScroll();
  vi.advanceTimersByTime(16);
}

beforeEach(() => {
  vi.useFakeTimers();
  saves = [];
});
afterEach(() => {
  position?.dispose();
  position = null;
  vi.useRealTimers();
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
});

describe('restoring the position', () => {
  it('an unread article at 45 % with anchor idx:12 puts block 12 12 px below the top, marked, with the notice', () => {
    const { pane, blocks, position } = open(article());
    expect(pane.scrollTop).toBe(12 * BLOCK - 12);
    expect(blocks[12]!.getBoundingClientRect().top - PANE_TOP).toBe(12);
    expect(blocks[12]!.classList.contains(LAST_READ_CLASS)).toBe(true);
    expect(blocks[12]!.getAttribute('data-last-read-label')).toBe('上次读到这里');
    expect(blocks.filter((b) => b.classList.contains(LAST_READ_CLASS))).toHaveLength(1);
    expect(position.getState().notice).toBe(true);
    expect(resumeNoticeText(45)).toBe('已回到上次读到的位置 · 45%');
  });

  it.each([
    ['8 % scrolls without a notice', article({ progress_percent: 8, progress_anchor: null }), 0.08 * 10_000 - 600, false],
    ['a read article opens at the top', article({ read_at: 1, progress_percent: 60 }), 0, false],
    ['an article at 100 % counts as read', article({ progress_percent: 100 }), 0, false],
    ['an anchor to a missing block falls back to the percentage', article({ progress_anchor: 'idx:999' }), 0.45 * 10_000 - 600, true],
    ['an anchor that is not an anchor falls back too', article({ progress_anchor: 'idx:12a' }), 0.45 * 10_000 - 600, true],
  ])('%s', (_name, a, top, notice) => {
    const { pane, position } = open(a);
    expect(pane.scrollTop).toBe(top);
    expect(position.getState().notice).toBe(notice);
  });

  it('a read article that was scrolled is brought to the top', () => {
    const { pane, blocks } = layout();
    pane.scrollTop = 700;
    position = createReaderPosition({ article: article({ read_at: 5 }), pane, blocks: () => blocks, save: () => {} });
    position.restore();
    expect(pane.scrollTop).toBe(0);
  });

  it('the restore at 400 ms shows again a notice closed before it', () => {
    const { position } = open(article());
    position.hideNotice();
    expect(position.getState().notice).toBe(false);
    vi.advanceTimersByTime(399);
    expect(position.getState().notice).toBe(false);
    vi.advanceTimersByTime(1);
    expect(position.getState().notice).toBe(true);
  });

  it.each([
    ['a few pixels of jitter keep it', 1188 + 3, true],
    ['a scroll down takes it away', 1188 + 40, false],
    ['a scroll up takes it away', 1188 - 40, false],
  ])('the notice over the text: %s', (_name, top, kept) => {
    const { pane, position } = open(article());
    vi.advanceTimersByTime(400);
    vi.advanceTimersByTime(300);
    // The restore put the pane at 1188.
    expect(pane.scrollTop).toBe(1188);
    userScroll(pane, top);
    expect(position.getState().notice).toBe(kept);
  });
});

describe('following the scrolling', () => {
  it('a scroll within 200 ms of the reader\'s own is ignored', () => {
    const { pane, position } = open(article());
    vi.advanceTimersByTime(100);
    userScroll(pane, 3000);
    expect(position.getState().shownPercent).toBe(45);
    vi.advanceTimersByTime(5_000);
    expect(saves).toEqual([]);
  });

  it('one save follows 2,500 ms after the last scroll', () => {
    const { pane } = open(article({ progress_percent: 0, progress_anchor: null }));
    userScroll(pane, 1000);
    vi.advanceTimersByTime(1_000);
    userScroll(pane, 2000);
    vi.advanceTimersByTime(2_499);
    expect(saves).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saves).toEqual([[26, 'idx:20']]);
    vi.advanceTimersByTime(10_000);
    expect(saves).toHaveLength(1);
  });

  it('scroll events within one frame make one measurement', () => {
    const { pane, blocks } = open(article({ progress_percent: 0, progress_anchor: null }));
    const measured = vi.spyOn(blocks[0]!, 'getBoundingClientRect');
    pane.scrollTop = 900;
    position!.onScroll();
    position!.onScroll();
    position!.onScroll();
    vi.advanceTimersByTime(16);
    expect(measured).toHaveBeenCalledTimes(1);
  });
});

describe('flushing', () => {
  it('blur, a hidden document and leaving each flush once; switching windows back and forth sends nothing', () => {
    const { pane, position } = open(article({ progress_percent: 0, progress_anchor: null }));
    userScroll(pane, 1000);
    window.dispatchEvent(new Event('blur'));
    expect(saves).toEqual([[16, 'idx:10']]);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('blur'));
    expect(saves).toHaveLength(1);

    userScroll(pane, 2000);
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(saves).toEqual([
      [16, 'idx:10'],
      [26, 'idx:20'],
    ]);

    userScroll(pane, 3000);
    position.dispose();
    position.dispose();
    expect(saves).toEqual([
      [16, 'idx:10'],
      [26, 'idx:20'],
      [36, 'idx:30'],
    ]);
    // The timer of the last scroll was cancelled with the reader.
    vi.advanceTimersByTime(5_000);
    expect(saves).toHaveLength(3);
    window.dispatchEvent(new Event('blur'));
    expect(saves).toHaveLength(3);
  });

  it('an article opened and left without scrolling sends nothing', () => {
    const { position } = open(article());
    vi.advanceTimersByTime(3_000);
    window.dispatchEvent(new Event('blur'));
    position.dispose();
    expect(saves).toEqual([]);
  });

  it('"从头开始" scrolls to the top and stores {0, null} at the next flush', () => {
    const { pane, position } = open(article());
    position.startOver();
    expect(pane.scrollTop).toBe(0);
    expect(position.getState()).toEqual({ shownPercent: 0, notice: false });
    expect(saves).toEqual([]);
    // The late restore does not carry the user back.
    vi.advanceTimersByTime(400);
    expect(pane.scrollTop).toBe(0);
    window.dispatchEvent(new Event('blur'));
    expect(saves).toEqual([[0, null]]);
  });
});
