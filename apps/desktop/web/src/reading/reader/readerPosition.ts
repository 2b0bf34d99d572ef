// How far the user read: restored when an article opens, followed while the
// user scrolls, and sent to the library when something changed.
import { parseBlockAnchor, readingStatus, scrollPercent, shouldOfferResume, topVisibleAnchor } from '../helpers';
import type { ReadingArticle } from '../types';

export const SAVE_DELAY_MS = 2_500;
export const OWN_SCROLL_GRACE_MS = 200;
export const SECOND_RESTORE_MS = 400;
export const RESTORE_OFFSET_PX = 12;
// The notice floats over the text: it leaves once the user scrolls the pane
// further than jitter from where the restore put it.
export const NOTICE_HIDE_PX = 4;
export const LAST_READ_CLASS = 'reader-last-read';
export const LAST_READ_LABEL = '上次读到这里';

export interface Position {
  percent: number;
  anchor: string | null;
}

export type PositionArticle = Pick<ReadingArticle, 'id' | 'read_at' | 'progress_percent' | 'progress_anchor'>;

/** The pane as far as the position needs it. */
export type PositionPane = Pick<HTMLElement, 'scrollTop' | 'scrollHeight' | 'clientHeight' | 'getBoundingClientRect'>;

export interface ReaderPositionOptions {
  /** The article as it was when it opened; later saves do not move the restore. */
  article: PositionArticle;
  pane: PositionPane;
  blocks: () => readonly HTMLElement[];
  /** How far down from the pane's top something floats over the text; a restored block goes below it. */
  coveredTop?: () => number;
  save: (percent: number, anchor: string | null) => void;
  now?: () => number;
  requestFrame?: (run: () => void) => number;
  cancelFrame?: (handle: number) => void;
  /** Where blur and visibility changes are heard; none in pure tests. */
  win?: Window | null;
  doc?: Document | null;
}

export interface ReaderPositionState {
  shownPercent: number;
  notice: boolean;
}

export function resumeNoticeText(percent: number): string {
  return `已回到上次读到的位置 · ${percent}%`;
}

/** The scroll top that puts a block's top 12 px below the pane's top, or below what covers its top. */
export function blockScrollTarget(blockTop: number, paneTop: number, scrollTop: number, covered = 0): number {
  return blockTop - paneTop + scrollTop - RESTORE_OFFSET_PX - Math.max(0, covered);
}

/** The scroll top at which `scrollPercent` reads the percentage. */
export function percentScrollTarget(percent: number, scrollHeight: number, clientHeight: number): number {
  return (percent / 100) * scrollHeight - clientHeight;
}

export interface ReaderPosition {
  getState(): ReaderPositionState;
  subscribe(listener: () => void): () => void;
  /** The restore at once; the second one follows by itself 400 ms later. */
  start(): void;
  restore(): void;
  onScroll(): void;
  flush(): void;
  startOver(): void;
  hideNotice(): void;
  /** Leaving the article: timers end and a last flush is made. */
  dispose(): void;
}

export function createReaderPosition(options: ReaderPositionOptions): ReaderPosition {
  const { article, pane, blocks, save } = options;
  const now = options.now ?? (() => performance.now());
  const requestFrame = options.requestFrame ?? ((run) => requestAnimationFrame(run));
  const cancelFrame = options.cancelFrame ?? ((handle) => cancelAnimationFrame(handle));
  const win = options.win === undefined ? (typeof window === 'undefined' ? null : window) : options.win;
  const doc = options.doc === undefined ? (typeof document === 'undefined' ? null : document) : options.doc;

  let pending = { percent: article.progress_percent, anchor: article.progress_anchor, interacted: false };
  let lastSaved: Position = { percent: article.progress_percent, anchor: article.progress_anchor };
  let restoredTop = 0;
  let ownScrollAt = 0;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let secondRestore: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  let disposed = false;
  let state: ReaderPositionState = { shownPercent: article.progress_percent, notice: false };
  const listeners = new Set<() => void>();

  const set = (patch: Partial<ReaderPositionState>) => {
    const next = { ...state, ...patch };
    if (next.shownPercent === state.shownPercent && next.notice === state.notice) return;
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const scrollOwn = (target: number) => {
    const top = Math.max(0, Math.round(target));
    if (Math.abs(pane.scrollTop - top) <= 2) return;
    pane.scrollTop = top;
    ownScrollAt = now();
  };

  const restore = () => {
    if (disposed) return;
    if (readingStatus(article) === 'read') {
      scrollOwn(0);
      return;
    }
    const index = parseBlockAnchor(article.progress_anchor);
    const block = index === null ? undefined : blocks().find((el) => el.getAttribute('data-r-idx') === String(index));
    if (block) {
      block.classList.add(LAST_READ_CLASS);
      block.setAttribute('data-last-read-label', LAST_READ_LABEL);
      const paneTop = pane.getBoundingClientRect().top;
      scrollOwn(blockScrollTarget(block.getBoundingClientRect().top, paneTop, pane.scrollTop, options.coveredTop?.() ?? 0));
    } else if (article.progress_percent > 0) {
      scrollOwn(percentScrollTarget(article.progress_percent, pane.scrollHeight, pane.clientHeight));
    }
    restoredTop = pane.scrollTop;
    if (shouldOfferResume(article)) set({ notice: true });
  };

  const flush = () => {
    if (!pending.interacted) return;
    if (pending.percent === lastSaved.percent && pending.anchor === lastSaved.anchor) return;
    lastSaved = { percent: pending.percent, anchor: pending.anchor };
    save(pending.percent, pending.anchor);
  };

  const restartSaveTimer = () => {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      flush();
    }, SAVE_DELAY_MS);
  };

  const scrollFrame = () => {
    frame = null;
    if (disposed) return;
    if (ownScrollAt !== 0 && now() - ownScrollAt < OWN_SCROLL_GRACE_MS) {
      ownScrollAt = 0;
      return;
    }
    const percent = scrollPercent(pane);
    const anchor = topVisibleAnchor(blocks(), pane as Element);
    pending = { percent, anchor, interacted: true };
    const moved = Math.abs(pane.scrollTop - restoredTop) > NOTICE_HIDE_PX;
    set({ shownPercent: percent, ...(state.notice && moved ? { notice: false } : {}) });
    restartSaveTimer();
  };

  const onBlur = () => flush();
  const onVisibility = () => {
    if (doc?.visibilityState === 'hidden') flush();
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      win?.addEventListener('blur', onBlur);
      doc?.addEventListener('visibilitychange', onVisibility);
      restore();
      secondRestore = setTimeout(() => {
        secondRestore = null;
        restore();
      }, SECOND_RESTORE_MS);
    },
    restore,
    onScroll() {
      if (frame === null && !disposed) frame = requestFrame(scrollFrame);
    },
    flush,
    startOver() {
      // The late restore would carry the user back to where they chose to leave.
      if (secondRestore !== null) clearTimeout(secondRestore);
      secondRestore = null;
      if (pane.scrollTop > 0) scrollOwn(0);
      pending = { percent: 0, anchor: null, interacted: true };
      set({ shownPercent: 0, notice: false });
    },
    hideNotice: () => set({ notice: false }),
    dispose() {
      if (disposed) return;
      disposed = true;
      win?.removeEventListener('blur', onBlur);
      doc?.removeEventListener('visibilitychange', onVisibility);
      if (secondRestore !== null) clearTimeout(secondRestore);
      if (saveTimer !== null) clearTimeout(saveTimer);
      if (frame !== null) cancelFrame(frame);
      secondRestore = saveTimer = frame = null;
      flush();
      listeners.clear();
    },
  };
}
