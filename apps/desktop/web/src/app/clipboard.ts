// Writing text to the clipboard. The webview may refuse the browser API (no
// user activation, no permission); the desktop host can still write it.
import { desktopHost } from '../bridge/hostContract';

export type CopyResult = { ok: true } | { ok: false; error: string };

export const COPY_FAILED = '复制失败';

// A DOMException is no Error in every engine; anything with a message counts.
function messageOf(error: unknown): string {
  const message = typeof error === 'string' ? error : (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : COPY_FAILED;
}

/** Tries the browser's clipboard, then the host's; resolves with the last failure when both refuse. */
export async function copyText(text: string): Promise<CopyResult> {
  let failure: unknown = COPY_FAILED;
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return { ok: true };
    }
  } catch (error) {
    failure = error;
  }
  const host = desktopHost();
  if (host) {
    try {
      await host.invoke('clipboard_write_text', { text });
      return { ok: true };
    } catch (error) {
      failure = error;
    }
  }
  return { ok: false, error: messageOf(failure) };
}
