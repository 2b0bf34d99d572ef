#!/usr/bin/env node
// html_to_markdown against turndown (with its GFM plugin, over jsdom) on the
// same inputs in the same run: every page of the extraction fixtures and a
// text-heavy page of 12 and 24 MiB. Both sides include their parse.
// Targets: ours no slower than turndown on any input; 24 MiB at most 2.2x
// the time of 12 MiB. Exit status 1 when a target is missed.
//
//   node bench/html_to_markdown_vs_turndown.mjs [path to html_to_markdown_bench] [rounds]
import { mkdtempSync, rmSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { getHeapStatistics } from 'node:v8';
import { requireWeb, median } from './web/common.mjs';

// jsdom needs several GiB of heap for the 24 MiB page.
if (getHeapStatistics().heap_size_limit < 12 * 2 ** 30) {
  const { status } = (await import('node:child_process')).spawnSync(
    process.execPath, ['--max-old-space-size=16384', ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(status ?? 1);
}

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const benchBinary = process.argv[2] ?? join(repo, 'build', 'release', 'bench', 'html_to_markdown_bench');
const rounds = Number(process.argv[3] ?? 5);

const { JSDOM } = requireWeb('jsdom');
const TurndownService = requireWeb('turndown');
const { gfm } = requireWeb('turndown-plugin-gfm');

// The same unit html_to_markdown_bench.cpp repeats.
const unit =
  '<p>Lorem <b>ipsum</b> dolor <a href="https://e.test/a">sit</a> amet &amp; <code>x*y</code> ' +
  '<em>consectetur</em> adipiscing elit, sed do eiusmod tempor 1 &lt; 2.</p>\n' +
  '<ul><li>item one</li><li>item <i>two</i></li></ul>\n' +
  '<table><tr><th>k</th><th>v</th></tr><tr><td>a</td><td>b|c</td></tr></table>\n' +
  '<pre><code class="language-c">int main(void) { return 0; }\n</code></pre>\n';
function textPage(bytes) {
  const count = Math.ceil(bytes / unit.length);
  return unit.repeat(count);
}

const fixtures = join(repo, 'lib', 'mirl-core', 'tests', 'fixtures', 'extract');
const work = mkdtempSync(join(tmpdir(), 'mirl-h2m-bench-'));
try {
  const inputs = [];
  for (const f of readdirSync(fixtures).filter((f) => f.endsWith('.html')).sort()) {
    inputs.push({ name: basename(f, '.html'), html: readFileSync(join(fixtures, f), 'utf8') });
  }
  inputs.push({ name: 'page_12MiB', html: textPage(12 << 20) });
  inputs.push({ name: 'page_24MiB', html: textPage(24 << 20) });
  for (const { name, html } of inputs) writeFileSync(join(work, `${name}.html`), html);

  const service = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
  service.use(gfm);
  const theirs = {};
  for (const { name, html } of inputs) {
    const n = html.length > 1 << 20 ? 1 : rounds;
    const times = [];
    for (let i = 0; i < n; ++i) {
      const t0 = performance.now();
      const dom = new JSDOM(html);
      service.turndown(dom.window.document.body);
      times.push(performance.now() - t0);
      dom.window.close();
    }
    theirs[name] = median(times);
  }

  const json = execFileSync(benchBinary, ['--benchmark_format=json'], {
    env: { ...process.env, MIRL_H2M_INPUTS: work },
    maxBuffer: 64 << 20,
  });
  const ours = {};
  for (const b of JSON.parse(json).benchmarks) {
    const factor = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
    ours[b.name.replace('html_to_markdown/', '')] = b.real_time * factor;
  }

  let ok = true;
  console.log('input'.padEnd(36), 'bytes'.padStart(10), 'ours ms'.padStart(10), 'turndown ms'.padStart(12), 'ratio'.padStart(7));
  for (const { name, html } of inputs) {
    const ratio = ours[name] / theirs[name];
    if (!(ratio <= 1)) ok = false;
    console.log(name.padEnd(36), String(Buffer.byteLength(html)).padStart(10), ours[name].toFixed(2).padStart(10),
      theirs[name].toFixed(2).padStart(12), ratio.toFixed(3).padStart(7));
  }
  const doubling = ours.page_24MiB / ours.page_12MiB;
  const theirDoubling = theirs.page_24MiB / theirs.page_12MiB;
  console.log(`doubling 12 -> 24 MiB: ours ${doubling.toFixed(2)}x, turndown ${theirDoubling.toFixed(2)}x`);
  if (!(doubling <= 2.2)) ok = false;
  console.log(ok ? 'targets met' : 'TARGET MISSED');
  process.exitCode = ok ? 0 : 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}
