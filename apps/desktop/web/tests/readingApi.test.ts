import { afterEach, describe, expect, it } from 'vitest';
import { ReadingError, readingApi, resetDemoLibraryForTests, toReadingError } from '../src/reading/readingApi';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
  resetDemoLibraryForTests();
});

describe('toReadingError', () => {
  it.each([
    [new ReadingError('kept'), 'kept'],
    [new Error('from an error'), 'from an error'],
    ['网页返回 HTTP 404', '网页返回 HTTP 404'],
    [{ code: 1 }, '阅读库返回了未知错误'],
    [undefined, '阅读库返回了未知错误'],
  ])('%j → %j', (input, message) => {
    const error = toReadingError(input);
    expect(error).toBeInstanceOf(ReadingError);
    expect(error.name).toBe('ReadingError');
    expect(error.message).toBe(message);
  });
});

describe('readingApi in the desktop host', () => {
  it('sends exactly the argument keys of each command', async () => {
    fakeHostInit({ label: 'main', results: { reading_export_article: { path: '/o/a.html', dir: '/o', images: 0 } } });
    await readingApi.list();
    await readingApi.setProgress('demo1', 30, 'idx:2');
    await readingApi.deleteAnnotation('demo1', 'ann-1');
    await readingApi.exportArticle('demo1', 'html', '/o', { prefix: 'p-', suffix: '' });
    expect(window.__MIRL_FAKE__!.calls).toEqual([
      { command: 'reading_list' },
      { command: 'reading_progress', args: { id: 'demo1', percent: 30, anchor: 'idx:2' } },
      { command: 'reading_annotation_delete', args: { id: 'ann-1' } },
      { command: 'reading_export_article', args: { id: 'demo1', format: 'html', dir: '/o', prefix: 'p-', suffix: '' } },
    ]);
  });

  it('passes the native text on unchanged, unclassified', async () => {
    fakeHostInit({ label: 'main', failures: { reading_quick_add: '不能抓取本机或内网地址' } });
    const error = await readingApi.quickAdd('http://10.0.0.1/').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ReadingError);
    expect((error as ReadingError).message).toBe('不能抓取本机或内网地址');
    expect((error as { kind?: unknown }).kind).toBeUndefined();
  });

  it('delivers parse results until the subscription ends', async () => {
    fakeHostInit({ label: 'main' });
    const seen: unknown[] = [];
    const stop = await readingApi.onParsed((e) => seen.push(e));
    window.__MIRL_FAKE__!.emit('reading://parsed', { id: 'a', status: 'failed', error: 'x' });
    stop();
    window.__MIRL_FAKE__!.emit('reading://parsed', { id: 'b', status: 'ok', error: '' });
    expect(seen).toEqual([{ id: 'a', status: 'failed', error: 'x' }]);
  });
});

describe('readingApi outside the desktop host', () => {
  it('answers from the demonstration library', async () => {
    const list = await readingApi.list();
    expect(list.map((a) => a.kind)).toEqual(['note', 'article', 'article']);
    const added = await readingApi.quickAdd('https://new.example/a');
    expect(added.parse_status).toBe('ok');
    expect((await readingApi.list())[0]!.id).toBe(added.id);
    await expect(readingApi.resumePending()).resolves.toBe(0);
  });

  it('refuses local files and folders with its own texts', async () => {
    await expect(readingApi.importFile('/tmp/a.md')).rejects.toMatchObject({
      name: 'ReadingError',
      message: '浏览器模式没有本地文件读取能力，请在桌面应用中使用',
    });
    const dir = await readingApi.openSavedDir('/tmp').catch((e: unknown) => e);
    expect(dir).not.toBeInstanceOf(ReadingError);
    expect((dir as Error).message).toBe('浏览器版无法打开本机目录，请使用桌面端。');
    await expect(readingApi.openSavedFile('/tmp/a')).rejects.toThrow('浏览器版无法打开本机文件，请使用桌面端。');
  });

  it('subscribes to nothing', async () => {
    let called = false;
    const stop = await readingApi.onParsed(() => (called = true));
    stop();
    expect(called).toBe(false);
  });
});
