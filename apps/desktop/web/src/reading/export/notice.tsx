// The one export notice above the Inbox list, with its actions.
import { useEffect, useRef, useState } from 'react';
import { copyText, COPY_FAILED } from '../../app/clipboard';
import { Icon } from '../../shell/Icon';
import { readingApi } from '../readingApi';

export interface ExportNotice {
  kind: 'status' | 'error' | 'dir-missing';
  message: string;
  path?: string;
  dir?: string;
  redownload?: { id: string; format: 'html' | 'markdown' };
}

export type SetNotice = (notice: ExportNotice | null) => void;

export const DIR_MISSING = '目录可能被移动或删除，可以重新下载';
export const COPIED_MS = 1_200;
export const NOTICE_WITH_PATH_MS = 12_000;
export const NOTICE_MS = 6_000;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function openNoticeFile(notice: ExportNotice, setNotice: SetNotice, api = readingApi): Promise<void> {
  if (!notice.path) return;
  try {
    await api.openSavedFile(notice.path);
  } catch (error) {
    setNotice({ kind: 'error', message: messageOf(error) });
  }
}

export async function openNoticeDir(notice: ExportNotice, setNotice: SetNotice, api = readingApi): Promise<void> {
  if (!notice.dir) return;
  try {
    await api.openSavedDir(notice.dir);
  } catch {
    setNotice({ kind: 'dir-missing', message: DIR_MISSING, dir: notice.dir, redownload: notice.redownload });
  }
}

export interface ExportNoticeViewProps {
  notice: ExportNotice;
  setNotice: SetNotice;
  exportBusy: boolean;
  onRedownload: (id: string, format: 'html' | 'markdown') => void;
}

export function ExportNoticeView({ notice, setNotice, exportBusy, onRedownload }: ExportNoticeViewProps) {
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A notice closes by itself; a new one starts the time again.
  useEffect(() => {
    setCopy('idle');
    const timer = setTimeout(() => setNotice(null), notice.path ? NOTICE_WITH_PATH_MS : NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, setNotice]);
  useEffect(() => () => {
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
  }, []);

  const error = notice.kind !== 'status';
  const classes = [
    'reading-notice',
    notice.kind === 'error' ? '' : 'reading-notice--ok',
    notice.path || notice.redownload ? 'reading-notice--actions' : '',
  ]
    .filter(Boolean)
    .join(' ');

  const copyPath = async () => {
    const result = await copyText(notice.dir ?? '');
    setCopy(result.ok ? 'copied' : 'failed');
    if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy('idle'), COPIED_MS);
  };

  const actions =
    notice.kind === 'dir-missing' && notice.redownload ? (
      <button
        type="button"
        className="text-action"
        disabled={exportBusy}
        onClick={() => onRedownload(notice.redownload!.id, notice.redownload!.format)}
      >
        <Icon name="download" /> 重新下载
      </button>
    ) : (
      <>
        {notice.path ? (
          <button type="button" className="text-action" onClick={() => void openNoticeFile(notice, setNotice)}>
            <Icon name="external" /> 打开
          </button>
        ) : null}
        {notice.dir ? (
          <button type="button" className="text-action" onClick={() => void openNoticeDir(notice, setNotice)}>
            <Icon name="folder" /> 打开目录
          </button>
        ) : null}
        {notice.dir ? (
          <button type="button" className="text-action" onClick={() => void copyPath()}>
            {copy === 'copied' ? (
              <>
                <Icon name="check" /> 已复制
              </>
            ) : copy === 'failed' ? (
              <>
                <Icon name="alert" /> {COPY_FAILED}
              </>
            ) : (
              <>
                <Icon name="copy" /> 复制路径
              </>
            )}
          </button>
        ) : null}
      </>
    );

  return (
    <div className={classes} role={error ? 'alert' : 'status'} data-testid="reading-export-notice">
      <span className="reading-notice__message" title={notice.message}>
        {notice.message}
      </span>
      {actions}
    </div>
  );
}
