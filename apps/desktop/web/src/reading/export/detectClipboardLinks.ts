// Article links on the clipboard that were not offered before.
import { desktopHost } from '../../bridge/hostContract';
import { extractArticleUrls } from '../helpers';
import { clipboardFingerprint, handledFingerprint } from './clipboardFingerprint';

export interface ClipboardOffer {
  urls: string[];
  fingerprint: string;
}

/** The clipboard's text, or null when there is none or it cannot be read. */
export async function readClipboardText(): Promise<string | null> {
  const host = desktopHost();
  if (host) {
    try {
      const text = await host.invoke('reading_clipboard_text');
      return typeof text === 'string' ? text : null;
    } catch {
      return null;
    }
  }
  try {
    return (await navigator.clipboard?.readText?.()) ?? null;
  } catch {
    return null;
  }
}

export async function detectClipboardLinks(read: () => Promise<string | null> = readClipboardText): Promise<ClipboardOffer | null> {
  const text = await read();
  if (text === null || !/https?:\/\//i.test(text)) return null;
  const urls = extractArticleUrls(text, 'all');
  if (urls.length === 0) return null;
  const fingerprint = clipboardFingerprint(text);
  if (fingerprint === handledFingerprint()) return null;
  return { urls, fingerprint };
}
