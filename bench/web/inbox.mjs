#!/usr/bin/env node
// Inbox render cost in Chromium: the library seeded with 5,000 mixed items
// (articles and notes; unread, reading, read, pending and failed). Measures the
// real screen over its controller against a bench-only React page that draws
// the same markup (the screen's own DOM, recorded once) without any behaviour:
// first frame with cards (target within 1.5x), a filter press to the next
// frame (within 2x), and the longest frame of a 60-step scroll (within 2x).
//
//   node bench/web/inbox.mjs [items] [rounds]
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { web, launchChromium, median, bundleForBrowser, openScriptPage } from './common.mjs';

const items = Number(process.argv[2] ?? 5000);
const rounds = Number(process.argv[3] ?? 5);

const entrySource = `
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { ReadingView } from ${JSON.stringify(join(web, 'src/reading/ReadingView.tsx'))};
import { createReadingLibraryController } from ${JSON.stringify(join(web, 'src/reading/readingLibraryController.ts'))};
import { createDemoLibrary } from ${JSON.stringify(join(web, 'src/reading/demoLibrary.ts'))};

function scriptedApi(list) {
  return { list: async () => list, resumePending: async () => 0, onParsed: async () => () => {} };
}

async function controllerFor(n) {
  const list = createDemoLibrary({ articles: n }).list();
  const c = createReadingLibraryController({ api: scriptedApi(list), subscribeSync: () => () => {} });
  await c.refresh();
  return c;
}

function record(node) {
  if (node.nodeType === 3) return node.data;
  const props = {};
  for (const a of node.attributes) {
    const name = a.name === 'class' ? 'className' : a.name === 'tabindex' ? 'tabIndex' : a.name === 'for' ? 'htmlFor' : a.name;
    if (name === 'style' || name === 'value') continue;
    props[name] = a.value;
  }
  return { tag: node.localName, props, children: [...node.childNodes].map(record) };
}
const draw = (tree, key) =>
  typeof tree === 'string' ? tree : h(tree.tag, { key, ...tree.props }, ...tree.children.map((c, i) => draw(c, i)));
const Reference = ({ tree }) => draw(tree, 0);

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

function mount() {
  const host = document.createElement('div');
  host.style.cssText = 'height: 800px; overflow: auto';
  document.body.append(host);
  return { host, root: createRoot(host) };
}

let trees = null;
async function recordTrees(n) {
  const c = await controllerFor(n);
  const { host, root } = mount();
  flushSync(() => root.render(h(ReadingView, { controller: c, onOpenTriage() {} })));
  const all = record(host.firstElementChild);
  flushSync(() => c.setFilter('unread'));
  const unread = record(host.firstElementChild);
  root.unmount();
  host.remove();
  c.dispose();
  trees = [all, unread];
}

async function scroll(host) {
  let longest = 0;
  let last = await frame();
  const step = Math.max(1, (host.scrollHeight - host.clientHeight) / 60);
  for (let i = 1; i <= 60; i++) {
    host.scrollTop = step * i;
    const t = await frame();
    longest = Math.max(longest, t - last);
    last = t;
  }
  return longest;
}

// One measurement in steps, so the runner can read the main thread's CPU time
// around each: on a loaded machine wall time mostly measures the other work.
let run = null;
const steps = {
  async start(real, n) {
    if (!trees) await recordTrees(n);
    const c = real ? await controllerFor(n) : null;
    // Each side starts on a collected heap: the real side's set-up (5,000 demo
    // records and the controller) would otherwise leave its garbage to the render.
    window.gc();
    run = { real, c, ...mount() };
  },
  async first() {
    const { real, c, host, root } = run;
    const t0 = performance.now();
    flushSync(() => root.render(real ? h(ReadingView, { controller: c, onOpenTriage() {} }) : h(Reference, { tree: trees[0] })));
    await frame();
    const ms = performance.now() - t0;
    return { ms, cards: host.querySelectorAll('[data-testid=reading-card]').length };
  },
  async filter() {
    const { real, c, root } = run;
    await frame();
    const t0 = performance.now();
    flushSync(() => (real ? c.setFilter('unread') : root.render(h(Reference, { tree: trees[1] }))));
    await frame();
    return { ms: performance.now() - t0 };
  },
  async longest() {
    return { ms: await scroll(run.host) };
  },
  end() {
    run.root.unmount();
    run.host.remove();
    run.c?.dispose();
    run = null;
  },
};

window.__step = (name, which, n) => steps[name](which === 'real', n);

`;

const dir = mkdtempSync(join(tmpdir(), 'inbox-bench-'));
let browser;
try {
  const entry = join(dir, 'entry.tsx');
  writeFileSync(entry, entrySource);
  const out = join(dir, 'bundle.js');
  // The screen reads build settings from import.meta.env, which a plain bundle lacks.
  bundleForBrowser(entry, out, { jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"', 'import.meta.env': '{}' } });
  browser = await launchChromium(['--js-flags=--expose-gc']);
  const page = await openScriptPage(browser, readFileSync(out, 'utf8'));
  const css = join(dir, 'bundle.css');
  if (existsSync(css)) await page.addStyleTag({ content: readFileSync(css, 'utf8') });

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const step = (name, which) => page.evaluate(([s, w, n]) => window.__step(s, w, n), [name, which, items]);

  const keys = ['first', 'filter', 'longest'];
  const runs = { real: [], reference: [] };
  for (let i = 0; i < rounds + 1; i++) {
    for (const which of ['reference', 'real']) {
      await step('start', which);
      const result = {};
      for (const key of keys) {
        const cpu0 = await threadTime();
        const r = await step(key, which);
        result[key] = r.ms;
        result[`${key}Cpu`] = (await threadTime()) - cpu0;
        if (r.cards !== undefined) result.cards = r.cards;
      }
      await step('end', which);
      if (i > 0) runs[which].push(result); // the first round warms the JIT
    }
  }
  let ok = true;
  for (const [key, target, name] of [['first', 1.5, 'first frame with cards'], ['filter', 2, 'filter press to next frame'], ['longest', 2, 'longest scroll frame']]) {
    const real = median(runs.real.map((r) => r[key]));
    const ref = median(runs.reference.map((r) => r[key]));
    const ratio = real / ref;
    ok &&= ratio <= target;
    console.log(`${name}: inbox ${real.toFixed(1)} ms, reference ${ref.toFixed(1)} ms, ratio ${ratio.toFixed(2)}x (target <= ${target}x) ${ratio <= target ? 'OK' : 'OVER'}`);
    // The whole step's main-thread CPU time (the scroll: all 60 frames), steadier under load.
    const realCpu = median(runs.real.map((r) => r[`${key}Cpu`]));
    const refCpu = median(runs.reference.map((r) => r[`${key}Cpu`]));
    console.log(`  main-thread CPU: inbox ${realCpu.toFixed(1)} ms, reference ${refCpu.toFixed(1)} ms, ratio ${(realCpu / refCpu).toFixed(2)}x`);
  }
  console.log(`${items} items; cards drawn: inbox ${runs.real[0].cards}, reference ${runs.reference[0].cards}`);
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
}
