// The Inbox list with its export and clipboard features in their places.
import { useCallback, useMemo, useState, useSyncExternalStore, type MouseEvent } from 'react';
import { appSettingsStore } from '../../app/settings';
import { Icon } from '../../shell/Icon';
import { ReaderExportMenu } from '../panels/ReaderExportMenu';
import { ReadingView } from '../ReadingView';
import type { ReadingLibraryController } from '../readingLibraryController';
import type { ReadingArticle } from '../types';
import { createArticleExportController } from './ArticleExportController';
import { ClipboardOfferBar } from './ClipboardOffer';
import { ExportNoticeView, openNoticeDir, type ExportNotice } from './notice';
import { forgetExport, loadExportRecords } from './records';
import '../reader/reader.css';

export interface InboxScreenProps {
  controller: ReadingLibraryController;
  onOpenTriage: () => void;
}

export function InboxScreen({ controller, onOpenTriage }: InboxScreenProps) {
  const [settings] = appSettingsStore();
  const [notice, setNoticeState] = useState<ExportNotice | null>(null);
  const [records, setRecords] = useState(loadExportRecords);
  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null);

  const setNotice = useCallback((next: ExportNotice | null) => {
    setNoticeState(next);
    // A saved article's card shows its chip at once.
    if (next?.kind === 'status') setRecords(loadExportRecords());
  }, []);
  const exporter = useMemo(() => createArticleExportController({ setNotice }), [setNotice]);
  const exportBusy = useSyncExternalStore(exporter.subscribe, exporter.exportBusy, exporter.exportBusy);
  const closeMenu = useCallback(() => setMenu(null), []);

  const cardExtras = (article: ReadingArticle) => {
    const record = records[article.id];
    if (!record) return null;
    return (
      <>
        <span className="reading-card__saved" title={record.dir}>
          <Icon name="folder" /> 已保存
        </span>
        <button
          type="button"
          className="text-action"
          title={`打开目录：${record.dir}`}
          onClick={() =>
            void openNoticeDir(
              { kind: 'status', message: '', dir: record.dir, redownload: { id: record.articleId, format: record.format } },
              setNotice,
            )
          }
        >
          <Icon name="folder" /> 打开目录
        </button>
      </>
    );
  };

  return (
    <ReadingView
      controller={controller}
      onOpenTriage={onOpenTriage}
      slots={{
        clipboardOffer: (
          <ClipboardOfferBar
            enabled={settings.clipboardImport}
            onImport={(urls) => void (urls.length === 1 ? controller.add(urls[0]!) : controller.addBatch(urls))}
          />
        ),
        // The slot is always there at one height: the notice has a place of its
        // own, so neither its arrival nor its leaving moves a card.
        exportNotice: (
          <div className={notice ? 'reading-notice-slot is-filled' : 'reading-notice-slot'} data-testid="reading-notice-slot">
            {notice ? (
              <ExportNoticeView
                notice={notice}
                setNotice={setNotice}
                exportBusy={exportBusy}
                onRedownload={(id, format) => void exporter.exportArticle(id, format)}
              />
            ) : null}
          </div>
        ),
        cardExtras,
        onCardContextMenu: (event: MouseEvent, article: ReadingArticle) => {
          if (exportBusy) return;
          setMenu({ x: event.clientX, y: event.clientY, id: article.id });
        },
        beforeRemove: (article) => {
          forgetExport(article.id);
          setRecords(loadExportRecords());
        },
        overlay: menu ? (
          <ReaderExportMenu x={menu.x} y={menu.y} onClose={closeMenu} onChoose={(format) => void exporter.exportArticle(menu.id, format)} />
        ) : null,
      }}
    />
  );
}
