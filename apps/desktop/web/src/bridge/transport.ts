import { desktopHost } from './hostContract';
import { HttpError } from './errors';

export type TransportKind = 'desktop' | 'http' | 'mock';

export interface ServerCapabilities {
  writable: boolean;
  project: string | null;
}

export interface TransportChoice {
  kind: TransportKind;
  capabilities: ServerCapabilities | null;
}

export type WindowLabel = 'main' | 'capture' | (string & {});

/** How long detection waits for /health before falling back to demonstration data. */
export const HEALTH_PROBE_TIMEOUT_MS = 3000;

// Written once by detectTransport; never refreshed while the page lives.
let capabilitiesSlot: ServerCapabilities | null = null;

export function hasDesktopHost(): boolean {
  return desktopHost() !== null;
}

function queryParam(name: string): string | null {
  if (typeof window === 'undefined') return null;
  return new URLSearchParams(window.location.search).get(name);
}

/**
 * The label of the page's window: the host's own label in the desktop
 * program, otherwise "capture" for ?window=capture and "main" for anything else.
 */
export function currentWindowLabel(): WindowLabel {
  const host = desktopHost();
  if (host) return host.label;
  return queryParam('window') === 'capture' ? 'capture' : 'main';
}

export function apiBase(): string {
  if (typeof window === 'undefined') return '';
  const api = queryParam('api');
  if (api !== null) return api.endsWith('/') ? api.slice(0, -1) : api;
  return `${window.location.origin}/api/v1`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export async function probeProjectServer(signal?: AbortSignal): Promise<ServerCapabilities | null> {
  try {
    const response = await fetch(`${apiBase()}/health`, signal ? { signal } : {});
    if (!response.ok) return null;
    const body: unknown = JSON.parse(await response.text());
    if (!isRecord(body) || !body.ok) return null;
    const project = body.project;
    return {
      writable: body.read_only !== true,
      project: typeof project === 'string' ? project : project == null ? null : String(project),
    };
  } catch {
    return null;
  }
}

export async function detectTransport(): Promise<TransportChoice> {
  if (hasDesktopHost()) return { kind: 'desktop', capabilities: null };
  if (typeof window !== 'undefined' && window.location.protocol.startsWith('http')) {
    // A server that accepts the connection but never answers must not keep
    // the window blank: give up after a fixed time and use demonstration data.
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), HEALTH_PROBE_TIMEOUT_MS);
    try {
      capabilitiesSlot = await probeProjectServer(controller.signal);
    } finally {
      clearTimeout(timer);
    }
    if (capabilitiesSlot) return { kind: 'http', capabilities: capabilitiesSlot };
  }
  return { kind: 'mock', capabilities: null };
}

export function currentServerCapabilities(): ServerCapabilities | null {
  return capabilitiesSlot;
}

export function usingProjectServer(): boolean {
  return !hasDesktopHost() && capabilitiesSlot !== null;
}

/** The transport that requests take now, as the API modules decide at each call. */
export function activeTransport(): TransportKind {
  if (hasDesktopHost()) return 'desktop';
  return capabilitiesSlot ? 'http' : 'mock';
}

export interface ServerRequestOptions {
  method?: string;
  body?: unknown;
}

export async function serverRequest<T = unknown>(path: string, options: ServerRequestOptions = {}): Promise<T | null> {
  const init: RequestInit = { method: options.method ?? 'GET' };
  if (options.body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(options.body);
  }
  const response = await fetch(`${apiBase()}${path}`, init);
  const text = await response.text();
  if (!response.ok) {
    // Error pages of proxies are often HTML: keep the status, not a parser error.
    let parsed: unknown = undefined;
    if (text !== '') {
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = undefined;
      }
    }
    const message =
      isRecord(parsed) && 'error' in parsed ? String(parsed.error) : `请求失败（HTTP ${response.status}）`;
    throw new HttpError(message, response.status);
  }
  if (text === '') return null;
  return JSON.parse(text) as T;
}

/** Test seam: forget what detection found. */
export function resetTransportForTests(): void {
  capabilitiesSlot = null;
}
