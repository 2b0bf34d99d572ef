// Writing text to the clipboard: the page's own clipboard first, the desktop
// host's when the webview refuses (no user activation, no permission).
import { invokeCommand } from '../bridge/invoke';

export type CopyResult = { ok: true } | { ok: false; error: string };

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export async function copyText(text: string): Promise<CopyResult> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable');
    await navigator.clipboard.writeText(text);
    return { ok: true };
  } catch {
    try {
      await invokeCommand('clipboard_write_text', { text });
      return { ok: true };
    } catch (error) {
      return { ok: false, error: message(error) };
    }
  }
}
