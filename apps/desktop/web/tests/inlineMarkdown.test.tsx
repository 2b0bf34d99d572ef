import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { inlineMarkdownText, parseInlineMarkdown, renderInlineMarkdown, safeLinkHref } from '../src/board/inlineMarkdown';

function html(text: string): string {
  const { container } = render(<p>{renderInlineMarkdown(text)}</p>);
  return container.firstElementChild!.innerHTML;
}

describe('inline Markdown', () => {
  it.each([
    ['em inside a word', 'un*frigging*believable', 'un<em class="md-em">frigging</em>believable'],
    ['snake case stays plain', 'call my_var_name now', 'call my_var_name now'],
    ['strong', 'a **b c** d', 'a <strong class="md-strong">b c</strong> d'],
    ['strong with underscores', '__x__', '<strong class="md-strong">x</strong>'],
    ['no strong opening before a space', '** a**', '** a**'],
    ['no strong closing after a space', '**a **', '**a **'],
    ['unclosed strong stays text', '**abc', '**abc'],
    ['em holding strong', '*a **b** c*', '<em class="md-em">a <strong class="md-strong">b</strong> c</em>'],
    ['escaped asterisks', '\\*not em\\*', '*not em*'],
    ['backslash before a letter stays', 'a\\b', 'a\\b'],
    ['strikethrough', '~~gone~~', '<del class="md-del">gone</del>'],
    ['double backtick code trims one space', '`` a`b ``', '<code class="md-code">a`b</code>'],
    ['unmatched backtick', 'a ` b', 'a ` b'],
    ['markers inside code are literal', '`**x**`', '<code class="md-code">**x**</code>'],
    [
      'label link',
      'see [the doc](https://example.com/a) now',
      'see <a class="md-link" href="https://example.com/a" target="_blank" rel="noreferrer noopener">the doc</a> now',
    ],
    ['script scheme label link is text', '[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    [
      'bare address keeps the full stop outside',
      'go to https://a.example/x.',
      'go to <a class="md-link" href="https://a.example/x" target="_blank" rel="noreferrer noopener">https://a.example/x</a>.',
    ],
    [
      'bare address inside full-width brackets',
      '见（https://a.example/p）',
      '见（<a class="md-link" href="https://a.example/p" target="_blank" rel="noreferrer noopener">https://a.example/p</a>）',
    ],
    ['capital address not linked', 'HTTPS://A.EXAMPLE', 'HTTPS://A.EXAMPLE'],
    ['address after a letter not linked', 'xhttps://a.example', 'xhttps://a.example'],
    ['img tag is text', 'look <img src=x onerror=alert(1)>', 'look &lt;img src=x onerror=alert(1)&gt;'],
  ])('%s', (_name, input, expected) => {
    expect(html(input)).toBe(expected);
  });

  it('renders no element for an img tag', () => {
    const { container } = render(<p>{renderInlineMarkdown('<img src="x">**b**')}</p>);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('<img src="x">b');
  });

  it('gives unique keys to elements', () => {
    const nodes = renderInlineMarkdown('*a* *b* `c` **d**') as Array<{ key?: string } | string>;
    const keys = nodes.filter((n): n is { key: string } => typeof n === 'object').map((n) => n.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys.length).toBe(4);
  });

  it.each([
    ['[label](https://x.example) tail', 'label tail'],
    ['a **b** \\_c\\_ `d`', 'a b _c_ d'],
    ['https://x.example/a.', 'https://x.example/a.'],
  ])('plain text of %j', (input, expected) => {
    expect(inlineMarkdownText(input)).toBe(expected);
  });

  it.each([
    [' HTTPS://example.com/ ', 'HTTPS://example.com/'],
    ['MailTo:a@b.c', 'MailTo:a@b.c'],
    ['javascript:alert(1)', null],
    ['ftp://x', null],
    ['/relative', null],
  ])('safeLinkHref(%j)', (input, expected) => {
    expect(safeLinkHref(input)).toBe(expected);
  });

  it('label of a link is scanned recursively', () => {
    expect(parseInlineMarkdown('[**b**](http://x)')).toEqual([
      { type: 'link', href: 'http://x', children: [{ type: 'strong', children: [{ type: 'text', text: 'b' }] }] },
    ]);
  });
});
