/**
 * The quick-capture sheet's behaviour, apart from any DOM: what Save, Dismiss
 * and Edit do and what the window's focus, blur and key events trigger. The
 * view redraws from `view()`; everything else lives in plain fields that the
 * window listeners, registered once, read at the moment they fire.
 */

export interface CaptureSheetPorts {
  captureAppend(text: string): Promise<unknown>;
  hideCurrentWindow(): Promise<void>;
  nextFrame(callback: () => void): void;
}

export interface CaptureSheetView {
  text: string;
  busy: boolean;
  error: string;
  saved: boolean;
}

export interface CaptureKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  preventDefault(): void;
}

export interface CaptureSheet {
  view(): CaptureSheetView;
  subscribe(listener: () => void): () => void;
  edit(text: string): void;
  save(): Promise<void>;
  dismiss(): void;
  /** The window gained the focus (and once at registration): caret into the text area. */
  windowFocus(): void;
  windowBlur(): void;
  keyDown(event: CaptureKey): void;
}

export const CAPTURE_BYTE_LIMIT = 65_536;

const grouping = new Intl.NumberFormat('zh-CN');
const encoder = new TextEncoder();

/** The counter under the sheet; it only informs, nothing enforces the limit. */
export function captureByteCounter(text: string): string {
  return `${grouping.format(encoder.encode(text).length)} / ${grouping.format(CAPTURE_BYTE_LIMIT)} bytes`;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

export function createCaptureSheet(ports: CaptureSheetPorts, focusText: () => void): CaptureSheet {
  let view: CaptureSheetView = { text: '', busy: false, error: '', saved: false };
  const listeners = new Set<() => void>();
  let latestText = '';
  let edited = false;
  let lastAttempt = '';
  let inFlight = false;
  let ignoreNextBlur = false;

  const set = (patch: Partial<CaptureSheetView>) => {
    const next = { ...view, ...patch };
    if ((Object.keys(next) as Array<keyof CaptureSheetView>).every((k) => next[k] === view[k])) return;
    view = next;
    for (const listener of [...listeners]) listener();
  };

  const clearSheet = () => {
    latestText = '';
    lastAttempt = '';
    edited = false;
    set({ text: '' });
  };

  // A failed hide is no failed save and no failed dismiss: nothing to show.
  const hide = () => {
    ports.hideCurrentWindow().catch(() => undefined);
  };

  const sheet: CaptureSheet = {
    view: () => view,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    edit(text) {
      latestText = text;
      edited = true;
      lastAttempt = '';
      set({ text, saved: false, error: '' });
    },

    async save() {
      const text = latestText;
      if (inFlight || !edited || text.trim() === '' || text === lastAttempt) return;
      inFlight = true;
      lastAttempt = text;
      set({ busy: true, error: '', saved: false });
      try {
        await ports.captureAppend(text);
        if (latestText === text) clearSheet();
        set({ saved: true });
        ignoreNextBlur = true;
        hide();
      } catch (failure) {
        lastAttempt = '';
        set({ error: messageOf(failure) });
        ports.nextFrame(focusText);
      } finally {
        inFlight = false;
        set({ busy: false });
      }
    },

    dismiss() {
      ignoreNextBlur = true;
      clearSheet();
      set({ error: '' });
      hide();
    },

    windowFocus() {
      ports.nextFrame(focusText);
    },

    windowBlur() {
      if (ignoreNextBlur) {
        ignoreNextBlur = false;
        return;
      }
      void sheet.save();
    },

    keyDown(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        sheet.dismiss();
      } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        void sheet.save();
      }
    },
  };
  return sheet;
}
