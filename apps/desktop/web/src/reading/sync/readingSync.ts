// The page's side of reading synchronisation. The address lives in local
// storage; the token only in the system key store, reached through the
// secret commands, so it never rests in the page.
import { desktopHost } from '../../bridge/hostContract';

export const SYNC_CONFIG_KEY = 'bresk-sync-config';
export const SYNC_SECRET_NAME = 'sync-token';
export const SYNC_DEFAULT_BASE = String(import.meta.env.VITE_MIRL_SYNC_DEFAULT_BASE ?? '').trim();
export const HTTPS_REQUIRED_TEXT = '同步服务器必须使用 https 地址（http 仅限本机地址）';
export const NEED_CONFIG_TEXT = '需要服务器地址和 token';

export interface StoredSyncConfig {
  base: string;
  tokenStored: boolean;
}

/** What a run or a watch is started with; `token` only when the user typed one. */
export interface SyncStart {
  base: string;
  token?: string;
}

export type SyncLinkState = 'idle' | 'connecting' | 'online' | 'offline';
export interface SyncLinkStatus {
  state: SyncLinkState;
  retry_in: number;
  error: string | null;
}
export interface SyncProgress {
  stage: string;
  done: number;
  total: number;
  label: string;
}
export interface SyncReport {
  pulled: number;
  pushed: number;
  skipped: boolean;
  cancelled: boolean;
  errors: string[];
}

export interface SyncHandlers {
  onLink?: (status: SyncLinkStatus) => void;
  onStart?: () => void;
  onProgress?: (progress: SyncProgress) => void;
  onSynced?: (report: SyncReport) => void;
  onError?: (message: string) => void;
}

export const IDLE_LINK: SyncLinkStatus = { state: 'idle', retry_in: 0, error: null };

export const isConfigured = (config: StoredSyncConfig | null): config is StoredSyncConfig =>
  config !== null && config.base !== '' && config.tokenStored;

function readRecord(): Record<string, unknown> | null {
  try {
    const raw = window.localStorage.getItem(SYNC_CONFIG_KEY);
    if (raw === null) return null;
    const value: unknown = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * The address trimmed and without a user name or password: those would be
 * stored here, sent with every request and shown in its errors.
 */
export function withoutUserPart(base: string): string {
  const trimmed = base.trim();
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return trimmed;
  }
  if (url.username === '' && url.password === '') return trimmed;
  url.username = '';
  url.password = '';
  const bare = url.href;
  // The URL writes "/" after a bare host; the address had none.
  return url.pathname === '/' && !/\/$/.test(trimmed) && url.search === '' && url.hash === '' ? bare.slice(0, -1) : bare;
}

function writeBase(base: string): void {
  try {
    window.localStorage.setItem(SYNC_CONFIG_KEY, JSON.stringify({ base: withoutUserPart(base) }));
  } catch {
    // Storage faults never reach the user.
  }
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The stored address and whether a token is in the key store; none without an address or off the host. */
export async function loadSyncConfig(): Promise<StoredSyncConfig | null> {
  const host = desktopHost();
  if (!host) return null;
  const record = readRecord();
  if (!record) return null;
  const written = typeof record.base === 'string' ? record.base.trim() : '';
  const base = withoutUserPart(written);
  try {
    // An old record still holding its token: move it into the key store once.
    if ('token' in record) {
      const token = typeof record.token === 'string' ? record.token.trim() : '';
      if (token !== '') await host.invoke('secret_store', { name: SYNC_SECRET_NAME, value: token });
      writeBase(base);
    } else if (base !== written) {
      writeBase(base);
    }
    if (base === '') return null;
    const status = (await host.invoke('secret_status', { name: SYNC_SECRET_NAME })) as { stored?: unknown } | null;
    return { base, tokenStored: status?.stored === true };
  } catch {
    return null;
  }
}

/** Stores the address, and a typed token in the key store. */
export async function saveSyncConfig(config: SyncStart): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  writeBase(config.base.trim());
  const token = config.token?.trim() ?? '';
  if (token !== '') await host.invoke('secret_store', { name: SYNC_SECRET_NAME, value: token });
}

export async function clearSyncConfig(): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  try {
    window.localStorage.removeItem(SYNC_CONFIG_KEY);
  } catch {
    // ignored
  }
  try {
    await host.invoke('secret_delete', { name: SYNC_SECRET_NAME });
  } catch {
    // ignored: the address is gone, so nothing starts with the token
  }
  watchKey = null;
}

function commandArgs(config: SyncStart): Record<string, unknown> {
  const token = config.token?.trim() ?? '';
  const base = withoutUserPart(config.base);
  return token === '' ? { base } : { base, token };
}

export async function syncNow(config: SyncStart): Promise<SyncReport> {
  const host = desktopHost();
  if (!host) throw new Error(NEED_CONFIG_TEXT);
  try {
    return (await host.invoke('reading_sync_now', commandArgs(config))) as SyncReport;
  } catch (error) {
    throw new Error(errorText(error));
  }
}

// What this page last started the watch with, and the last link state it heard.
let watchKey: string | null = null;
let lastLink: SyncLinkStatus = IDLE_LINK;
let linkListener: Promise<unknown> | null = null;

function keepLinkState(): void {
  const host = desktopHost();
  if (!host || linkListener) return;
  linkListener = host.listen('reading://link', (payload) => {
    lastLink = payload as SyncLinkStatus;
  });
}

export function lastLinkStatus(): SyncLinkStatus {
  return lastLink;
}

export async function startSyncWatch(config: SyncStart): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  keepLinkState();
  try {
    await host.invoke('reading_sync_watch_start', commandArgs(config));
  } catch (error) {
    throw new Error(errorText(error));
  }
  watchKey = withoutUserPart(config.base);
  // The native side is connecting now; its event may come later than the next visit.
  if (lastLink.state === 'idle') lastLink = { state: 'connecting', retry_in: 0, error: null };
}

/**
 * Starts the watch unless this page already did with this address and it is
 * not idle: every connect runs a full synchronisation, so no visit should
 * cause one by itself.
 */
export async function ensureSyncWatch(config: StoredSyncConfig): Promise<boolean> {
  if (!desktopHost() || !isConfigured(config)) return false;
  if (watchKey === config.base && lastLink.state !== 'idle') return false;
  // An address that may not carry the token is never sent.
  const refusal = checkSyncBase(config.base);
  if (refusal) throw new Error(refusal);
  await startSyncWatch({ base: config.base });
  return true;
}

export async function stopSyncWatch(): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  watchKey = null;
  lastLink = IDLE_LINK;
  try {
    await host.invoke('reading_sync_watch_stop', {});
  } catch (error) {
    throw new Error(errorText(error));
  }
}

export async function cancelSync(): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  await host.invoke('reading_sync_cancel', {});
}

export function subscribeSync(handlers: SyncHandlers): () => void {
  const host = desktopHost();
  if (!host) return () => {};
  keepLinkState();
  const pending: Array<Promise<() => void>> = [];
  const on = (event: string, fn: ((payload: unknown) => void) | undefined) => {
    if (fn) pending.push(host.listen(event, fn));
  };
  on('reading://link', handlers.onLink && ((p) => handlers.onLink!(p as SyncLinkStatus)));
  on('reading://sync-start', handlers.onStart && (() => handlers.onStart!()));
  on('reading://sync-progress', handlers.onProgress && ((p) => handlers.onProgress!(p as SyncProgress)));
  on('reading://synced', handlers.onSynced && ((p) => handlers.onSynced!(p as SyncReport)));
  on('reading://sync-error', handlers.onError && ((p) => handlers.onError!(errorText(p))));
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    for (const p of pending) void p.then((stop) => stop());
  };
}

const LOOPBACK_V4 = /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

/** The refusal text for an address that may not carry the token, or null. */
export function checkSyncBase(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base.trim());
  } catch {
    return HTTPS_REQUIRED_TEXT;
  }
  if (url.protocol === 'https:') return null;
  if (url.protocol !== 'http:') return HTTPS_REQUIRED_TEXT;
  const host = url.hostname.toLowerCase();
  if (host === 'localhost' || host === '[::1]' || LOOPBACK_V4.test(host)) return null;
  return HTTPS_REQUIRED_TEXT;
}

export function shortenLabel(label: string): string {
  return label.length > 22 ? `${label.slice(0, 22)}…` : label;
}

export function syncSummaryText(report: SyncReport): string {
  if (report.skipped) return '同步已在进行中';
  const parts = [`下行 ${report.pulled}`, `上行 ${report.pushed}`];
  if (report.cancelled) parts.push('已取消');
  if (report.errors.length > 0) parts.push(report.errors[0]!);
  return parts.join(' · ');
}

export function syncProgressText(progress: SyncProgress): string {
  if (progress.stage === 'reconcile') return '正在读取服务器清单…';
  if (progress.stage === 'push') return `正在上传 ${progress.done + 1}/${progress.total}：${shortenLabel(progress.label)}`;
  if (progress.stage === 'pull') return `正在取 ${progress.done + 1}/${progress.total}：${shortenLabel(progress.label)}`;
  return '对账完成';
}

export function linkStateText(status: SyncLinkStatus): string {
  if (status.state === 'online') return '自动同步已连接';
  if (status.state === 'connecting') return '正在连接…';
  if (status.state === 'offline') return status.retry_in > 0 ? `离线，${status.retry_in}s 后重试` : '离线';
  return '自动同步未启用';
}

export function resetSyncForTests(): void {
  watchKey = null;
  lastLink = IDLE_LINK;
  linkListener = null;
}
