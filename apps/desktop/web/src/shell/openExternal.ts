import { invokeCommand } from '../bridge/invoke';
import { hasDesktopHost } from '../bridge/transport';

/** Opens a web address outside the application. */
export async function openExternalLink(url: string): Promise<void> {
  if (!/^https?:\/\//i.test(url)) throw new Error('只能打开 http 或 https 链接');
  if (hasDesktopHost()) {
    await invokeCommand('open_external', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
