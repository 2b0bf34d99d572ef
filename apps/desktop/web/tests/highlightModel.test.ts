import { describe, expect, it } from 'vitest';
import { countsLabel, highlightCounts, newAnnotationId, reanchorHighlight, toolbarPosition, toolbarStyle } from '../src/reading/highlights/highlightModel';
import { ANNOTATOR_SETTINGS, drawnHighlight } from '../src/reading/highlights/annotatorAdapter';

describe('reanchorHighlight', () => {
  const text = '前言：目标短语在此。后文又有目标短语。';
  const first = text.indexOf('目标短语');
  const second = text.lastIndexOf('目标短语');
  it.each([
    ['offsets that still select the quote, though it occurs earlier too', { quote: '目标短语', start: second, end: second + 4 }, { start: second, end: second + 4 }],
    ['the text moved: the first occurrence', { quote: '目标短语', start: second + 3, end: second + 7 }, { start: first, end: first + 4 }],
    ['end at start goes to the search', { quote: '目标短语', start: second, end: second }, { start: first, end: first + 4 }],
    ['end before start goes to the search', { quote: '后文', start: 20, end: 5 }, { start: text.indexOf('后文'), end: text.indexOf('后文') + 2 }],
    ['offsets past the text go to the search', { quote: '在此', start: 400, end: 402 }, { start: text.indexOf('在此'), end: text.indexOf('在此') + 2 }],
    ['a quote that is gone', { quote: '不存在', start: 0, end: 3 }, null],
    ['the search is case-sensitive', { quote: 'ABC', start: 0, end: 3 }, null],
    ['an empty quote is never placed', { quote: '', start: 0, end: 0 }, null],
  ])('%s', (_name, stored, expected) => {
    expect(reanchorHighlight(stored, text)).toEqual(expected);
  });

  it('counts UTF-16 code units: CJK and an emoji before the quote', () => {
    const t = '中文😀，然后 target 在这里';
    // The emoji is two code units, so the quote starts at 8, not 7.
    expect(t.indexOf('target')).toBe(8);
    expect(reanchorHighlight({ quote: 'target', start: 8, end: 14 }, t)).toEqual({ start: 8, end: 14 });
    // Offsets counted in code points would be one short and fall back to the search.
    expect(reanchorHighlight({ quote: 'target', start: 7, end: 13 }, t)).toEqual({ start: 8, end: 14 });
    const quote = '😀，然';
    expect(reanchorHighlight({ quote, start: 2, end: 2 + quote.length }, t)).toEqual({ start: 2, end: 6 });
  });
});

describe('toolbarPosition', () => {
  const paper = { top: 100, left: 50, width: 600 };
  it.each([
    ['centred on the selection', { top: 300, left: 250, width: 100 }, { top: 200, left: 250 }],
    ['kept 8 px from the left edge', { top: 140, left: 40, width: 10 }, { top: 40, left: 8 }],
    ['kept 8 px from the right edge', { top: 140, left: 640, width: 100 }, { top: 40, left: 592 }],
    ['exactly at the bound', { top: 100, left: 50, width: 16 }, { top: 0, left: 8 }],
    ['a selection above the paper', { top: 60, left: 300, width: 0 }, { top: -40, left: 250 }],
  ])('%s', (_name, box, expected) => {
    expect(toolbarPosition(box, paper)).toEqual(expected);
  });

  it('is drawn centred and 10 px above its anchor', () => {
    expect(toolbarStyle({ top: 40, left: 120 })).toEqual({ top: 40, left: 120, transform: 'translate(-50%, calc(-100% - 10px))' });
  });
});

describe('ids, counts and the style', () => {
  it('makes ids from the time in base 36', () => {
    expect(newAnnotationId(1_700_000_000_000)).toBe('annotation-' + (1_700_000_000_000).toString(36));
    expect(newAnnotationId(1_700_000_000_000)).toMatch(/^annotation-[0-9a-z]+$/);
  });

  it('counts notes that are not blank', () => {
    const a = (note: string) => ({ id: note, article_id: 'a', quote: 'q', start: 0, end: 1, note, created_at: 0, updated_at: 0 });
    const counts = highlightCounts([a(''), a('  \n'), a('笔记'), a(' x ')]);
    expect(counts).toEqual({ highlights: 4, notes: 2 });
    expect(countsLabel(counts)).toBe('4 条标记 · 2 条笔记');
  });

  it('draws fill #f5a524, stronger and underlined when selected', () => {
    const h = drawnHighlight('annotation-1', { quote: 'q', start: 0, end: 1 }, '');
    expect(ANNOTATOR_SETTINGS.renderer).toBe('CSS_HIGHLIGHTS');
    expect(ANNOTATOR_SETTINGS.annotatingEnabled).toBe(true);
    expect(ANNOTATOR_SETTINGS.style(h, {})).toEqual({ fill: '#f5a524', fillOpacity: 0.32, underlineOffset: 3 });
    expect(ANNOTATOR_SETTINGS.style(h, { selected: true })).toEqual({
      fill: '#f5a524',
      fillOpacity: 0.55,
      underlineColor: '#b45309',
      underlineThickness: 2,
      underlineOffset: 3,
    });
  });

  it('gives a note one commenting body and no body without one', () => {
    expect(drawnHighlight('annotation-1', { quote: 'q', start: 0, end: 1 }, '想法').bodies).toEqual([
      { id: 'annotation-1:note', annotation: 'annotation-1', purpose: 'commenting', value: '想法' },
    ]);
    expect(drawnHighlight('annotation-1', { quote: 'q', start: 0, end: 1 }, '').bodies).toEqual([]);
  });
});
