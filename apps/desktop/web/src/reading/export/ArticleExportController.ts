// Saving one article with its images into a folder the user picks.
import { currentAppSettings } from '../../app/settings';
import { desktopHost, type MirlHost } from '../../bridge/hostContract';
import { readingApi, type ReadingApi } from '../readingApi';
import { exportAffixes } from './exportAffixes';
import type { ExportNotice } from './notice';
import { rememberExport } from './records';

export type ExportFormat = 'html' | 'markdown';

export const EXPORT_DIALOG_TITLE = '选择保存目录（将写入文章的包裹目录：正文 + img/）';

export interface ArticleExportController {
  exportArticle(id: string | null | undefined, format: ExportFormat): Promise<void>;
  exportBusy(): boolean;
  subscribe(listener: () => void): () => void;
}

export interface ArticleExportOptions {
  setNotice: (notice: ExportNotice | null) => void;
  api?: Pick<ReadingApi, 'exportArticle'>;
  host?: () => MirlHost | null;
  now?: () => number;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createArticleExportController(options: ArticleExportOptions): ArticleExportController {
  const { setNotice } = options;
  const api = options.api ?? readingApi;
  const host = options.host ?? desktopHost;
  const now = options.now ?? Date.now;
  const listeners = new Set<() => void>();
  let busy = false;
  const setBusy = (value: boolean) => {
    busy = value;
    for (const listener of [...listeners]) listener();
  };

  return {
    exportBusy: () => busy,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async exportArticle(id, format) {
      if (!id) {
        setNotice({ kind: 'error', message: '没有可保存的文章' });
        return;
      }
      const desktop = host();
      if (!desktop) {
        setNotice({ kind: 'error', message: '浏览器版不支持另存到本机目录，请使用桌面端。' });
        return;
      }
      setBusy(true);
      try {
        const chosen = await desktop.openDialog({ directory: true, multiple: false, title: EXPORT_DIALOG_TITLE });
        const dir = Array.isArray(chosen) ? chosen[0] : chosen;
        if (!dir) return;
        const result = await api.exportArticle(id, format, dir, exportAffixes(currentAppSettings()));
        rememberExport({ articleId: id, path: result.path, dir: result.dir, format, images: result.images, savedAt: now() });
        setNotice({
          kind: 'status',
          message: `已保存到 ${result.path}（图片 ${result.images} 张）`,
          path: result.path,
          dir: result.dir,
          redownload: { id, format },
        });
      } catch (error) {
        setNotice({ kind: 'error', message: messageOf(error) });
      } finally {
        setBusy(false);
      }
    },
  };
}
