import { describe, expect, it } from 'vitest';
import { linkifyBareUrls, splitTextLinks, trimUrlTail } from '../src/reading/linkify';
import { sanitizeArticleHtml } from '../src/reading/safeHtml';
import { fakeHostInit } from './e2e/fakeHost/init';

describe('trimUrlTail', () => {
  it.each([
    ['https://a.example/x.', 'https://a.example/x'],
    ['https://a.example/x）。', 'https://a.example/x'],
    ['https://a.example/x?!', 'https://a.example/x'],
    ['https://en.example/wiki/Foo_(bar)', 'https://en.example/wiki/Foo_(bar)'],
    ['https://a.example/x)', 'https://a.example/x'],
    ['https://a.example/x"', 'https://a.example/x'],
    ['https://a.example/x」', 'https://a.example/x'],
    ['https://a.example/path', 'https://a.example/path'],
  ])('%s → %s', (input, expected) => {
    expect(trimUrlTail(input)).toBe(expected);
  });
});

describe('splitTextLinks', () => {
  it('cuts links out of the text and lets trimmed characters start the next text piece', () => {
    expect(splitTextLinks('见 https://a.example/x). 和 HTTP://B.example/y')).toEqual([
      { kind: 'text', text: '见 ' },
      { kind: 'link', text: 'https://a.example/x', href: 'https://a.example/x' },
      { kind: 'text', text: '). 和 ' },
      { kind: 'link', text: 'HTTP://B.example/y', href: 'HTTP://B.example/y' },
    ]);
  });

  it('stops a link at a character outside the address set', () => {
    expect(splitTextLinks('https://a.example/x，然后')).toEqual([
      { kind: 'link', text: 'https://a.example/x', href: 'https://a.example/x' },
      { kind: 'text', text: '，然后' },
    ]);
  });

  it('gives one text piece for text without an address', () => {
    expect(splitTextLinks('ftp://a.example 没有链接')).toEqual([{ kind: 'text', text: 'ftp://a.example 没有链接' }]);
  });
});

describe('linkifyBareUrls', () => {
  it('links bare addresses in text but not inside links, code or pre', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<p>读 https://a.example/x。</p><p><a href="https://b.example">https://b.example</a></p>' +
      '<code>https://c.example</code><pre><span>https://d.example</span></pre>';
    expect(linkifyBareUrls(root)).toBe(1);
    const links = [...root.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://a.example/x', 'https://b.example']);
    expect(links[0]!.getAttribute('rel')).toBe('noopener noreferrer');
    expect(root.querySelector('p')!.textContent).toBe('读 https://a.example/x。');
    expect(root.querySelector('code')!.children).toHaveLength(0);
    expect(root.querySelector('pre a')).toBeNull();
  });
});

describe('sanitizeArticleHtml', () => {
  it.each([
    ['<img src=x onerror="alert(1)">', '<img src="x">'],
    ['<p>a<script>alert(1)</script>b</p>', '<p>ab</p>'],
    ['<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href=" jav&#x09;ascript:alert(1)">x</a>', '<a>x</a>'],
    ['<iframe src="https://e.example"></iframe><p>t</p>', '<p>t</p>'],
    ['<svg><script>alert(1)</script></svg><p>t</p>', '<p>t</p>'],
    ['<p style="color:red" onclick="x()">t</p>', '<p>t</p>'],
    ['<custom-tag>kept <b>text</b></custom-tag>', 'kept <b>text</b>'],
    ['<img src="images/a.png" alt="a">', '<img src="images/a.png" alt="a">'],
    ['<div><math><mi>x</mi></math>y</div>', '<div>y</div>'],
    ['<p>a<!-- <img src=x onerror="alert(1)"> -->b</p>', '<p>ab</p>'],
  ])('%s → %s', (input, expected) => {
    expect(sanitizeArticleHtml(input)).toBe(expected);
  });

  // Where DOMPurify's defaults would answer otherwise.
  it.each([
    ['<p data-x="1" aria-label="l" data-r-idx="3">t</p>', '<p data-r-idx="3">t</p>'],
    ['<a href="tel:123">t</a><a href="mailto:a@e.example">m</a>', '<a>t</a><a href="mailto:a@e.example" rel="noopener noreferrer">m</a>'],
    ['<img src="mirl-asset://localhost/r/a.png">', '<img src="mirl-asset://localhost/r/a.png">'],
    ['<a href="mirl-asset://localhost/r/a.png">x</a><img src="mailto:a@e.example">', '<a>x</a><img>'],
    ['<img src="data:image/svg+xml;base64,PHN2Zz4="><img src="data:image/png;base64,iVBO">', '<img><img src="data:image/png;base64,iVBO">'],
    ['<p id="">t</p>', '<p>t</p>'],
    ['<table><tbody><tr><th abbr="note:x" scope="col">h</th></tr></tbody></table>', '<table><tbody><tr><th abbr="note:x" scope="col">h</th></tr></tbody></table>'],
    ['<nav>n</nav><font color="red">f</font><center>c</center>', 'nfc'],
    ['<form><label>l</label></form><button>b</button><p>t</p>', '<p>t</p>'],
  ])('%s → %s', (input, expected) => {
    expect(sanitizeArticleHtml(input)).toBe(expected);
  });

  it('marks links and remote images so they leak nothing', () => {
    const out = sanitizeArticleHtml('<a href="https://e.example/p">p</a><img src="https://e.example/i.png">');
    const root = document.createElement('div');
    root.innerHTML = out;
    expect(root.querySelector('a')!.getAttribute('rel')).toBe('noopener noreferrer');
    expect(root.querySelector('img')!.getAttribute('referrerpolicy')).toBe('no-referrer');
  });

  it.each([
    // Web images, loopback and private ones above all, go to the program's fetcher.
    ['<img src="http://127.0.0.1:8080/a.png">', '<img src="mirl-image://localhost/http%3A%2F%2F127.0.0.1%3A8080%2Fa.png">'],
    ['<img src=" HTTP://10.1.2.3/b.png?x=1&amp;y=2 ">', '<img src="mirl-image://localhost/HTTP%3A%2F%2F10.1.2.3%2Fb.png%3Fx%3D1%26y%3D2">'],
    ['<img src="https://e.example/i.png" alt="i">', '<img src="mirl-image://localhost/https%3A%2F%2Fe.example%2Fi.png" alt="i">'],
    // What is no web image stays as it was; links keep their address.
    ['<img src="images/a.png"><img src="mirl-asset://localhost/r/a.png">', '<img src="images/a.png"><img src="mirl-asset://localhost/r/a.png">'],
    ['<a href="http://127.0.0.1/p">p</a>', '<a href="http://127.0.0.1/p" rel="noopener noreferrer">p</a>'],
    ['<img src="javascript:alert(1)"><img src="ftp://e.example/i.png">', '<img><img>'],
  ])('in the desktop program %s → %s', (input, expected) => {
    fakeHostInit({ label: 'main' });
    try {
      expect(sanitizeArticleHtml(input)).toBe(expected);
    } finally {
      delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
      delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
    }
  });

  it('drops every id and class, one that would shadow a document property as well', () => {
    expect(sanitizeArticleHtml('<p id="cookie">a</p><p id="fn1">b</p>')).toBe('<p>a</p><p>b</p>');
    expect(sanitizeArticleHtml('<div class="dialog-scrim"><p class="x">c</p></div>')).toBe('<div><p>c</p></div>');
  });
});
