import { afterEach, describe, expect, it } from 'vitest';
import {
  coverImageSource,
  extractArticleUrls,
  formatCardExcerpt,
  hostLabel,
  normalizeArticleUrl,
  numberReaderBlocks,
  parseBlockAnchor,
  readingStatus,
  rewriteImageSources,
  scrollPercent,
  unreadBadgeCount,
} from '../src/reading/helpers';
import { prepareBody } from '../src/reading/reader/prepareBody';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

describe('normalizeArticleUrl', () => {
  it.each([
    ['https://a.example/x y', null],
    ['word', null],
    ['news.example', 'https://news.example/'],
    ['  HTTP://News.Example/a?b=1  ', 'http://news.example/a?b=1'],
    ['ftp://files.example/a', null],
    ['https://a.example/go/https://b.example/x', null],
    ['https://a.example/go?to=HTTP://b.example', 'https://a.example/go?to=HTTP://b.example'],
    ['localhost:8080/x', 'https://localhost:8080/x'],
    ['', null],
  ])('%j → %j', (input, expected) => {
    expect(normalizeArticleUrl(input)).toBe(expected);
  });
});

describe('extractArticleUrls', () => {
  it.each<[string, string, 'all' | 'wechat' | 'x', string[]]>([
    ['a link before a full-width parenthesis and stop', '看这篇（https://a.example/p/1）。', 'all', ['https://a.example/p/1']],
    ['a trailing ASCII bracket and stop', 'see https://a.example/p/2). ok', 'all', ['https://a.example/p/2']],
    ['a repeat kept once', 'https://a.example/x 和 https://a.example/x', 'all', ['https://a.example/x']],
    ['an X post without scheme after a full-width comma', '转发，x.com/alice/status/123 很好', 'all', ['https://x.com/alice/status/123']],
    ['X home and profile pages dropped', 'https://x.com/ https://twitter.com/alice https://www.x.com/bob', 'all', []],
    ['a mobile-host profile stays in all', 'https://mobile.x.com/alice', 'all', ['https://mobile.x.com/alice']],
    ['a mobile-host profile is not an X post', 'https://mobile.x.com/alice', 'x', []],
    ['a mobile-host post is one', 'https://mobile.twitter.com/a/statuses/9', 'x', ['https://mobile.twitter.com/a/statuses/9']],
    [
      'wechat keeps WeChat articles only',
      'https://mp.weixin.qq.com/s/abc https://a.example/x https://x.com/a/status/1',
      'wechat',
      ['https://mp.weixin.qq.com/s/abc'],
    ],
    [
      'x keeps posts only',
      'https://mp.weixin.qq.com/s/abc https://a.example/x https://x.com/a/status/1 https://x.com/a',
      'x',
      ['https://x.com/a/status/1'],
    ],
    ['a bare host inside a word is not taken', 'foox.com/a/status/1', 'all', []],
  ])('%s', (_name, text, scope, expected) => {
    expect(extractArticleUrls(text, scope)).toEqual(expected);
  });

  it('keeps the order full links, then bare ones', () => {
    expect(extractArticleUrls('mp.weixin.qq.com/s/1 then https://b.example/2')).toEqual([
      'https://b.example/2',
      'https://mp.weixin.qq.com/s/1',
    ]);
  });
});

describe('reading state and small helpers', () => {
  const item = (progress_percent: number, read_at: number | null) => ({ progress_percent, read_at });
  it.each([
    [item(0, null), 'unread'],
    [item(40, null), 'reading'],
    [item(100, null), 'read'],
    [item(40, 5), 'read'],
  ] as const)('%j is %s', (input, expected) => {
    expect(readingStatus(input)).toBe(expected);
  });

  it('counts every item not read for the badge', () => {
    const list = [item(0, null), item(40, null), item(100, null)] as never[];
    expect(unreadBadgeCount(list)).toBe(2);
  });

  it.each([
    ['idx:12', 12],
    ['idx:0', 0],
    ['idx:', null],
    ['idx:1a', null],
    [' idx:1', null],
    [null, null],
  ] as const)('parseBlockAnchor(%j) → %j', (input, expected) => {
    expect(parseBlockAnchor(input)).toBe(expected);
  });

  it.each([
    [{ scrollTop: 0, scrollHeight: 502, clientHeight: 500 }, 100],
    [{ scrollTop: 0, scrollHeight: 1000, clientHeight: 500 }, 50],
    [{ scrollTop: 250, scrollHeight: 1000, clientHeight: 500 }, 75],
    [{ scrollTop: 900, scrollHeight: 1000, clientHeight: 500 }, 100],
  ])('scrollPercent(%j) → %d', (el, expected) => {
    expect(scrollPercent(el)).toBe(expected);
  });

  it.each([
    ['https://www.news.example/a', 'news.example'],
    ['not a url', 'not a url'],
  ])('hostLabel(%j) → %j', (input, expected) => {
    expect(hostLabel(input)).toBe(expected);
  });

  it.each([
    ['原创 工程笔记 如何读懂约定', '原创 工程笔记 · 如何读懂约定'],
    ['原创，账号  正文在此', '原创，账号 · 正文在此'],
    ['普通摘要 没有标记', '普通摘要 没有标记'],
  ])('formatCardExcerpt(%j)', (input, expected) => {
    expect(formatCardExcerpt(input)).toBe(expected);
  });

  it('numbers leaf blocks, keeping every li and figure', () => {
    const root = document.createElement('div');
    root.innerHTML = '<p>a</p><ul><li><p>b</p></li></ul><blockquote><p>c</p></blockquote><figure><img src="x"></figure>';
    const blocks = numberReaderBlocks(root);
    expect(blocks.map((b) => `${b.localName}:${b.dataset.rIdx}`)).toEqual(['p:0', 'li:1', 'p:2', 'p:3', 'figure:4', 'img:5']);
  });
});

describe('image sources', () => {
  const imagesOf = (html: string, dir: string): string => {
    const root = document.createElement('div');
    root.innerHTML = html;
    rewriteImageSources(root, dir);
    return root.innerHTML;
  };

  it('are left alone outside the desktop host, and local covers give none', () => {
    expect(imagesOf('<img src="images/a.png">', '/lib/images/1')).toBe('<img src="images/a.png">');
    expect(coverImageSource({ cover_path: '/lib/images/1/cover.png' })).toBeNull();
    expect(coverImageSource({ cover_path: 'https://e.example/c.png' })).toBe('https://e.example/c.png');
  });

  it('go through the asset protocol in the desktop host; web images keep their address', () => {
    fakeHostInit({ label: 'main' });
    expect(
      imagesOf(
        '<p src="images/p.png">x</p><img src="images/a b.png"><img src="images/q&quot;.png"><img src="images/"><img src="https://e.example/i.png">',
        '/lib/images/1',
      ),
    ).toBe(
      '<p src="images/p.png">x</p><img src="mirl-asset://localhost/%2Flib%2Fimages%2F1%2Fa%20b.png">' +
        '<img src="mirl-asset://localhost/%2Flib%2Fimages%2F1%2Fq%22.png"><img src="images/">' +
        '<img src="https://e.example/i.png">',
    );
    expect(coverImageSource({ cover_path: '/lib/c.png' })).toBe('mirl-asset://localhost/%2Flib%2Fc.png');
    expect(coverImageSource({ cover_path: '' })).toBeNull();
  });
});

describe('prepareBody', () => {
  it('cleans, points local images at the asset protocol, links bare addresses and numbers blocks before inserting', () => {
    fakeHostInit({ label: 'main' });
    const body = document.createElement('div');
    body.innerHTML = '<p>old</p>';
    const targets: Node[] = [];
    const observer = new MutationObserver((records) => targets.push(...records.map((r) => r.target)));
    observer.observe(body, { childList: true, subtree: true, attributes: true });
    const blocks = prepareBody(body, {
      content_html:
        'see https://top.example/a. <script>alert(1)</script><p onclick="x()">读 https://a.example/x。</p>' +
        '<figure><img src="images/f.png"></figure><p><img src="https://e.example/i.png"></p>',
      image_dir: '/lib/images/1',
    });
    expect(body.innerHTML).toBe(
      'see <a href="https://top.example/a" rel="noopener noreferrer">https://top.example/a</a>. ' +
        '<p data-r-idx="0">读 <a href="https://a.example/x" rel="noopener noreferrer">https://a.example/x</a>。</p>' +
        '<figure data-r-idx="1"><img src="mirl-asset://localhost/%2Flib%2Fimages%2F1%2Ff.png" data-r-idx="2"></figure>' +
        '<p><img src="mirl-image://localhost/https%3A%2F%2Fe.example%2Fi.png" data-r-idx="3"></p>',
    );
    expect(blocks.map((b) => b.localName)).toEqual(['p', 'figure', 'img', 'img']);
    expect(blocks.every((b) => body.contains(b))).toBe(true);
    // The body went in finished: no link made, source set or block numbered after it.
    targets.push(...observer.takeRecords().map((r) => r.target));
    expect(targets.length).toBeGreaterThan(0);
    expect(targets.filter((t) => t !== body)).toEqual([]);
  });
});
