#!/usr/bin/env node
// Goal board render cost in Chromium, demo `large` (2,000 tasks over Todo/Doing/Done):
//  (a) navigation to the frame where every card the board draws is in the DOM
//      (the count is taken once settled);
//  (b) a move dropped on the focus region, from the demo's answer to the frame
//      where the card stands first in Doing.
// Reference: a bench-only page that draws the board's own markup (recorded from
// the real page drawn whole, every card in the DOM: same elements, classes and
// text, no behaviour) with React 19, cards as keyed lists; its first render
// after navigation, and its re-render to the markup recorded after the move.
// The board itself draws its long lists near the screen only.
// Targets: (a) within 2x the reference; (b) within 2x the reference and under 100 ms.
//
//   node bench/web/goal-board.mjs [tasks] [rounds]
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join, extname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { web, requireWeb, launchChromium, median, bundleForBrowser } from './common.mjs';

const { build } = await import(pathToFileURL(requireWeb.resolve('vite')).href);

const tasks = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 7);

// Every card of the board: cards proper and the focus queue's rows.
const CARD_SELECTOR = '.goal-view [data-task-id], .goal-view [data-queue-id]';

// Runs in both pages before their scripts: a frame watcher that finds the
// first frame in which the condition holds and notes the time once that frame
// has been drawn (style, layout and paint included: a task queued from the
// frame's callback runs after them).
const WATCH_SCRIPT = `
window.__frames = {};
window.__watch = (name, test) => {
  const step = () => {
    let done = false;
    try { done = test(); } catch {}
    if (!done) return requestAnimationFrame(step);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { window.__frames[name] = performance.now(); };
    channel.port2.postMessage(null);
  };
  requestAnimationFrame(step);
};
window.__watch('all', () => document.querySelectorAll(${JSON.stringify(CARD_SELECTOR)}).length >= (window.__expectCards ?? 1));
`;

// The demo's answer to a write, noted as it returns (bench build only).
const answerMark = {
  name: 'bench-demo-answer',
  enforce: 'pre',
  transform(code, id) {
    if (!id.endsWith('/src/bridge/desktopBridge.ts')) return null;
    const anchor = 'const result = demo(step);';
    if (!code.includes(anchor)) throw new Error('goal-board bench: demoWrite changed; update the answer mark');
    return code.replace(anchor, `${anchor}\n  globalThis.__demoAnswered = performance.now();`);
  },
};

// The page drawn whole, for recording the reference's markup (bench build only).
const drawWhole = {
  name: 'bench-draw-whole',
  enforce: 'pre',
  transform(code, id) {
    if (!id.endsWith('/src/board/WindowedList.tsx')) return null;
    const anchor = 'export const WINDOW_MIN_ITEMS = 120;';
    if (!code.includes(anchor)) throw new Error('goal-board bench: WindowedList changed; update the whole-drawing switch');
    return code.replace(anchor, 'export const WINDOW_MIN_ITEMS = globalThis.__benchDrawWhole ? Infinity : 120;');
  },
};

// The reference page: the recorded markup drawn by React, keyed by task id.
const referenceSource = `
import { createElement as h } from 'react';
import { createRoot } from 'react-dom/client';

const BOOLEAN = new Set(['disabled', 'hidden', 'checked', 'open', 'readonly', 'required', 'multiple', 'selected']);
const RENAME = { class: 'className', tabindex: 'tabIndex', for: 'htmlFor', readonly: 'readOnly', maxlength: 'maxLength' };

function draw(node, index) {
  if (typeof node === 'string') return node;
  const [tag, attrs, ...children] = node;
  const props = { key: attrs['data-task-id'] || attrs['data-queue-id'] || index };
  for (const name in attrs) {
    if (name === 'style') continue;
    props[RENAME[name] ?? name] = BOOLEAN.has(name) ? true : attrs[name];
  }
  return h(tag, props, ...children.map(draw));
}

const [before, after] = window.__refTrees;
const root = createRoot(document.getElementById('root'));
root.render(before.map(draw));
window.__rerender = (movedId) => {
  window.__watch('moved', () => document.querySelector('.goal-region--focus [data-task-id]')?.getAttribute('data-task-id') === movedId);
  const t0 = performance.now();
  root.render(after.map(draw));
  return t0;
};
`;

// Records a subtree as [tag, attrs, ...children] (text as strings).
const RECORD = `(() => {
  const record = (n) => {
    if (n.nodeType === 3) return n.data;
    const attrs = {};
    for (const a of n.attributes) attrs[a.name] = a.value;
    return [n.localName, attrs, ...[...n.childNodes].filter((c) => c.nodeType === 1 || c.nodeType === 3).map(record)];
  };
  return [...document.getElementById('root').childNodes].filter((c) => c.nodeType === 1).map(record);
})()`;

const dir = mkdtempSync(join(tmpdir(), 'goal-bench-'));
let browser;
let server;
try {
  const dist = join(dir, 'dist');
  await build({ root: web, configFile: join(web, 'vite.config.ts'), logLevel: 'error', plugins: [answerMark, drawWhole], build: { outDir: dist, emptyOutDir: true } });
  const css = readdirSync(join(dist, 'assets')).find((f) => f.endsWith('.css'));

  const refEntry = join(dir, 'reference.js');
  writeFileSync(refEntry, referenceSource);
  bundleForBrowser(refEntry, join(dist, 'reference.js'));
  // Same head as the app: its style sheet, then the data and the drawing script.
  writeFileSync(
    join(dist, 'reference.html'),
    `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><link rel="stylesheet" href="/assets/${css}"><script src="/reference-data.js"></script><script src="/reference.js" defer></script></head><body><div id="root"></div></body></html>`,
  );

  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };
  server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(dist, path === '/' ? 'index.html' : path);
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript({ content: WATCH_SCRIPT });
  const page = await context.newPage();
  // Main-thread time by kind, to see where a phase went (script, style, layout, all tasks).
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const METRICS = ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'];
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.filter((m) => METRICS.includes(m.name)).map((m) => [m.name, m.value * 1000]));
  const since = (m0, m1) => Object.fromEntries(METRICS.map((k) => [k, m1[k] - m0[k]]));
  const boardUrl = `${origin}/?demo=large&tasks=${tasks}&today=2026-03-10`;

  const waitFrame = (name) => page.waitForFunction((n) => window.__frames[n] !== undefined, name, { timeout: 60_000, polling: 50 });

  // (a) and (b) on the real page.
  async function realRound() {
    await page.goto(boardUrl);
    await waitFrame('all');
    const first = await page.evaluate(() => window.__frames.all);
    const loaded = await metrics();
    const before = await page.evaluate(RECORD);
    const dropping = await metrics();
    // Drop the first Todo card of the first lane onto the focus region.
    const movedId = await page.evaluate(() => {
      const card = document.querySelector('.todo-lane [data-task-id]');
      const zone = document.querySelector('.goal-region--focus');
      const id = card.getAttribute('data-task-id');
      window.__watch('moved', () => window.__demoAnswered !== undefined && document.querySelector('.goal-region--focus [data-task-id]')?.getAttribute('data-task-id') === id);
      const data = new DataTransfer();
      const fire = (target, type) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      fire(card, 'dragstart');
      fire(zone, 'dragenter');
      fire(zone, 'dragover');
      fire(zone, 'drop');
      fire(card, 'dragend');
      return id;
    });
    await waitFrame('moved');
    const moved = await metrics();
    const move = await page.evaluate(() => window.__frames.moved - window.__demoAnswered);
    const after = await page.evaluate(RECORD);
    const cards = await page.evaluate((s) => document.querySelectorAll(s).length, CARD_SELECTOR);
    return { first, move, movedId, before, after, cards, firstCost: loaded, moveCost: since(dropping, moved) };
  }

  async function referenceRound(movedId) {
    await page.goto(`${origin}/reference.html`);
    await waitFrame('all');
    const first = await page.evaluate(() => window.__frames.all);
    const loaded = await metrics();
    const t0 = await page.evaluate((id) => window.__rerender(id), movedId);
    await waitFrame('moved');
    const moved = await metrics();
    const move = await page.evaluate((t) => window.__frames.moved - t, t0);
    const cards = await page.evaluate((s) => document.querySelectorAll(s).length, CARD_SELECTOR);
    return { first, move, cards, firstCost: loaded, moveCost: since(loaded, moved) };
  }

  // The reference draws the markup of the page drawn whole: record it once, on a page of its own.
  const wholeContext = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await wholeContext.addInitScript({ content: `${WATCH_SCRIPT}\nwindow.__expectCards = ${tasks}; globalThis.__benchDrawWhole = true;` });
  const wholePage = await wholeContext.newPage();
  const recordWhole = async () => {
    await wholePage.goto(boardUrl);
    await wholePage.waitForFunction(() => window.__frames.all !== undefined, null, { timeout: 60_000, polling: 50 });
    const before = await wholePage.evaluate(RECORD);
    const movedId = await wholePage.evaluate(() => {
      const card = document.querySelector('.todo-lane [data-task-id]');
      const zone = document.querySelector('.goal-region--focus');
      const id = card.getAttribute('data-task-id');
      window.__watch('moved', () => window.__demoAnswered !== undefined && document.querySelector('.goal-region--focus [data-task-id]')?.getAttribute('data-task-id') === id);
      const data = new DataTransfer();
      const fire = (target, type) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      fire(card, 'dragstart');
      fire(zone, 'dragenter');
      fire(zone, 'dragover');
      fire(zone, 'drop');
      fire(card, 'dragend');
      return id;
    });
    await wholePage.waitForFunction(() => window.__frames.moved !== undefined, null, { timeout: 60_000, polling: 50 });
    const after = await wholePage.evaluate(RECORD);
    return { before, after, movedId };
  };
  const whole = await recordWhole();
  await wholeContext.close();

  // The cards the board draws once settled.
  await page.goto(boardUrl);
  await waitFrame('all');
  let drawn = -1;
  for (let settled = 0; settled < 3; ) {
    await page.waitForTimeout(300);
    const n = await page.evaluate((sel) => document.querySelectorAll(sel).length, CARD_SELECTOR);
    settled = n === drawn ? settled + 1 : 0;
    drawn = n;
  }
  await context.addInitScript({ content: `window.__expectCards = ${drawn};` });
  const recorded = await realRound();
  if (recorded.cards < drawn) throw new Error(`board shows ${recorded.cards} cards, expected ${drawn}`);
  if (whole.movedId !== recorded.movedId) throw new Error(`the whole page moved ${whole.movedId}, the board ${recorded.movedId}`);
  writeFileSync(join(dist, 'reference-data.js'), `window.__refTrees = JSON.parse(${JSON.stringify(JSON.stringify([whole.before, whole.after]))});`);

  const runs = { real: [], reference: [] };
  for (let i = 0; i < rounds + 1; i++) {
    const real = await realRound();
    const reference = await referenceRound(real.movedId);
    if (reference.cards < tasks) throw new Error(`reference shows ${reference.cards} cards, expected every one of ${tasks}`);
    if (i > 0) {
      // the first round warms the caches
      runs.real.push(real);
      runs.reference.push(reference);
    }
  }

  const figures = (key) => ({ real: median(runs.real.map((r) => r[key])), ref: median(runs.reference.map((r) => r[key])) });
  const a = figures('first');
  const b = figures('move');
  const okA = a.real <= 2 * a.ref;
  const okB = b.real <= 2 * b.ref && b.real < 100;
  const list = (key, which) => runs[which].map((r) => r[key].toFixed(0)).join(' ');
  console.log(`${tasks} tasks, ${recorded.cards} cards drawn by the board, all ${tasks} by the reference; ${rounds} rounds (median); load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`(a) navigation to all cards: board ${a.real.toFixed(1)} ms, reference ${a.ref.toFixed(1)} ms, ratio ${(a.real / a.ref).toFixed(2)}x (target <= 2x) ${okA ? 'OK' : 'OVER'}`);
  console.log(`    board [${list('first', 'real')}] reference [${list('first', 'reference')}]`);
  console.log(`(b) move, answer to frame: board ${b.real.toFixed(1)} ms, reference ${b.ref.toFixed(1)} ms, ratio ${(b.real / b.ref).toFixed(2)}x (target <= 2x and < 100 ms) ${okB ? 'OK' : 'OVER'}`);
  console.log(`    board [${list('move', 'real')}] reference [${list('move', 'reference')}]`);
  // Medians of main-thread time per kind (the move's figures include the drop's own work before the answer).
  const cost = (which, phase) =>
    METRICS.map((k) => `${k.replace('Duration', '')} ${median(runs[which].map((r) => r[phase][k])).toFixed(0)}`).join(', ');
  console.log(`main thread, load: board ${cost('real', 'firstCost')}; reference ${cost('reference', 'firstCost')}`);
  console.log(`main thread, move: board ${cost('real', 'moveCost')}; reference ${cost('reference', 'moveCost')}`);
  process.exitCode = okA && okB ? 0 : 1;
} finally {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
}
