import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { copyText } from '../src/app/clipboard';
import { resetAppSettingsForTests, updateAppSettings } from '../src/app/settings';
import { createArticleExportController, EXPORT_DIALOG_TITLE } from '../src/reading/export/ArticleExportController';
import { ClipboardOfferBar } from '../src/reading/export/ClipboardOffer';
import { CLIPBOARD_HANDLED_KEY, clipboardFingerprint } from '../src/reading/export/clipboardFingerprint';
import { detectClipboardLinks } from '../src/reading/export/detectClipboardLinks';
import { exportAffixes } from '../src/reading/export/exportAffixes';
import { DIR_MISSING, ExportNoticeView, type ExportNotice } from '../src/reading/export/notice';
import { EXPORT_RECORDS_KEY, forgetExport, loadExportRecords, rememberExport } from '../src/reading/export/records';
import { resetDemoLibraryForTests } from '../src/reading/readingApi';
import { fakeHostInit } from './e2e/fakeHost/init';

const fake = () => window.__MIRL_FAKE__!;

function setClipboard(writeText: (t: string) => Promise<void>, readText?: () => Promise<string>) {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText, readText } });
}

beforeEach(() => {
  window.localStorage.clear();
  resetAppSettingsForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
  resetDemoLibraryForTests();
});

describe('copyText', () => {
  const refused = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));

  it('the browser first; nothing goes to the host when it writes', async () => {
    fakeHostInit({ label: 'main' });
    const written: string[] = [];
    setClipboard(async (t) => void written.push(t));
    expect(await copyText('路径 ✓')).toEqual({ ok: true });
    expect(written).toEqual(['路径 ✓']);
    expect(fake().calls.filter((c) => c.command === 'clipboard_write_text')).toEqual([]);
  });

  it('browser refusal → clipboard_write_text', async () => {
    fakeHostInit({ label: 'main' });
    setClipboard(refused);
    expect(await copyText('/d/x')).toEqual({ ok: true });
    expect(fake().calls).toEqual([{ command: 'clipboard_write_text', args: { text: '/d/x' } }]);
  });

  it('both refused → the failure', async () => {
    fakeHostInit({ label: 'main', failures: { clipboard_write_text: '剪贴板内容过大' } });
    setClipboard(refused);
    expect(await copyText('x')).toEqual({ ok: false, error: '剪贴板内容过大' });
  });

  it('refused outside the host → the browser\'s failure', async () => {
    setClipboard(refused);
    expect(await copyText('x')).toEqual({ ok: false, error: 'denied' });
  });
});

describe('naming, records and fingerprints', () => {
  it.each([
    ['product-suffix', '', '', { prefix: '', suffix: ' - Ostrel Bresk' }],
    ['plain', 'a', 'b', { prefix: '', suffix: '' }],
    ['custom', '', '', { prefix: '', suffix: '' }],
    ['custom', ' 读 ', '-存', { prefix: ' 读 ', suffix: '-存' }],
  ] as const)('exportAffixes %s', (exportNaming, exportPrefix, exportSuffix, affixes) => {
    expect(exportAffixes({ exportNaming, exportPrefix, exportSuffix })).toEqual(affixes);
  });

  it.each([
    ['nothing stored', null],
    ['no JSON', '{oops'],
    ['an array', '[{"articleId":"a"}]'],
    ['a number', '7'],
  ])('a record map of %s reads as {}', (_name, text) => {
    if (text !== null) window.localStorage.setItem(EXPORT_RECORDS_KEY, text);
    expect(loadExportRecords()).toEqual({});
  });

  it('remembers the latest export per article and forgets one', () => {
    const record = { articleId: 'a', path: '/d/a/a.html', dir: '/d/a', format: 'html' as const, images: 2, savedAt: 5 };
    rememberExport(record);
    rememberExport({ ...record, articleId: 'b' });
    rememberExport({ ...record, format: 'markdown', savedAt: 9 });
    expect(loadExportRecords().a).toEqual({ ...record, format: 'markdown', savedAt: 9 });
    forgetExport('a');
    expect(Object.keys(loadExportRecords())).toEqual(['b']);
  });

  it.each([
    ['abc', '3:193485963'],
    [' abc \n', '3:193485963'],
    ['', '0:5381'],
  ])('clipboardFingerprint(%j) = %s', (text, fingerprint) => {
    expect(clipboardFingerprint(text)).toBe(fingerprint);
  });
});

describe('clipboard links', () => {
  const read = (text: string | null) => async () => text;

  it.each([
    ['no text', null],
    ['no link', '只是一段话'],
    ['a scheme-less link', 'a.invalid/c'],
    ['a link to no article host', 'http://nohost'],
  ])('%s gives no offer', async (_name, text) => {
    expect(await detectClipboardLinks(read(text))).toBeNull();
  });

  it('offers once: the same text with a trailing space brings no offer after it was handled', async () => {
    const offer = await detectClipboardLinks(read('看 https://a.invalid/c'));
    expect(offer).toEqual({ urls: ['https://a.invalid/c'], fingerprint: clipboardFingerprint('看 https://a.invalid/c') });
    window.localStorage.setItem(CLIPBOARD_HANDLED_KEY, offer!.fingerprint);
    expect(await detectClipboardLinks(read('看 https://a.invalid/c '))).toBeNull();
    expect(await detectClipboardLinks(read('看 https://a.invalid/d'))).not.toBeNull();
  });

  it('reads the host\'s clipboard in the host, and a failing command is no text', async () => {
    fakeHostInit({ label: 'main', clipboard: 'https://a.invalid/c' });
    setClipboard(async () => {}, async () => 'https://other.invalid/x');
    expect((await detectClipboardLinks())?.urls).toEqual(['https://a.invalid/c']);
    fake().setFailure('reading_clipboard_text', 'no clipboard');
    expect(await detectClipboardLinks()).toBeNull();
  });

  it('one link reads "剪贴板里有链接 a.invalid，要导入吗？"; "忽略" stores the fingerprint and hides it', async () => {
    fakeHostInit({ label: 'main', clipboard: 'https://a.invalid/c' });
    const onImport = vi.fn();
    render(<ClipboardOfferBar enabled onImport={onImport} />);
    const offer = await screen.findByRole('status', { name: '剪贴板链接' });
    expect(offer.querySelector('.clipboard-offer__text')!.textContent).toBe('剪贴板里有链接 a.invalid，要导入吗？');
    fireEvent.click(screen.getByRole('button', { name: '忽略' }));
    expect(screen.queryByRole('status', { name: '剪贴板链接' })).toBeNull();
    expect(window.localStorage.getItem(CLIPBOARD_HANDLED_KEY)).toBe(clipboardFingerprint('https://a.invalid/c'));
    expect(onImport).not.toHaveBeenCalled();
  });

  it('several links offer "批量导入" of all of them', async () => {
    fakeHostInit({ label: 'main', clipboard: 'https://a.invalid/1 https://b.invalid/2' });
    const onImport = vi.fn();
    render(<ClipboardOfferBar enabled onImport={onImport} />);
    expect((await screen.findByRole('status', { name: '剪贴板链接' })).textContent).toContain('剪贴板里有 2 条链接，要全部导入吗？');
    fireEvent.click(screen.getByRole('button', { name: '批量导入' }));
    expect(onImport).toHaveBeenCalledWith(['https://a.invalid/1', 'https://b.invalid/2']);
  });

  it('with clipboardImport off the clipboard is not read and the offer goes', async () => {
    fakeHostInit({ label: 'main', clipboard: 'https://a.invalid/c' });
    const view = render(<ClipboardOfferBar enabled onImport={() => {}} />);
    await screen.findByRole('status', { name: '剪贴板链接' });
    view.rerender(<ClipboardOfferBar enabled={false} onImport={() => {}} />);
    expect(screen.queryByRole('status', { name: '剪贴板链接' })).toBeNull();
    cleanup();
    fake().calls.length = 0;
    render(<ClipboardOfferBar enabled={false} onImport={() => {}} />);
    await act(async () => {});
    expect(fake().calls.filter((c) => c.command === 'reading_clipboard_text')).toEqual([]);
  });
});

describe('exporting an article', () => {
  const result = { path: '/d/x/x.html', dir: '/d/x', images: 2 };

  it('a cancelled dialog does nothing', async () => {
    fakeHostInit({ label: 'main', dialogAnswers: [null] });
    const setNotice = vi.fn();
    const api = { exportArticle: vi.fn() };
    const c = createArticleExportController({ setNotice, api });
    await c.exportArticle('a1', 'html');
    expect(api.exportArticle).not.toHaveBeenCalled();
    expect(setNotice).not.toHaveBeenCalled();
    expect(loadExportRecords()).toEqual({});
    expect(c.exportBusy()).toBe(false);
  });

  it('success: the record, the notice, and the naming setting\'s affixes', async () => {
    fakeHostInit({ label: 'main', dialogAnswers: ['/d'] });
    updateAppSettings({ exportNaming: 'plain' });
    const setNotice = vi.fn();
    const api = { exportArticle: vi.fn(async () => result) };
    const busy: boolean[] = [];
    const c = createArticleExportController({ setNotice, api, now: () => 77 });
    c.subscribe(() => busy.push(c.exportBusy()));
    await c.exportArticle('a1', 'markdown');
    expect(fake().calls[0]).toEqual({ command: 'dialog|open', args: { directory: true, multiple: false, title: EXPORT_DIALOG_TITLE } });
    expect(api.exportArticle).toHaveBeenCalledWith('a1', 'markdown', '/d', { prefix: '', suffix: '' });
    expect(loadExportRecords()).toEqual({ a1: { articleId: 'a1', ...result, format: 'markdown', savedAt: 77 } });
    expect(setNotice).toHaveBeenCalledWith({
      kind: 'status',
      message: '已保存到 /d/x/x.html（图片 2 张）',
      path: '/d/x/x.html',
      dir: '/d/x',
      redownload: { id: 'a1', format: 'markdown' },
    });
    expect(busy).toEqual([true, false]);
  });

  it.each([
    ['outside the host', false, 'a1', '浏览器版不支持另存到本机目录，请使用桌面端。'],
    ['without an id', true, '', '没有可保存的文章'],
  ])('%s: an error notice and no dialog', async (_name, inHost, id, message) => {
    if (inHost) fakeHostInit({ label: 'main', dialogAnswers: ['/d'] });
    const setNotice = vi.fn();
    await createArticleExportController({ setNotice, api: { exportArticle: vi.fn() } }).exportArticle(id, 'html');
    expect(setNotice).toHaveBeenCalledWith({ kind: 'error', message });
  });

  it('a native failure becomes an error notice and nothing is remembered', async () => {
    fakeHostInit({ label: 'main', dialogAnswers: ['/d'] });
    const setNotice = vi.fn();
    const api = { exportArticle: vi.fn(async () => Promise.reject(new Error('目录不可写'))) };
    await createArticleExportController({ setNotice, api }).exportArticle('a1', 'html');
    expect(setNotice).toHaveBeenCalledWith({ kind: 'error', message: '目录不可写' });
    expect(loadExportRecords()).toEqual({});
  });
});

describe('the export notice', () => {
  const saved: ExportNotice = {
    kind: 'status',
    message: '已保存到 /d/x/x.html（图片 2 张）',
    path: '/d/x/x.html',
    dir: '/d/x',
    redownload: { id: 'a1', format: 'html' },
  };

  function show(notice: ExportNotice, onRedownload = vi.fn()) {
    const setNotice = vi.fn();
    render(<ExportNoticeView notice={notice} setNotice={setNotice} exportBusy={false} onRedownload={onRedownload} />);
    return { setNotice, onRedownload };
  }

  it('" 复制路径" reads " 已复制" for 1,200 ms, and the notice closes after 12,000 ms', async () => {
    vi.useFakeTimers();
    fakeHostInit({ label: 'main' });
    setClipboard(() => Promise.reject(new Error('denied')));
    const { setNotice } = show(saved);
    expect(screen.getByRole('status').textContent).toContain('已保存到 /d/x/x.html（图片 2 张）');
    for (const label of [' 打开', ' 打开目录', ' 复制路径']) expect(screen.getByRole('button', { name: label.trim() })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '复制路径' })));
    expect(screen.getByRole('button', { name: '已复制' })).toBeTruthy();
    expect(fake().calls).toContainEqual({ command: 'clipboard_write_text', args: { text: '/d/x' } });
    await act(async () => vi.advanceTimersByTime(1_199));
    expect(screen.getByRole('button', { name: '已复制' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: '复制路径' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(12_000 - 1_200 - 1));
    expect(setNotice).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(setNotice).toHaveBeenCalledWith(null);
  });

  it('a copy refused everywhere shows "复制失败"', async () => {
    setClipboard(() => Promise.reject(new Error('denied')));
    show(saved);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '复制路径' })));
    expect(screen.getByRole('button', { name: '复制失败' })).toBeTruthy();
  });

  it('" 打开目录" failing shows the folder-missing notice; " 重新下载" exports again in the format', async () => {
    fakeHostInit({ label: 'main', failures: { open_exported_dir: '目录不存在' } });
    const { setNotice } = show(saved);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '打开目录' })));
    expect(setNotice).toHaveBeenCalledWith({ kind: 'dir-missing', message: DIR_MISSING, dir: '/d/x', redownload: { id: 'a1', format: 'html' } });
    cleanup();
    const { onRedownload } = show(setNotice.mock.calls[0]![0]);
    expect(screen.getByRole('alert').textContent).toContain(DIR_MISSING);
    fireEvent.click(screen.getByRole('button', { name: '重新下载' }));
    expect(onRedownload).toHaveBeenCalledWith('a1', 'html');
  });

  it('a notice without a path closes after 6,000 ms', async () => {
    vi.useFakeTimers();
    const { setNotice } = show({ kind: 'error', message: '目录不可写' });
    expect(screen.getByRole('alert').className).toBe('reading-notice');
    await act(async () => vi.advanceTimersByTime(5_999));
    expect(setNotice).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(setNotice).toHaveBeenCalledWith(null);
  });
});
