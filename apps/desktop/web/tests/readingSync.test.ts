import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  SYNC_CONFIG_KEY,
  checkSyncBase,
  clearSyncConfig,
  ensureSyncWatch,
  linkStateText,
  loadSyncConfig,
  resetSyncForTests,
  saveSyncConfig,
  syncNow,
  syncProgressText,
  syncSummaryText,
  withoutUserPart,
} from '../src/reading/sync/readingSync';
import { fakeHostInit } from './e2e/fakeHost/init';

beforeEach(() => {
  window.localStorage.clear();
  resetSyncForTests();
});
afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

const HTTPS_TEXT = '同步服务器必须使用 https 地址（http 仅限本机地址）';

describe('checkSyncBase', () => {
  it.each([
    ['https://sync.invalid', null],
    ['https://sync.invalid/base/', null],
    ['http://127.5.5.5:8080', null],
    ['http://[::1]:9000', null],
    ['http://LOCALHOST', null],
    ['http://sync.invalid', HTTPS_TEXT],
    ['http://10.0.0.1', HTTPS_TEXT],
    ['http://[::2]', HTTPS_TEXT],
    ['http://127.0.0.1.sync.invalid', HTTPS_TEXT],
    ['ftp://sync.invalid', HTTPS_TEXT],
    ['sync.invalid', HTTPS_TEXT],
  ])('%s → %j', (base, expected) => {
    expect(checkSyncBase(base)).toBe(expected);
  });
});

describe('sync texts', () => {
  const report = { pulled: 3, pushed: 0, skipped: false, cancelled: false, errors: [] as string[] };
  it.each([
    [report, '下行 3 · 上行 0'],
    [{ ...report, cancelled: true, errors: ['第一条', '第二条'] }, '下行 3 · 上行 0 · 已取消 · 第一条'],
    [{ ...report, skipped: true }, '同步已在进行中'],
  ])('summary %#', (input, expected) => {
    expect(syncSummaryText(input)).toBe(expected);
  });

  it.each([
    [{ stage: 'push', done: 0, total: 5, label: 'a'.repeat(30) }, `正在上传 1/5：${'a'.repeat(22)}…`],
    [{ stage: 'pull', done: 1, total: 2, label: 'a'.repeat(22) }, `正在取 2/2：${'a'.repeat(22)}`],
    // An emoji is two UTF-16 units: 21 letters and one emoji are 23 units.
    [{ stage: 'pull', done: 0, total: 1, label: `${'a'.repeat(21)}😀` }, `正在取 1/1：${'a'.repeat(21)}\ud83d…`],
    [{ stage: 'reconcile', done: 0, total: 0, label: '' }, '正在读取服务器清单…'],
    [{ stage: 'done', done: 3, total: 3, label: '' }, '对账完成'],
  ])('progress %#', (input, expected) => {
    expect(syncProgressText(input)).toBe(expected);
  });

  it.each([
    [{ state: 'online', retry_in: 0, error: null }, '自动同步已连接'],
    [{ state: 'connecting', retry_in: 0, error: null }, '正在连接…'],
    [{ state: 'offline', retry_in: 0, error: 'x' }, '离线'],
    [{ state: 'offline', retry_in: 20, error: 'x' }, '离线，20s 后重试'],
    [{ state: 'idle', retry_in: 0, error: null }, '自动同步未启用'],
  ] as const)('link %#', (input, expected) => {
    expect(linkStateText(input)).toBe(expected);
  });
});

describe('sync configuration', () => {
  it('keeps only the address in local storage and the token in the key store', async () => {
    fakeHostInit({ label: 'main' });
    await saveSyncConfig({ base: ' https://sync.invalid ', token: ' secret-1 ' });
    expect(window.localStorage.getItem(SYNC_CONFIG_KEY)).toBe('{"base":"https://sync.invalid"}');
    expect(window.__MIRL_FAKE__!.storedSecret('sync-token')).toBe('secret-1');
    await expect(loadSyncConfig()).resolves.toEqual({ base: 'https://sync.invalid', tokenStored: true });
    await clearSyncConfig();
    expect(window.localStorage.getItem(SYNC_CONFIG_KEY)).toBeNull();
    expect(window.__MIRL_FAKE__!.storedSecret('sync-token')).toBeNull();
    await expect(loadSyncConfig()).resolves.toBeNull();
  });

  it('moves an old record’s token into the key store', async () => {
    fakeHostInit({ label: 'main' });
    window.localStorage.setItem(SYNC_CONFIG_KEY, JSON.stringify({ base: 'https://sync.invalid', token: 'old' }));
    await expect(loadSyncConfig()).resolves.toEqual({ base: 'https://sync.invalid', tokenStored: true });
    expect(window.localStorage.getItem(SYNC_CONFIG_KEY)).toBe('{"base":"https://sync.invalid"}');
    expect(window.__MIRL_FAKE__!.storedSecret('sync-token')).toBe('old');
  });

  it.each([
    ['http://alice:S3CRETPW@127.0.0.1:8123', 'http://127.0.0.1:8123'],
    [' https://alice@sync.invalid/api/ ', 'https://sync.invalid/api/'],
    ['https://:pw@sync.invalid/', 'https://sync.invalid/'],
    ['https://sync.invalid', 'https://sync.invalid'],
    ['sync.invalid', 'sync.invalid'],
  ])('drops the user part of %j', (written, bare) => {
    expect(withoutUserPart(written)).toBe(bare);
  });

  it('never stores, sends or keeps a password written into the address', async () => {
    fakeHostInit({ label: 'main' });
    await saveSyncConfig({ base: 'http://alice:S3CRETPW@127.0.0.1:8123', token: 't' });
    expect(window.localStorage.getItem(SYNC_CONFIG_KEY)).toBe('{"base":"http://127.0.0.1:8123"}');
    await syncNow({ base: 'http://alice:S3CRETPW@127.0.0.1:8123' }).catch(() => undefined);
    await ensureSyncWatch({ base: 'http://alice:S3CRETPW@127.0.0.1:8123', tokenStored: true });
    const sent = window.__MIRL_FAKE__!.calls.filter((c) => c.command.startsWith('reading_sync'));
    expect(sent.map((c) => c.args)).toEqual([{ base: 'http://127.0.0.1:8123' }, { base: 'http://127.0.0.1:8123' }]);
    // A record kept before this is cleaned when it is read.
    window.localStorage.setItem(SYNC_CONFIG_KEY, JSON.stringify({ base: 'https://bob:pw@sync.invalid' }));
    await expect(loadSyncConfig()).resolves.toEqual({ base: 'https://sync.invalid', tokenStored: true });
    expect(window.localStorage.getItem(SYNC_CONFIG_KEY)).toBe('{"base":"https://sync.invalid"}');
  });

  it('treats a broken record as none and does nothing off the host', async () => {
    window.localStorage.setItem(SYNC_CONFIG_KEY, '{"base":"https://sync.invalid"}');
    await expect(loadSyncConfig()).resolves.toBeNull();
    fakeHostInit({ label: 'main' });
    window.localStorage.setItem(SYNC_CONFIG_KEY, 'not json');
    await expect(loadSyncConfig()).resolves.toBeNull();
  });

  it('starts the watch once per address until it goes idle', async () => {
    fakeHostInit({ label: 'main' });
    const starts = () => window.__MIRL_FAKE__!.calls.filter((c) => c.command === 'reading_sync_watch_start');
    await saveSyncConfig({ base: 'https://sync.invalid', token: 't' });
    const config = (await loadSyncConfig())!;
    for (let i = 0; i < 3; i += 1) await ensureSyncWatch(config);
    expect(starts()).toEqual([{ command: 'reading_sync_watch_start', args: { base: 'https://sync.invalid' } }]);
    await ensureSyncWatch({ ...config, base: 'https://other.invalid' });
    expect(starts()).toHaveLength(2);
    window.__MIRL_FAKE__!.emit('reading://link', { state: 'idle', retry_in: 0, error: null });
    await ensureSyncWatch({ ...config, base: 'https://other.invalid' });
    expect(starts()).toHaveLength(3);
    await expect(ensureSyncWatch({ base: 'https://x.invalid', tokenStored: false })).resolves.toBe(false);
  });

  it('never starts the watch for a plain-http address off the machine', async () => {
    fakeHostInit({ label: 'main' });
    await expect(ensureSyncWatch({ base: 'http://sync.invalid', tokenStored: true })).rejects.toThrow(HTTPS_TEXT);
    expect(window.__MIRL_FAKE__!.calls.filter((c) => c.command.startsWith('reading_sync'))).toEqual([]);
  });
});
