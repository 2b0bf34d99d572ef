import { useSyncExternalStore } from 'react';
import { invokeCommand } from '../bridge/invoke';
import { hasDesktopHost } from '../bridge/transport';

// Interface preferences, kept on the device only.

export const APP_SETTINGS_KEY = 'mirl.app-settings.v1';
export const PROVIDER_SETTINGS_KEY = 'mirl.provider-settings.v1';
export const PROVIDER_SECRET_NAME = 'provider-api-key';

export const settingsViewIds = [
  'overview',
  'reading',
  'workspaces',
  'goal',
  'quadrant',
  'capture',
  'ai',
  'review',
  'contract',
] as const;
export type SettingsViewId = (typeof settingsViewIds)[number];

export type Density = 'normal' | 'medium' | 'efficient';
export type OpenSession = 'reuse' | 'new-tab' | 'reuse-existing';
export type ExportNaming = 'product-suffix' | 'plain' | 'custom';
export type MobileTabStyle = 'apple' | 'classic';

export interface MobileTabBarSettings {
  order: SettingsViewId[];
  version: 1;
}

export interface AppSettings {
  confirmCompletion: boolean;
  density: Density;
  openSession: OpenSession;
  usageAnalytics: boolean;
  clipboardImport: boolean;
  lightboxOutsideClose: boolean;
  exportNaming: ExportNaming;
  exportPrefix: string;
  exportSuffix: string;
  mobileTabBar: MobileTabBarSettings;
  mobileTabStyle: MobileTabStyle;
}

const defaultTabOrder: SettingsViewId[] = ['goal', 'reading', 'overview'];

export function defaultAppSettings(): AppSettings {
  return {
    confirmCompletion: true,
    density: 'normal',
    openSession: 'reuse',
    usageAnalytics: true,
    clipboardImport: true,
    lightboxOutsideClose: true,
    exportNaming: 'product-suffix',
    exportPrefix: '',
    exportSuffix: '',
    mobileTabBar: { order: [...defaultTabOrder], version: 1 },
    mobileTabStyle: 'apple',
  };
}

function asObject(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function pickBool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function pickChoice<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function isSettingsViewId(value: unknown): value is SettingsViewId {
  return typeof value === 'string' && (settingsViewIds as readonly string[]).includes(value);
}

export function normalizeMobileTabBar(value: unknown): MobileTabBarSettings {
  const raw = asObject(value);
  const taken: SettingsViewId[] = [];
  if (Array.isArray(raw.order)) {
    for (const entry of raw.order) {
      if (taken.length >= 6) break;
      if (entry === 'capture' || !isSettingsViewId(entry) || taken.includes(entry)) continue;
      taken.push(entry);
    }
  }
  return { order: taken.length < 2 ? [...defaultTabOrder] : taken, version: 1 };
}

export function normalizeAppSettings(value: unknown): AppSettings {
  const raw = asObject(value);
  const d = defaultAppSettings();
  // Key order here is the stored key order.
  return {
    confirmCompletion: pickBool(raw.confirmCompletion, d.confirmCompletion),
    density: pickChoice(raw.density, ['normal', 'medium', 'efficient'] as const, d.density),
    openSession: pickChoice(raw.openSession, ['reuse', 'new-tab', 'reuse-existing'] as const, d.openSession),
    usageAnalytics: pickBool(raw.usageAnalytics, d.usageAnalytics),
    clipboardImport: pickBool(raw.clipboardImport, d.clipboardImport),
    lightboxOutsideClose: pickBool(raw.lightboxOutsideClose, d.lightboxOutsideClose),
    exportNaming: pickChoice(raw.exportNaming, ['product-suffix', 'plain', 'custom'] as const, d.exportNaming),
    exportPrefix: typeof raw.exportPrefix === 'string' ? raw.exportPrefix : d.exportPrefix,
    exportSuffix: typeof raw.exportSuffix === 'string' ? raw.exportSuffix : d.exportSuffix,
    mobileTabBar: normalizeMobileTabBar(raw.mobileTabBar),
    mobileTabStyle: pickChoice(raw.mobileTabStyle, ['apple', 'classic'] as const, d.mobileTabStyle),
  };
}

// Local storage never fails an operation: a failing read gives null, a failing write is ignored.
function readStorage(key: string): string | null {
  try {
    if (typeof window === 'undefined' || !window.localStorage) return null;
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, text: string): boolean {
  try {
    if (typeof window === 'undefined' || !window.localStorage) return false;
    window.localStorage.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

function parseJson(text: string | null): { ok: true; value: unknown } | { ok: false } {
  if (text === null) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

let cached: AppSettings | null = null;
const listeners = new Set<() => void>();

function loadAppSettings(): AppSettings {
  const parsed = parseJson(readStorage(APP_SETTINGS_KEY));
  return parsed.ok ? normalizeAppSettings(parsed.value) : defaultAppSettings();
}

export function currentAppSettings(): AppSettings {
  if (cached === null) cached = loadAppSettings();
  return cached;
}

export function updateAppSettings(partial: Partial<AppSettings>): AppSettings {
  const next = normalizeAppSettings({ ...currentAppSettings(), ...partial });
  cached = next;
  writeStorage(APP_SETTINGS_KEY, JSON.stringify(next));
  for (const listener of [...listeners]) listener();
  return next;
}

export function subscribeAppSettings(listener: () => void): () => void {
  if (listeners.size === 0) {
    // Bring a stored record into the current form and key order.
    const text = readStorage(APP_SETTINGS_KEY);
    const parsed = parseJson(text);
    if (parsed.ok) {
      const normal = JSON.stringify(normalizeAppSettings(parsed.value));
      if (normal !== text) writeStorage(APP_SETTINGS_KEY, normal);
    }
  }
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function appSettingsStore(): [AppSettings, (partial: Partial<AppSettings>) => AppSettings] {
  const settings = useSyncExternalStore(subscribeAppSettings, currentAppSettings, currentAppSettings);
  return [settings, updateAppSettings];
}

/** Forgets the cached record and listeners; for tests that swap local storage. */
export function resetAppSettingsForTests(): void {
  cached = null;
  listeners.clear();
}

// ---- model provider ----

export type ProviderName = 'anthropic' | 'openai';

export const providerModelCatalogue: Record<ProviderName, string[]> = {
  anthropic: ['claude-opus-5', 'claude-fable-5'],
  openai: ['gpt-5.6-sol', 'gpt-5.6-terra'],
};

/** What the page holds: never the key itself, only whether one is stored. */
export interface ProviderSettings {
  provider: ProviderName;
  api_key_stored: boolean;
  base_url: string;
  model: string;
  custom_models: string[];
}

/** What a save takes: the key field as typed; empty keeps a stored key. */
export interface ProviderSettingsInput {
  provider: unknown;
  api_key?: string;
  base_url?: unknown;
  model?: unknown;
  custom_models?: unknown;
}

export interface SecretBackend {
  store(name: string, value: string): Promise<void>;
  status(name: string): Promise<boolean>;
  remove(name: string): Promise<void>;
}

/** Outside the desktop host the key lives in page memory only. */
export function memorySecretBackend(): SecretBackend {
  const values = new Map<string, string>();
  return {
    async store(name, value) {
      values.set(name, value);
    },
    async status(name) {
      return values.has(name);
    },
    async remove(name) {
      values.delete(name);
    },
  };
}

/** The host's credential store, through its secret commands. */
export function hostSecretBackend(): SecretBackend {
  return {
    async store(name, value) {
      await invokeCommand('secret_store', { name, value });
    },
    async status(name) {
      const answer = await invokeCommand<{ stored?: unknown }>('secret_status', { name });
      return answer?.stored === true;
    },
    async remove(name) {
      await invokeCommand('secret_delete', { name });
    },
  };
}

const pageMemorySecrets = memorySecretBackend();
let secretOverride: SecretBackend | null = null;

/** Replaces the backend (tests); null returns to the transport's own. */
export function setSecretBackend(backend: SecretBackend | null): void {
  secretOverride = backend;
}

function activeSecrets(): SecretBackend {
  return secretOverride ?? (hasDesktopHost() ? hostSecretBackend() : pageMemorySecrets);
}

export function defaultProviderSettings(provider: ProviderName = 'anthropic'): ProviderSettings {
  return {
    provider,
    api_key_stored: false,
    base_url: '',
    model: providerModelCatalogue[provider][0] ?? '',
    custom_models: [],
  };
}

function normalizeCustomModels(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const entry of value) {
    if (typeof entry !== 'string') continue;
    const trimmed = entry.trim();
    if (trimmed && !out.includes(trimmed)) out.push(trimmed);
  }
  return out;
}

export function normalizeProviderSettings(value: unknown): ProviderSettings {
  const raw = asObject(value);
  const provider: ProviderName = raw.provider === 'openai' ? 'openai' : 'anthropic';
  const model = typeof raw.model === 'string' ? raw.model.trim() : '';
  return {
    provider,
    api_key_stored: raw.api_key_stored === true,
    base_url: typeof raw.base_url === 'string' ? raw.base_url.trim() : '',
    model: model || (providerModelCatalogue[provider][0] ?? ''),
    custom_models: normalizeCustomModels(raw.custom_models),
  };
}

function storedProviderText(settings: ProviderSettings): string {
  return JSON.stringify({
    provider: settings.provider,
    base_url: settings.base_url,
    model: settings.model,
    custom_models: settings.custom_models,
  });
}

async function keyStored(): Promise<boolean> {
  try {
    return await activeSecrets().status(PROVIDER_SECRET_NAME);
  } catch {
    return false;
  }
}

export async function loadProviderSettings(): Promise<ProviderSettings> {
  const parsed = parseJson(readStorage(PROVIDER_SETTINGS_KEY));
  if (!parsed.ok) return { ...defaultProviderSettings(), api_key_stored: await keyStored() };
  const raw = asObject(parsed.value);
  const settings = normalizeProviderSettings({ ...raw, api_key_stored: false });
  if ('api_key' in raw) {
    // An older record still holds the key: move it to the secret store and drop it here.
    const key = typeof raw.api_key === 'string' ? raw.api_key : '';
    try {
      if (key) await activeSecrets().store(PROVIDER_SECRET_NAME, key);
      writeStorage(PROVIDER_SETTINGS_KEY, storedProviderText(settings));
    } catch {
      // Keep the record as it is; the next read tries again.
    }
  }
  return { ...settings, api_key_stored: await keyStored() };
}

/** Why a save failed: the page's storage refused the record, or the credential store the key. */
export type ProviderSaveErrorKind = 'storage-refused' | 'secret-store';

export class ProviderSaveError extends Error {
  readonly kind: ProviderSaveErrorKind;

  constructor(message: string, kind: ProviderSaveErrorKind) {
    super(message);
    this.name = 'ProviderSaveError';
    this.kind = kind;
  }
}

export async function saveProviderSettings(input: ProviderSettingsInput): Promise<ProviderSettings> {
  const settings = normalizeProviderSettings({ ...input, api_key_stored: false });
  const key = typeof input.api_key === 'string' ? input.api_key.trim() : '';
  if (!writeStorage(PROVIDER_SETTINGS_KEY, storedProviderText(settings))) {
    throw new ProviderSaveError('设备拒绝写入模型设置', 'storage-refused');
  }
  if (key) {
    try {
      await activeSecrets().store(PROVIDER_SECRET_NAME, key);
    } catch (error) {
      throw new ProviderSaveError(error instanceof Error ? error.message : String(error), 'secret-store');
    }
  }
  return { ...settings, api_key_stored: await keyStored() };
}

export async function deleteProviderApiKey(): Promise<void> {
  await activeSecrets().remove(PROVIDER_SECRET_NAME);
}
