#!/usr/bin/env node
// DiffView render cost in Chromium: a TextDiff of 20,000 rows (one replaced line
// every 40), drawn in full (`fullContext`) and collapsed, against a bench-only
// React page that draws the same visible rows as a plain four-cell grid (rows
// prepared beforehand, no pairing, no collapsing, no classes per side).
// Target: DiffView's first render within 2x the reference's in both modes.
//
//   node bench/web/diff-view.mjs [rows] [rounds]
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { web, launchChromium, median, bundleForBrowser, openScriptPage } from './common.mjs';


const rowCount = Number(process.argv[2] ?? 20000);
const rounds = Number(process.argv[3] ?? 11);

const entrySource = `
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { DiffView, pairDiffRows, collapseUnchangedRows, isSkip } from ${JSON.stringify(join(web, 'src/board/diff/index.ts'))};

// One replaced line every 40 rows: a removed and an added hunk that pair into one row.
function makeDiff(rows) {
  const hunks = [];
  let added = 0, removed = 0, left = 1, right = 1;
  for (let i = 0; i < rows; i++) {
    if (i % 40 === 20) {
      hunks.push({ kind: 'removed', text: '- [ ] 第 ' + i + ' 项任务：整理 \`module-' + i + '\` 的说明', left_line: left++, right_line: null });
      hunks.push({ kind: 'added', text: '- [ ] 第 ' + i + ' 项任务：整理 \`module-' + i + '\` 的说明 <!--t:a' + i.toString(36) + '-->', left_line: null, right_line: right++ });
      added++; removed++;
    } else {
      const line = left;
      hunks.push({ kind: 'context', text: 'line ' + i + ': 普通文本，保持原样 ' + 'x'.repeat(i % 30), left_line: line, right_line: right });
      left++; right++;
    }
  }
  return { hunks, added, removed };
}

const diff = makeDiff(${rowCount});

// The reference's rows, prepared outside the timing: four texts per row, or a skip count.
function referenceRows(full) {
  const rows = pairDiffRows(diff.hunks);
  const lines = full ? rows : collapseUnchangedRows(rows);
  return lines.map((l) => isSkip(l) ? { skip: l.skip } :
    [l.left ? String(l.left.left_line ?? '') : '', l.left ? l.left.text : '', l.right ? String(l.right.right_line ?? '') : '', l.right ? l.right.text : '']);
}
const prepared = { full: referenceRows(true), collapsed: referenceRows(false) };

function Reference({ rows }) {
  return h('div', { className: 'grid' }, rows.map((r, i) => r.skip !== undefined
    ? h('div', { key: i, className: 'skip' }, '省略 ', r.skip, ' 行未改动')
    : h('div', { key: i, className: 'row' }, h('span', null, r[0]), h('span', null, r[1]), h('span', null, r[2]), h('span', null, r[3]))));
}

function measure(which, full) {
  // Start each run without the garbage of the one before.
  globalThis.gc?.();
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const element = which === 'real'
    ? h(DiffView, { diff, leftLabel: 'docs/plan.md', rightLabel: '接管后', fullContext: full })
    : h(Reference, { rows: full ? prepared.full : prepared.collapsed });
  const t0 = performance.now();
  flushSync(() => root.render(element));
  const render = performance.now() - t0;
  const rows = host.querySelectorAll('.diff-row, .diff-skip, .row, .skip').length;
  root.unmount();
  host.remove();
  return { render, rows };
}

window.__bench = (which, full) => measure(which, full);
`;

// Bench only: lets each run start with a collected heap.
const extraFlags = ['--js-flags=--expose-gc'];

const dir = mkdtempSync(join(tmpdir(), 'diff-view-bench-'));
let browser;
try {
  const entry = join(dir, 'entry.tsx');
  writeFileSync(entry, entrySource);
  const out = join(dir, 'bundle.js');
  bundleForBrowser(entry, out, { jsx: 'automatic' });
  browser = await launchChromium(extraFlags);
  const page = await openScriptPage(browser, readFileSync(out, 'utf8'));

  let ok = true;
  for (const full of [true, false]) {
    const runs = { real: [], reference: [] };
    for (let i = 0; i < rounds + 1; i++) {
      for (const which of ['reference', 'real']) {
        const result = await page.evaluate(([w, f]) => window.__bench(w, f), [which, full]);
        if (i > 0) runs[which].push(result); // the first round warms the JIT
      }
    }
    const real = median(runs.real.map((r) => r.render));
    const ref = median(runs.reference.map((r) => r.render));
    // Each round measures both back to back, so the ratio per round shares the
    // machine's load of that moment; its median is the figure that counts.
    const ratio = median(runs.real.map((r, i) => r.render / runs.reference[i].render));
    ok &&= ratio <= 2;
    const mode = full ? 'full context' : 'collapsed';
    console.log(
      `${mode}: DiffView ${real.toFixed(1)} ms, reference ${ref.toFixed(1)} ms (medians), ratio ${ratio.toFixed(2)}x (median per round) (target <= 2x) ${ratio <= 2 ? 'OK' : 'OVER'}` +
        ` · rows drawn ${runs.real[0].rows} / ${runs.reference[0].rows}`,
    );
  }
  console.log(`${rowCount} diff rows, median of ${rounds} rounds; load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
}
