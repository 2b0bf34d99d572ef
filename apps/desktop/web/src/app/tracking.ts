import { currentAppSettings } from './settings';

// Usage statistics seam: the sender plugs in here; until then the entries stay in a log.

export type TrackEntry =
  | { kind: 'pageview'; path: string }
  | { kind: 'event'; name: string; data?: Record<string, unknown> };

type Sender = (entry: TrackEntry) => void;

const log: TrackEntry[] = [];
let sender: Sender | null = null;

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

export function trackPageView(path: string): void {
  record({ kind: 'pageview', path });
}

export function trackEvent(name: string, data?: Record<string, unknown>): void {
  record(data === undefined ? { kind: 'event', name } : { kind: 'event', name, data });
}

export function trackingLog(): readonly TrackEntry[] {
  return log;
}

export function clearTrackingLog(): void {
  log.length = 0;
}

export function setTrackingSender(next: Sender | null): void {
  sender = next;
}
