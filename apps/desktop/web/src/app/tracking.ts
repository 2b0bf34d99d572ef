import { currentAppSettings } from './settings';
import { hasDesktopHost } from '../bridge/transport';

// Usage statistics: which views are opened and a few actions, to a collector
// configured at build time. Nothing of a project, a task or a file goes out.

export type TrackEntry =
  | { kind: 'pageview'; path: string; title?: string }
  | { kind: 'event'; name: string; data?: Record<string, unknown> };

type Sender = (entry: TrackEntry) => void;

export const APP_VERSION_TAG = '0.1.2';

export interface AnalyticsConfig {
  endpoint: string;
  websiteId: string;
}

const builtConfig: AnalyticsConfig = {
  endpoint: String(import.meta.env.VITE_MIRL_ANALYTICS_ENDPOINT ?? ''),
  websiteId: String(import.meta.env.VITE_MIRL_ANALYTICS_WEBSITE_ID ?? ''),
};
let config: AnalyticsConfig = builtConfig;

/** Replaces the build's collector settings (tests); null returns to the build's. */
export function setAnalyticsConfig(next: AnalyticsConfig | null): void {
  config = next ?? builtConfig;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The collector's endpoint when it may be used: https (http to loopback only) with the path /api/send. */
export function collectorEndpoint(settings: AnalyticsConfig = config): string | null {
  if (!UUID.test(settings.websiteId)) return null;
  let url: URL;
  try {
    url = new URL(settings.endpoint);
  } catch {
    return null;
  }
  if (url.pathname !== '/api/send' || url.username || url.password) return null;
  if (url.protocol === 'https:') return url.href;
  if (url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname)) return url.href;
  return null;
}

const log: TrackEntry[] = [];
let sender: Sender | null = null;
let pagePath = '/';

export function currentPagePath(): string {
  return pagePath;
}

/** False without a navigator, under automation, or with the switch off; read at each report. */
export function analyticsEnabled(): boolean {
  if (typeof navigator === 'undefined' || !navigator) return false;
  if (navigator.webdriver) return false;
  return currentAppSettings().usageAnalytics;
}

function hostname(): string {
  if (typeof window === 'undefined') return 'unknown';
  const kind = hasDesktopHost() ? 'desktop' : 'web';
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  const system = ua.includes('Mac') ? 'macos' : ua.includes('Win') ? 'windows' : ua.includes('Linux') ? 'linux' : 'other';
  return `${kind}-${system}`;
}

export type AnalyticsFields =
  | { url: string; title: string }
  | { url: string; name: string; data?: Record<string, unknown> };

/** The report's body, members in the collector's order. */
export function analyticsPayload(fields: AnalyticsFields, websiteId: string = config.websiteId): Record<string, unknown> {
  const screenSize = typeof screen !== 'undefined' && screen ? `${screen.width}x${screen.height}` : '';
  const payload: Record<string, unknown> = {
    website: websiteId,
    hostname: hostname(),
    language: typeof navigator !== 'undefined' ? navigator.language : '',
    screen: screenSize,
    tag: APP_VERSION_TAG,
    url: fields.url,
  };
  if ('title' in fields) payload.title = fields.title;
  else {
    payload.name = fields.name;
    if (fields.data !== undefined) payload.data = fields.data;
  }
  return { type: 'event', payload };
}

/** Posts one report when enabled and a collector is configured; answers and failures are ignored. */
export function sendAnalytics(fields: AnalyticsFields): void {
  if (!analyticsEnabled()) return;
  const endpoint = collectorEndpoint();
  if (!endpoint || typeof fetch !== 'function') return;
  try {
    void fetch(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(analyticsPayload(fields)),
      keepalive: true,
    }).catch(() => undefined);
  } catch {
    // A report that fails is lost.
  }
}

function record(entry: TrackEntry): void {
  // Read at the moment of use, so switching statistics off stops the very next entry.
  if (!currentAppSettings().usageAnalytics) return;
  log.push(entry);
  if (typeof window !== 'undefined') {
    (window as unknown as { __mirlUsageLog?: TrackEntry[] }).__mirlUsageLog = log;
  }
  try {
    sender?.(entry);
  } catch {
    // Statistics never fail the interface.
  }
}

export function trackPageView(path: string, title?: string): void {
  if (path === pagePath && title === undefined) return;
  pagePath = path;
  record(title === undefined ? { kind: 'pageview', path } : { kind: 'pageview', path, title });
  sendAnalytics({ url: path, title: title ?? path });
}

export function trackEvent(name: string, data?: Record<string, unknown>): void {
  record(data === undefined ? { kind: 'event', name } : { kind: 'event', name, data });
  sendAnalytics(data === undefined ? { url: pagePath, name } : { url: pagePath, name, data });
}

export function trackingLog(): readonly TrackEntry[] {
  return log;
}

/** Empties the log and forgets the last page (tests). */
export function clearTrackingLog(): void {
  log.length = 0;
  pagePath = '/';
}

export function setTrackingSender(next: Sender | null): void {
  sender = next;
}
