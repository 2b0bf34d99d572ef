#!/usr/bin/env node
// Quadrant render cost in Chromium: 2,000 tasks in 400 groups (a root with four
// nested tasks each, mixed priorities). Measures the first render and a group
// priority change of the real screen against a bench-only React page that draws
// the same markup (the screen's own DOM, recorded once) without any behaviour.
// Target: within 2x the reference for both.
//
//   node bench/web/quadrant.mjs [groups] [rounds]
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { web, launchChromium, median, bundleForBrowser, openScriptPage } from './common.mjs';


const groups = Number(process.argv[2] ?? 400);
const rounds = Number(process.argv[3] ?? 7);

const entrySource = `
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { QuadrantView } from ${JSON.stringify(join(web, 'src/board/QuadrantView.tsx'))};

const columns = [
  { id: 'todo', name: 'Todo', done: false },
  { id: 'doing', name: 'Doing', done: false },
  { id: 'done', name: 'Done', done: true },
];

function task(i, extra) {
  return {
    id: 't' + i.toString(36).padStart(5, '0'), local_id: null, body: '任务 ' + i + ': 处理 \`item-' + i + '\`',
    completed: false, column: i % 7 === 0 ? 'doing' : 'todo', indent_level: 0, parent_id: null,
    due: i % 6 === 0 ? '2026-05-' + String(10 + (i % 15)).padStart(2, '0') : null, priority: null,
    tags: i % 3 === 0 ? ['#batch'] : [], progress: null, failed_on: null, note: null, evidence: null,
    evidence_availability: { status: 'unavailable', reason: '-' }, ...extra,
  };
}

function snapshot(groupCount, bump) {
  const tasks = [];
  for (let g = 0; g < groupCount; g++) {
    const priority = g % 5 === 0 ? null : (g % 4) + 1;
    const base = g * 5;
    const column = g % 7 === 0 ? 'doing' : 'todo';
    const p = g === 1 && bump ? 1 : priority;
    tasks.push(task(base, { priority: p, column }));
    for (let c = 1; c < 5; c++) tasks.push(task(base + c, { priority: g === 1 && bump ? 1 : c === 2 ? 3 : priority, column, indent_level: c === 4 ? 2 : 1 }));
  }
  return { project_path: '/bench', revision: 'r' + (bump ? 1 : 0), completion_policy: 'normal', columns, tasks,
    today: { overdue: [], today: [], upcoming: [], next: [] } };
}

const noop = async () => true;
const props = (s) => ({ snapshot: s, busyKeys: new Set(), readOnly: false, onSetCompleted: noop, onSetPartial: noop,
  onSetFailed: noop, onSetBody: noop, onMove: noop, onConfigureColumns() {}, onSetPriority: noop,
  onSetLooseSource: undefined, onOpenScan() {} });

// The reference draws a recorded DOM tree: the same markup, none of the screen's logic.
function record(node) {
  if (node.nodeType === 3) return node.data;
  const props = {};
  for (const a of node.attributes) {
    const name = a.name === 'class' ? 'className' : a.name === 'tabindex' ? 'tabIndex' : a.name === 'for' ? 'htmlFor' : a.name;
    if (name === 'style') continue;
    props[name] = a.value;
  }
  return { tag: node.localName, props, children: [...node.childNodes].map(record) };
}

function draw(tree, key) {
  if (typeof tree === 'string') return tree;
  return h(tree.tag, { key, ...tree.props }, ...tree.children.map((c, i) => draw(c, i)));
}

function Reference({ tree }) {
  return draw(tree, 0);
}

function recordReal(s) {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() => root.render(h(QuadrantView, props(s))));
  const tree = record(host.firstElementChild);
  root.unmount();
  return tree;
}

const trees = new Map();

function measure(real, groupCount) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const first = snapshot(groupCount, false);
  const second = snapshot(groupCount, true);
  if (!real && !trees.has(groupCount)) trees.set(groupCount, [recordReal(first), recordReal(second)]);
  const element = (s, i) => (real ? h(QuadrantView, props(s)) : h(Reference, { tree: trees.get(groupCount)[i] }));
  let t0 = performance.now();
  flushSync(() => root.render(element(first, 0)));
  const render = performance.now() - t0;
  t0 = performance.now();
  flushSync(() => root.render(element(second, 1)));
  const change = performance.now() - t0;
  const nodes = host.querySelectorAll('*').length;
  root.unmount();
  host.remove();
  return { render, change, nodes };
}

window.__bench = (which, n) => measure(which === 'real', n);
`;

const dir = mkdtempSync(join(tmpdir(), 'quadrant-bench-'));
let browser;
try {
  const entry = join(dir, 'entry.tsx');
  writeFileSync(entry, entrySource);
  const out = join(dir, 'bundle.js');
  bundleForBrowser(entry, out, { jsx: 'automatic' });
  browser = await launchChromium();
  const page = await openScriptPage(browser, readFileSync(out, 'utf8'));

  const runs = { real: [], reference: [] };
  for (let i = 0; i < rounds + 1; i++) {
    for (const which of ['reference', 'real']) {
      const result = await page.evaluate(([w, n]) => window.__bench(w, n), [which, groups]);
      if (i > 0) runs[which].push(result); // the first round warms the JIT
    }
  }
  let ok = true;
  for (const key of ['render', 'change']) {
    const real = median(runs.real.map((r) => r[key]));
    const ref = median(runs.reference.map((r) => r[key]));
    const ratio = real / ref;
    ok &&= ratio <= 2;
    console.log(`${key}: quadrant ${real.toFixed(1)} ms, reference ${ref.toFixed(1)} ms, ratio ${ratio.toFixed(2)}x (target <= 2x) ${ratio <= 2 ? 'OK' : 'OVER'}`);
  }
  console.log(`${groups * 5} tasks in ${groups} groups; DOM nodes: quadrant ${runs.real[0].nodes}, reference ${runs.reference[0].nodes}`);
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
}
