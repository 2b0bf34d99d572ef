// A short fingerprint of clipboard text: enough to offer the same text once,
// without keeping the text itself.
export const CLIPBOARD_HANDLED_KEY = 'bresk-clipboard-handled.v1';

export function clipboardFingerprint(text: string): string {
  const trimmed = text.trim();
  let h = 5381;
  for (let i = 0; i < trimmed.length; i += 1) h = (Math.imul(h, 33) + trimmed.charCodeAt(i)) | 0;
  return `${trimmed.length}:${h >>> 0}`;
}

export function handledFingerprint(): string | null {
  try {
    return window.localStorage.getItem(CLIPBOARD_HANDLED_KEY);
  } catch {
    return null;
  }
}

export function rememberHandled(fingerprint: string): void {
  try {
    window.localStorage.setItem(CLIPBOARD_HANDLED_KEY, fingerprint);
  } catch {
    // Lost: the same text may be offered once more.
  }
}
