import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  APP_SETTINGS_KEY,
  PROVIDER_SETTINGS_KEY,
  currentAppSettings,
  defaultAppSettings,
  loadProviderSettings,
  memorySecretBackend,
  normalizeAppSettings,
  normalizeMobileTabBar,
  normalizeProviderSettings,
  resetAppSettingsForTests,
  saveProviderSettings,
  setSecretBackend,
  subscribeAppSettings,
  updateAppSettings,
  type SecretBackend,
} from '../src/app/settings';
import { clearTrackingLog, trackEvent, trackingLog } from '../src/app/tracking';

beforeEach(() => {
  localStorage.clear();
  resetAppSettingsForTests();
  clearTrackingLog();
});

describe('app settings', () => {
  it.each([
    ['not JSON', 'not json {', defaultAppSettings()],
    [
      'bad density keeps the other fields',
      JSON.stringify({ density: 'dense', openSession: 'new-tab', exportPrefix: '  x ' }),
      { ...defaultAppSettings(), openSession: 'new-tab', exportPrefix: '  x ' },
    ],
    ['text "false" is no boolean', JSON.stringify({ confirmCompletion: 'false' }), defaultAppSettings()],
    ['a real false', JSON.stringify({ confirmCompletion: false }), { ...defaultAppSettings(), confirmCompletion: false }],
    ['choice matches case', JSON.stringify({ mobileTabStyle: 'Classic' }), defaultAppSettings()],
  ])('reads a stored record: %s', (_name, stored, expected) => {
    localStorage.setItem(APP_SETTINGS_KEY, stored);
    expect(currentAppSettings()).toEqual(expected);
  });

  it.each([
    [['capture', 'goal', 'goal', 'ai'], ['goal', 'ai']],
    [['goal'], ['goal', 'reading', 'overview']],
    [
      ['overview', 'reading', 'workspaces', 'goal', 'quadrant', 'ai', 'review', 'contract'],
      ['overview', 'reading', 'workspaces', 'goal', 'quadrant', 'ai'],
    ],
    [['nope', 3, 'review', 'contract'], ['review', 'contract']],
    ['goal,ai', ['goal', 'reading', 'overview']],
  ])('normalises the tab bar order %j', (order, expected) => {
    expect(normalizeMobileTabBar({ order, version: 2 })).toEqual({ order: expected, version: 1 });
  });

  it('drops unknown keys and a non-object reads as defaults', () => {
    expect(normalizeAppSettings([1, 2])).toEqual(defaultAppSettings());
    expect(Object.keys(normalizeAppSettings({ extra: 1 }))).not.toContain('extra');
  });

  it('rewrites a stored record in key order at the first subscription only', () => {
    localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify({ mobileTabBar: { version: 2, order: ['ai', 'goal'] }, density: 'medium' }));
    const off = subscribeAppSettings(() => undefined);
    const text = localStorage.getItem(APP_SETTINGS_KEY)!;
    expect(Object.keys(JSON.parse(text))).toEqual([
      'confirmCompletion',
      'density',
      'openSession',
      'usageAnalytics',
      'clipboardImport',
      'lightboxOutsideClose',
      'exportNaming',
      'exportPrefix',
      'exportSuffix',
      'mobileTabBar',
      'mobileTabStyle',
    ]);
    expect(text).toContain('"mobileTabBar":{"order":["ai","goal"],"version":1}');
    expect(JSON.parse(text).density).toBe('medium');
    // A second subscriber does not rewrite again.
    localStorage.setItem(APP_SETTINGS_KEY, '{"density":"efficient"}');
    const off2 = subscribeAppSettings(() => undefined);
    expect(localStorage.getItem(APP_SETTINGS_KEY)).toBe('{"density":"efficient"}');
    off();
    off2();
  });

  it('leaves a non-JSON record alone at subscription', () => {
    localStorage.setItem(APP_SETTINGS_KEY, '{oops');
    subscribeAppSettings(() => undefined)();
    expect(localStorage.getItem(APP_SETTINGS_KEY)).toBe('{oops');
  });

  it('update merges, stores, notifies and survives a refused write', () => {
    const seen: string[] = [];
    const off = subscribeAppSettings(() => seen.push(currentAppSettings().density));
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const next = updateAppSettings({ density: 'efficient' });
    spy.mockRestore();
    expect(next.density).toBe('efficient');
    expect(currentAppSettings().density).toBe('efficient');
    expect(seen).toEqual(['efficient']);
    updateAppSettings({ confirmCompletion: false });
    expect(JSON.parse(localStorage.getItem(APP_SETTINGS_KEY)!)).toMatchObject({ density: 'efficient', confirmCompletion: false });
    off();
  });

  it('switching usage statistics off stops the very next event', () => {
    trackEvent('a');
    updateAppSettings({ usageAnalytics: false });
    trackEvent('b');
    updateAppSettings({ usageAnalytics: true });
    trackEvent('c');
    expect(trackingLog().map((e) => (e.kind === 'event' ? e.name : e.path))).toEqual(['a', 'c']);
  });
});

describe('provider settings', () => {
  function recordingBackend(): SecretBackend & { calls: string[] } {
    const inner = memorySecretBackend();
    const calls: string[] = [];
    return {
      calls,
      store: async (n, v) => {
        calls.push(`store:${n}:${v}`);
        await inner.store(n, v);
      },
      status: async (n) => inner.status(n),
      remove: async (n) => {
        calls.push(`delete:${n}`);
        await inner.remove(n);
      },
    };
  }

  it('normalises provider, model and custom models', () => {
    expect(normalizeProviderSettings({ provider: 'OpenAI', model: '', custom_models: [' a ', 'a', 3, ''] })).toEqual({
      provider: 'anthropic',
      api_key_stored: false,
      base_url: '',
      model: 'claude-opus-5',
      custom_models: ['a'],
    });
    expect(normalizeProviderSettings({ provider: 'openai', base_url: ' http://x ' })).toMatchObject({
      model: 'gpt-5.6-sol',
      base_url: 'http://x',
    });
    expect(normalizeProviderSettings({ custom_models: 'a' }).custom_models).toEqual([]);
  });

  it('moves a stored key into the secret store and rewrites the record without it', async () => {
    const backend = recordingBackend();
    setSecretBackend(backend);
    localStorage.setItem(PROVIDER_SETTINGS_KEY, JSON.stringify({ provider: 'openai', api_key: 'sk-secret', model: 'm' }));
    const settings = await loadProviderSettings();
    expect(settings).toMatchObject({ provider: 'openai', model: 'm', api_key_stored: true });
    expect(JSON.stringify(settings)).not.toContain('sk-secret');
    expect(localStorage.getItem(PROVIDER_SETTINGS_KEY)).not.toContain('sk-secret');
    expect(localStorage.getItem(PROVIDER_SETTINGS_KEY)).not.toContain('api_key');
    expect(backend.calls).toEqual(['store:provider-api-key:sk-secret']);
  });

  it('saving with an empty key keeps the stored key and never deletes it', async () => {
    const backend = recordingBackend();
    setSecretBackend(backend);
    await saveProviderSettings({ provider: 'anthropic', api_key: 'k1' });
    const saved = await saveProviderSettings({ provider: 'anthropic', api_key: '', model: 'claude-fable-5' });
    expect(saved.api_key_stored).toBe(true);
    expect(backend.calls).toEqual(['store:provider-api-key:k1']);
    expect(JSON.parse(localStorage.getItem(PROVIDER_SETTINGS_KEY)!)).toEqual({
      provider: 'anthropic',
      base_url: '',
      model: 'claude-fable-5',
      custom_models: [],
    });
  });

  it('a refused write fails the save', async () => {
    setSecretBackend(recordingBackend());
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    await expect(saveProviderSettings({ provider: 'openai' })).rejects.toThrow();
  });

  it('missing or broken records read as the anthropic defaults', async () => {
    setSecretBackend(recordingBackend());
    expect(await loadProviderSettings()).toMatchObject({ provider: 'anthropic', model: 'claude-opus-5' });
    localStorage.setItem(PROVIDER_SETTINGS_KEY, '[broken');
    expect(await loadProviderSettings()).toMatchObject({ provider: 'anthropic', api_key_stored: false });
  });
});

describe('provider key on the desktop host', () => {
  it('goes through the secret commands under "provider-api-key"', async () => {
    setSecretBackend(null);
    const calls: Array<[string, unknown]> = [];
    let stored = false;
    window.__MIRL_HOST__ = {
      label: 'main',
      invoke: async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        if (command === 'secret_store') stored = true;
        if (command === 'secret_delete') stored = false;
        return command === 'secret_status' ? { stored } : null;
      },
      listen: async () => () => undefined,
      hideWindow: async () => undefined,
      openDialog: async () => null,
      assetUrl: (p: string) => p,
      _emit: () => undefined,
    };
    try {
      const { deleteProviderApiKey } = await import('../src/app/settings');
      const saved = await saveProviderSettings({ provider: 'openai', api_key: ' sk-1 ' });
      expect(saved.api_key_stored).toBe(true);
      expect(calls[0]).toEqual(['secret_store', { name: 'provider-api-key', value: 'sk-1' }]);
      expect(localStorage.getItem(PROVIDER_SETTINGS_KEY)).not.toContain('sk-1');
      await deleteProviderApiKey();
      expect(calls.map((c) => c[0])).toContain('secret_delete');
      expect((await loadProviderSettings()).api_key_stored).toBe(false);
    } finally {
      delete window.__MIRL_HOST__;
    }
  });
});
