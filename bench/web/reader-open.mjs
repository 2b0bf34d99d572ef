#!/usr/bin/env node
// Opening an article in the reader, in Chromium: a realistic 200 KB cleaned
// article, from the moment the library's answer arrives to the frame that
// shows the body inserted, its blocks numbered and the position restored.
// The reference is a bench-only page that only cleans the same HTML with the
// same cleaner and inserts it into a column styled like the reader's paper.
// Both end after that frame's layout and paint. Target: within 1.5x.
// With a highlight count, the article also holds that many stored highlights
// spread over it: the reader ends at the frame where every one is placed and
// drawn, the reference registers the same ranges in CSS.highlights directly,
// and the reader without highlights is reported beside them.
//
//   node bench/web/reader-open.mjs [kilobytes] [rounds] [highlights]
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { web, launchChromium, median, bundleForBrowser, openScriptPage } from './common.mjs';

const kilobytes = Number(process.argv[2] ?? 200);
const rounds = Number(process.argv[3] ?? 15);
const highlights = Number(process.argv[4] ?? 0);
const TARGET = 1.5;
const WARMUP = 10;

const entrySource = `
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { Reader } from ${JSON.stringify(join(web, 'src/reading/reader/Reader.tsx'))};
import { createReadingLibraryController } from ${JSON.stringify(join(web, 'src/reading/readingLibraryController.ts'))};
import { sanitizeArticleHtml } from ${JSON.stringify(join(web, 'src/reading/safeHtml.ts'))};

// A desktop host as far as the reader asks it: asset URLs and quiet commands.
window.__MIRL_HOST__ = {
  label: 'main',
  invoke: async () => null,
  listen: async () => () => {},
  hideWindow: async () => {},
  openDialog: async () => null,
  assetUrl: (p) => 'mirl-asset://localhost/' + encodeURIComponent(p),
  _emit: () => {},
};

const words = 'reconcile board task file agent review contract column source reading library article position'.split(' ');
function sentence(i, n) {
  let s = '';
  for (let k = 0; k < n; k++) s += words[(i * 7 + k * 3) % words.length] + (k % 9 === 8 ? ', ' : ' ');
  return s.trim();
}

// Headings, paragraphs with links and bare addresses, lists, quotes, code, figures, a table.
function article(kb) {
  const parts = [];
  let i = 0;
  while (parts.join('').length < kb * 1024) {
    const n = i % 12;
    if (n === 0) parts.push('<h2>' + sentence(i, 6) + '</h2>');
    else if (n === 3) parts.push('<ul>' + [0, 1, 2, 3].map((k) => '<li>' + sentence(i + k, 14) + '</li>').join('') + '</ul>');
    else if (n === 5) parts.push('<blockquote><p>' + sentence(i, 40) + '</p></blockquote>');
    else if (n === 7) parts.push('<pre><code>const x = ' + i + ';\\nfetch("https://api.example.com/v1/items/' + i + '");</code></pre>');
    else if (n === 9) parts.push('<figure><img src="images/img-' + i + '.png" alt="figure ' + i + '" width="640" height="360"><figcaption>' + sentence(i, 8) + '</figcaption></figure>');
    else if (n === 11 && i % 48 === 11) parts.push('<table><tbody>' + [0, 1, 2].map((r) => '<tr><td>' + sentence(i + r, 4) + '</td><td>' + r + '</td></tr>').join('') + '</tbody></table>');
    else parts.push('<p>' + sentence(i, 60) + ' <a href="https://docs.example.com/p/' + i + '">' + sentence(i, 3) + '</a> see https://example.org/notes/' + i + '. ' + sentence(i + 1, 40) + '</p>');
    i += 1;
  }
  return parts.join('');
}

const html = article(${kilobytes});
const detail = {
  id: 'bench', url: 'https://example.com/bench', title: 'Bench article', site_name: 'example.com', excerpt: '', byline: null,
  cover_path: null, word_count: 30000, reading_minutes: 90, added_at: 1, last_opened_at: null, progress_percent: 45,
  progress_anchor: 'idx:400', read_at: null, annotation_count: 0, parse_status: 'ok', parse_error: '', kind: 'article',
  updated_at: null, content_html: html, markdown: null, image_dir: '/home/u/.mirl/reading/bench/images', annotations: [],
  context: { saved_reason: '', focus_questions: '', revisit_condition: '', personal_notes: '', revisit_type: 'NONE',
    parse_status: 'ok', project_links: [], task_links: [] },
};

// Stored highlights spread evenly over the body's text, each a dozen characters that are not blank.
const spread = (() => {
  const probe = document.createElement('div');
  probe.innerHTML = sanitizeArticleHtml(html);
  const text = probe.textContent;
  const out = [];
  for (let k = 0; k < ${highlights}; k++) {
    let start = Math.floor((k * text.length) / ${Math.max(1, highlights)});
    while (text[start] === ' ' || text[start] === '\\n') start += 1;
    const quote = text.slice(start, start + 12);
    out.push({ id: 'annotation-' + k, article_id: 'bench', quote, start, end: start + quote.length, note: k % 3 ? '' : 'note ' + k, created_at: k, updated_at: k });
  }
  return out;
})();
let withHighlights = false;
const api = {
  list: async () => [], resumePending: async () => 0, onParsed: async () => () => {},
  get: async () => (withHighlights ? { ...detail, annotations: spread, annotation_count: spread.length } : detail),
  setProgress: async () => detail,
};
const drawn = () => [...CSS.highlights.values()].reduce((n, hl) => n + hl.size, 0);
function rangesAt(root, spans) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const out = [];
  let at = 0, i = 0, range = null;
  for (let node = walker.nextNode(); node && i < spans.length; node = walker.nextNode()) {
    const end = at + node.data.length;
    while (i < spans.length) {
      const s = spans[i];
      if (!range && s.start < end) { range = document.createRange(); range.setStart(node, s.start - at); }
      if (range && s.end <= end) { range.setEnd(node, s.end - at); out.push(range); range = null; i += 1; continue; }
      break;
    }
    at = end;
  }
  return out;
}
const controller = createReadingLibraryController({ api, subscribeSync: () => () => {} });

const host = document.createElement('div');
host.style.cssText = 'position:fixed;inset:0;display:flex;flex-direction:column';
document.body.appendChild(host);
const root = createRoot(host);
// The moment after the next frame was laid out and painted: a task queued from its animation callback.
const frame = () =>
  new Promise((r) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => r(performance.now());
      channel.port2.postMessage(null);
    }),
  );

window.__bench = async (which) => {
  flushSync(() => root.render(null));
  host.replaceChildren();
  CSS.highlights.clear();
  await frame();
  withHighlights = which !== 'plain' && ${highlights} > 0;
  if (which === 'reference') {
    const t0 = performance.now();
    // The same column and type as the reader's paper, so both lay out the same text.
    const paper = document.createElement('div');
    paper.className = 'reader__paper';
    const body = document.createElement('div');
    body.className = 'reader__body';
    body.innerHTML = sanitizeArticleHtml(detail.content_html);
    paper.appendChild(body);
    host.appendChild(paper);
    if (withHighlights) CSS.highlights.set('bench', new Highlight(...rangesAt(body, spread)));
    const t1 = await frame();
    return { ms: t1 - t0, blocks: body.querySelectorAll('p').length };
  }
  await controller.openArticle('bench');
  const t0 = performance.now();
  const open = controller.getState().open;
  flushSync(() => root.render(h(Reader, { key: 'bench', article: open, controller })));
  let t1 = await frame();
  while (withHighlights && drawn() < spread.length) t1 = await frame();
  const pane = host.querySelector('[data-testid="reader-pane"]');
  return {
    ms: t1 - t0,
    blocks: host.querySelectorAll('[data-r-idx]').length,
    restored: pane.scrollTop > 0 && host.querySelector('.reader-last-read') !== null,
    drawn: drawn(),
  };
};
`;

const dir = mkdtempSync(join(tmpdir(), 'reader-bench-'));
let browser;
try {
  const entry = join(dir, 'entry.tsx');
  writeFileSync(entry, entrySource);
  const out = join(dir, 'bundle.js');
  bundleForBrowser(entry, out, { jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"', 'import.meta.env': '{}' } });
  browser = await launchChromium();
  const page = await openScriptPage(browser, readFileSync(out, 'utf8'));
  await page.setViewportSize({ width: 1280, height: 900 });
  const css = join(dir, 'bundle.css');
  if (existsSync(css)) await page.addStyleTag({ content: readFileSync(css, 'utf8') });

  const runs = { real: [], reference: [], plain: [] };
  const modes = highlights > 0 ? ['reference', 'real', 'plain'] : ['reference', 'real'];
  // Both sides slow down by half or more over their first rounds (the JIT,
  // text shaping and style caches of the page), so the rounds measured start
  // once both run at their steady times.
  for (let i = 0; i < WARMUP + rounds; i++) {
    for (const which of modes) {
      const result = await page.evaluate((w) => window.__bench(w), which);
      if (i >= WARMUP) runs[which].push(result);
    }
  }
  const real = median(runs.real.map((r) => r.ms));
  const ref = median(runs.reference.map((r) => r.ms));
  const ratio = real / ref;
  const restored = runs.real.every((r) => r.restored);
  console.log(`${kilobytes} KB article, ${runs.real[0].blocks} numbered blocks, position restored: ${restored ? 'yes' : 'NO'}`);
  console.log(`open to frame: reader ${real.toFixed(1)} ms, clean-and-insert reference ${ref.toFixed(1)} ms, ratio ${ratio.toFixed(2)}x (target <= ${TARGET}x) ${ratio <= TARGET ? 'OK' : 'OVER'}`);
  if (highlights > 0) {
    const all = runs.real.every((r) => r.drawn === highlights);
    console.log(`with ${highlights} highlights, all drawn: ${all ? 'yes' : 'NO'}; the reader without them ${median(runs.plain.map((r) => r.ms)).toFixed(1)} ms`);
  }
  process.exitCode = ratio <= TARGET && restored ? 0 : 1;
} finally {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
}
