import { describe, expect, it } from 'vitest';
import { ANNOTATOR_SETTINGS } from '../src/reading/highlights/annotatorAdapter';
import { createCssHighlightAnnotator, rangesForSpans, textOffset } from '../src/reading/highlights/cssHighlightAnnotator';

function body(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
}

describe('rangesForSpans', () => {
  const el = body('<p>中文😀，<b>嵌套<i>元素</i></b>的</p><p>第二<br>段<img src="x.png">图后</p>');
  const text = el.textContent!;
  const span = (quote: string, from = 0) => {
    const start = text.indexOf(quote, from);
    return { start, end: start + quote.length };
  };

  it.each([
    ['inside one text node', '中文'],
    ['after an emoji (two code units)', '，'],
    ['across nested elements', '套元素的'],
    ['ending on a node end', '元素'],
    ['starting on a node start', '嵌套'],
    ['across paragraphs', '的第二'],
    ['across a <br>', '二段'],
    ['across an image', '段图'],
    ['the whole text', text],
  ])('%s', (_name, quote) => {
    const [range] = rangesForSpans(el, [span(quote)]);
    expect(range?.toString()).toBe(quote);
  });

  it('places many spans in one walk, in any order, overlapping or adjacent', () => {
    const spans = [span('元素'), span('中文😀'), span('文😀，嵌'), span('第二'), span('段', text.indexOf('第二'))];
    expect(rangesForSpans(el, spans).map((r) => r?.toString())).toEqual(['元素', '中文😀', '文😀，嵌', '第二', '段']);
  });

  it.each([
    ['past the text', { start: text.length, end: text.length + 2 }],
    ['empty', { start: 3, end: 3 }],
    ['reversed', { start: 5, end: 2 }],
    ['negative', { start: -1, end: 2 }],
  ])('gives no range for a span %s', (_name, s) => {
    expect(rangesForSpans(el, [s, span('中文')]).map((r) => r?.toString() ?? null)).toEqual([null, '中文']);
  });

  it('counts a boundary point in UTF-16 code units of the text content', () => {
    const i = el.querySelector('i')!.firstChild!;
    expect(textOffset(el, i, 1)).toBe(text.indexOf('素'));
    expect(textOffset(el, el, el.childNodes.length)).toBe(text.length);
  });
});

describe('highlight styles', () => {
  const sheets = () => [...document.head.querySelectorAll('style')].filter((s) => s.textContent?.includes('::highlight('));
  const rules = () => sheets().map((s) => s.textContent);

  it('are inserted once per look: the next annotator reuses them, one alive beside it gets its own', () => {
    const first = createCssHighlightAnnotator(body('<p>a</p>'), ANNOTATOR_SETTINGS);
    const before = rules();
    expect(before.length).toBeGreaterThan(0);
    first.destroy();
    const second = createCssHighlightAnnotator(body('<p>b</p>'), ANNOTATOR_SETTINGS);
    expect(rules()).toEqual(before);
    first.destroy(); // again, late: the look is the second one's now
    const third = createCssHighlightAnnotator(body('<p>c</p>'), ANNOTATOR_SETTINGS);
    const after = rules();
    expect(after).toHaveLength(before.length + 1);
    expect(new Set(after).size).toBe(after.length);
    const fourth = createCssHighlightAnnotator(body('<p>d</p>'), ANNOTATOR_SETTINGS);
    expect(rules()).toHaveLength(before.length + 2);
    for (const a of [second, third, fourth]) a.destroy();
  });
});
