#!/usr/bin/env node
// Opening an article with stored highlights in Chromium: a 200 KB article with
// 100 highlights spread over it, timed from openArticle's answer to the frame in
// which every highlight is placed and drawn. The real highlights (the reader's
// slot over the annotation component) run in a small reader stand-in; the
// reference is the same stand-in without them, with the same 100 ranges
// registered in CSS.highlights directly. Target: within 1.5x. The run without
// highlights (the slot over an article with none) is reported beside them.
//
//   node bench/web/highlights-open.mjs [highlights] [rounds]
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { web, launchChromium, median, bundleForBrowser } from './common.mjs';

const count = Number(process.argv[2] ?? 100);
const rounds = Number(process.argv[3] ?? 7);

const entrySource = `
import { createElement as h, useLayoutEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ReaderHighlightsSlot } from ${JSON.stringify(join(web, 'src/reading/reader/highlightsSlot.tsx'))};
import { createReadingLibraryController, useReadingLibrary } from ${JSON.stringify(join(web, 'src/reading/readingLibraryController.ts'))};
import { blankArticle } from ${JSON.stringify(join(web, 'src/reading/demoLibrary.ts'))};

// About 200 KB of text: Chinese and Latin paragraphs, each with a unique marker.
function article(n) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < 200_000; i++) {
    const p = '<p>第' + i + '段：阅读时标记重要的句子，再写下笔记。 Paragraph ' + i + ' keeps the reader busy with text and <b>some bold</b> words, 标记点' + i + '号。 ' + '正文内容继续。'.repeat(12) + '</p>';
    parts.push(p);
    size += p.length;
  }
  const html = parts.join('');
  const div = document.createElement('div');
  div.innerHTML = html;
  const text = div.textContent;
  const step = Math.floor(parts.length / n);
  const annotations = [];
  for (let k = 0; k < n; k++) {
    const quote = '标记点' + k * step + '号';
    const start = text.indexOf(quote);
    annotations.push({ id: 'annotation-' + k, article_id: 'a1', quote, start, end: start + quote.length, note: k % 3 ? '' : '笔记' + k, created_at: k, updated_at: k });
  }
  return { html, annotations };
}

function detail(html, annotations) {
  return { ...blankArticle('a1', 'https://a.example/1', '文章', 1), content_html: html, markdown: null, image_dir: '/x', annotations,
    context: { saved_reason: '', focus_questions: '', revisit_condition: '', personal_notes: '', revisit_type: 'NONE', parse_status: 'ok', project_links: [], task_links: [] } };
}

function Open({ article, controller, withSlot, onBody }) {
  const pane = useRef(null), paper = useRef(null), body = useRef(null);
  const [nodes, setNodes] = useState({ body: null, paper: null, scroller: null });
  const [version, setVersion] = useState(0);
  useLayoutEffect(() => {
    body.current.innerHTML = article.content_html;
    setNodes({ body: body.current, paper: paper.current, scroller: pane.current });
    setVersion((v) => v + 1);
    onBody?.(body.current);
  }, []);
  return h('div', { style: { display: 'flex', height: '800px' } },
    h('div', { ref: pane, style: { flex: 1, overflowY: 'auto' } },
      h('article', { ref: paper, style: { position: 'relative', maxWidth: '720px', margin: '0 auto' } }, h('div', { ref: body }))),
    withSlot ? h(ReaderHighlightsSlot, { article, controller, ...nodes, bodyVersion: version, narrow: false }) : null);
}

function Host({ controller, withSlot, onBody }) {
  const { open } = useReadingLibrary(controller);
  return open ? h(Open, { key: open.id, article: open, controller, withSlot, onBody }) : null;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

function rangeAt(element, start, end) {
  const range = document.createRange();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let at = 0, started = false;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const length = node.data.length;
    if (!started && at + length > start) { range.setStart(node, start - at); started = true; }
    if (started && at + length >= end) { range.setEnd(node, end - at); break; }
    at += length;
  }
  return range;
}

const sheet = document.createElement('style');
sheet.textContent = '::highlight(bench) { background-color: #f5a52452 }';
document.head.append(sheet);

function drawnCount() {
  let n = 0;
  for (const hl of CSS.highlights.values()) n += hl.size;
  return n;
}
function done(mode, body, stored) {
  if (mode === 'none') return true;
  if (mode === 'bare') return CSS.highlights.get('bench')?.size === stored.length;
  return drawnCount() === stored.length;
}

// mode: 'slot' (real highlights), 'bare' (reference: ranges registered directly), 'none' (slot, no highlights)
async function once(mode, n) {
  const { html, annotations } = article(n);
  const stored = mode === 'none' ? [] : annotations;
  const api = { list: async () => [], resumePending: async () => 0, onParsed: async () => () => {}, get: async () => detail(html, stored) };
  const controller = createReadingLibraryController({ api, subscribeSync: () => () => {} });
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  let body = null;
  root.render(h(Host, { controller, withSlot: mode !== 'bare', onBody: (b) => (body = b) }));
  await frame();
  CSS.highlights.clear();
  await controller.openArticle('a1');
  const t0 = performance.now();
  for (;;) {
    if (mode === 'bare' && body && !CSS.highlights.has('bench')) {
      CSS.highlights.set('bench', new Highlight(...stored.map((a) => rangeAt(body, a.start, a.end))));
    }
    if (body && done(mode, body, stored)) break;
    await frame();
  }
  const t1 = await frame();
  root.unmount();
  host.remove();
  controller.dispose();
  CSS.highlights.clear();
  return t1 - t0;
}

globalThis.__bench = { once };
`;

const dir = mkdtempSync(join(tmpdir(), 'highlights-open-'));
try {
  const entry = join(dir, 'entry.mjs');
  const out = join(dir, 'bundle.js');
  const { writeFileSync } = await import('node:fs');
  writeFileSync(entry, entrySource);
  bundleForBrowser(entry, out, {
    jsx: 'automatic',
    loader: { '.css': 'empty' },
    define: { 'process.env.NODE_ENV': '"production"', 'import.meta.env': '{}' },
  });
  const script = readFileSync(out, 'utf8');
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const faults = [];
    page.on('pageerror', (e) => faults.push(e.message));
    page.on('crash', () => console.error('the bench page crashed'));
    await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
    await page.addScriptTag({ content: script });
    if (!(await page.evaluate(() => globalThis.__bench !== undefined))) throw new Error(`the bench page did not start: ${faults.join('; ')}`);
    await page.setViewportSize({ width: 1280, height: 900 });
    const times = { slot: [], bare: [], none: [] };
    // One warm-up of each, then the rounds interleaved so that load spreads evenly.
    for (const mode of ['slot', 'bare', 'none']) await page.evaluate(([m, n]) => globalThis.__bench.once(m, n), [mode, count]);
    for (let r = 0; r < rounds; r++) {
      for (const mode of ['slot', 'bare', 'none']) times[mode].push(await page.evaluate(([m, n]) => globalThis.__bench.once(m, n), [mode, count]));
    }
    const m = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
    const ratio = m.slot / m.bare;
    console.log(`highlights-open: ${count} highlights over a 200 KB article, median of ${rounds}`);
    console.log(`  with highlights (slot, annotation component)   ${m.slot.toFixed(1)} ms`);
    console.log(`  reference (same ranges in CSS.highlights)      ${m.bare.toFixed(1)} ms`);
    console.log(`  without highlights (slot, none stored)         ${m.none.toFixed(1)} ms`);
    console.log(`  ratio ${ratio.toFixed(2)}x (target within 1.5x): ${ratio <= 1.5 ? 'met' : 'NOT met'}`);
    process.exitCode = ratio <= 1.5 ? 0 : 1;
  } finally {
    await browser.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
