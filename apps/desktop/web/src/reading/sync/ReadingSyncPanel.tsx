import { useEffect, useRef, useState } from 'react';
import { desktopHost } from '../../bridge/hostContract';
import {
  IDLE_LINK,
  SYNC_DEFAULT_BASE,
  cancelSync,
  checkSyncBase,
  clearSyncConfig,
  ensureSyncWatch,
  isConfigured,
  lastLinkStatus,
  linkStateText,
  loadSyncConfig,
  saveSyncConfig,
  startSyncWatch,
  stopSyncWatch,
  subscribeSync,
  syncNow,
  syncProgressText,
  syncSummaryText,
  type SyncLinkStatus,
  type SyncProgress,
} from './readingSync';

export interface ReadingSyncPanelProps {
  disabled?: boolean;
  onSynced?: () => void;
  inHeader?: boolean;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function ReadingSyncPanel(props: ReadingSyncPanelProps) {
  if (!desktopHost()) return null;
  return <SyncPanel {...props} />;
}

function SyncPanel({ disabled = false, onSynced, inHeader = false }: ReadingSyncPanelProps) {
  const [open, setOpen] = useState(false);
  const [base, setBase] = useState(SYNC_DEFAULT_BASE);
  const [token, setToken] = useState('');
  const [tokenStored, setTokenStored] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const [summary, setSummary] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [link, setLink] = useState<SyncLinkStatus>(lastLinkStatus);
  const synced = useRef(onSynced);
  synced.current = onSynced;

  useEffect(() => {
    let alive = true;
    const stop = subscribeSync({
      onLink: (status) => {
        setLink(status);
        if (status.state === 'offline' && status.error) setError(status.error);
        if (status.state === 'online') setError(null);
      },
      onStart: () => {
        setBusy(true);
        setProgress(null);
      },
      onProgress: (p) => setProgress(p),
      onSynced: (report) => {
        setBusy(false);
        setProgress(null);
        setError(null);
        setSummary(syncSummaryText(report));
        if (report.pulled > 0) synced.current?.();
      },
      onError: (text) => {
        setBusy(false);
        setProgress(null);
        setError(text);
      },
    });
    void loadSyncConfig().then(async (config) => {
      if (!alive || !config) return;
      setBase(config.base);
      setTokenStored(config.tokenStored);
      if (!isConfigured(config)) return;
      try {
        await ensureSyncWatch(config);
      } catch (e) {
        if (alive) setError(message(e));
      }
    });
    return () => {
      alive = false;
      stop();
    };
  }, []);

  const typed = token.trim();
  const canRun = !busy && base.trim() !== '' && (typed !== '' || tokenStored);

  const run = async () => {
    if (!canRun) return;
    const address = base.trim();
    const refusal = checkSyncBase(address);
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    setError(null);
    const config = typed === '' ? { base: address } : { base: address, token: typed };
    try {
      const report = await syncNow(config);
      await saveSyncConfig(config);
      if (typed !== '') {
        setTokenStored(true);
        setToken('');
      }
      setSummary(syncSummaryText(report));
      synced.current?.();
      try {
        await startSyncWatch({ base: address });
      } catch {
        // The manual run succeeded; the watch may start on the next visit.
      }
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    await clearSyncConfig();
    setTokenStored(false);
    try {
      await stopSyncWatch();
    } catch {
      // ignored: the configuration is gone either way
    }
    setLink(IDLE_LINK);
    setSummary(null);
    setError(null);
  };

  let label = '同步';
  let dot = 'idle';
  if (busy) [label, dot] = ['同步中…', 'busy'];
  else if (link.state === 'online') [label, dot] = ['已同步', 'online'];
  else if (link.state === 'connecting') [label, dot] = ['连接中…', 'busy'];
  else if (link.state === 'offline') [label, dot] = ['离线', 'offline'];

  return (
    <div className={inHeader ? 'sync-panel sync-panel--header' : 'sync-panel'}>
      <button
        type="button"
        className="line-action sync-panel__button"
        title={link.state === 'idle' ? '与 mirl-sync 服务器双向对账' : linkStateText(link)}
        aria-expanded={open}
        disabled={disabled || busy}
        onClick={() => setOpen(!open)}
      >
        {inHeader ? <span className="sync-panel__dot" data-state={dot} aria-hidden="true" /> : null}
        {label}
      </button>
      {open ? (
        <div className="sync-panel__body" data-testid="sync-panel">
          <label>
            服务器
            <input value={base} placeholder={SYNC_DEFAULT_BASE || 'https://'} onChange={(e) => setBase(e.target.value)} />
          </label>
          <label>
            Token
            <input
              type="password"
              autoComplete="off"
              value={token}
              placeholder={tokenStored ? '已保存（留空沿用）' : 'mirl-sync-token 的值'}
              onChange={(e) => setToken(e.target.value)}
            />
          </label>
          <div className="sync-panel__actions">
            <button type="button" className="solid-action" disabled={!canRun} onClick={() => void run()}>
              立即对账
            </button>
            {busy ? (
              <button type="button" className="text-action" onClick={() => void cancelSync()}>
                取消
              </button>
            ) : null}
            {link.state !== 'idle' ? (
              <button type="button" className="text-action" onClick={() => void disconnect()}>
                断开自动同步
              </button>
            ) : null}
          </div>
          <p className="sync-panel__link" data-state={link.state}>
            {linkStateText(link)}
          </p>
          {busy && progress ? <p className="sync-panel__progress">{syncProgressText(progress)}</p> : null}
          {summary !== null ? <p className="sync-panel__summary">{summary}</p> : null}
          {error !== null ? (
            <p className="sync-panel__error" role="alert">
              {error}
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
