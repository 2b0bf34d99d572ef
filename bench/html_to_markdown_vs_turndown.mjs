#!/usr/bin/env node
// html_to_markdown against turndown (with its GFM plugin, over jsdom) on the
// same inputs in the same run: every page of the extraction fixtures and a
// text-heavy page of 12 and 24 MiB. Both sides include their parse.
// Targets: ours no slower than turndown on any input; 24 MiB at most 2.2x
// the time of 12 MiB. Exit status 1 when a target is missed.
//
// Each input is converted by turndown in a node process of its own, so the
// heap of one large page never weighs on the next. A page that jsdom cannot
// hold within the heap limit is reported as "out of memory" (no ratio, no
// miss); one that turndown has not finished within the time limit is
// reported as "> limit", and ours is compared with that lower bound. Ours is
// timed on every input.
//
//   node bench/html_to_markdown_vs_turndown.mjs [path to html_to_markdown_bench] [rounds]
//   MIRL_TURNDOWN_HEAP_MB     heap limit of each turndown process (default 8192)
//   MIRL_TURNDOWN_TIMEOUT_S   time limit of each turndown process (default 900)
import { mkdtempSync, rmSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireWeb, median } from './web/common.mjs';

// Child mode: times turndown on one file and prints the median in ms.
if (process.argv[2] === '--turndown-one') {
  const [file, roundsText] = process.argv.slice(3);
  const { JSDOM } = requireWeb('jsdom');
  const TurndownService = requireWeb('turndown');
  const { gfm } = requireWeb('turndown-plugin-gfm');
  const service = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
  service.use(gfm);
  let html = readFileSync(file, 'utf8');
  const times = [];
  for (let i = 0; i < Number(roundsText); ++i) {
    const t0 = performance.now();
    const dom = new JSDOM(html);
    service.turndown(dom.window.document.body);
    times.push(performance.now() - t0);
    dom.window.close();
  }
  html = null;
  process.stdout.write(JSON.stringify({ ms: median(times) }));
  process.exit(0);
}

const repo = join(dirname(fileURLToPath(import.meta.url)), '..');
const benchBinary = process.argv[2] ?? join(repo, 'build', 'release', 'bench', 'html_to_markdown_bench');
const rounds = Number(process.argv[3] ?? 5);
const heapMb = Number(process.env.MIRL_TURNDOWN_HEAP_MB ?? 8192);
const timeoutMs = Number(process.env.MIRL_TURNDOWN_TIMEOUT_S ?? 900) * 1000;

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

// Turndown's median time on one input file, or a reason it has none.
function turndownTime(file, n) {
  const child = spawnSync(process.execPath,
    [`--max-old-space-size=${heapMb}`, fileURLToPath(import.meta.url), '--turndown-one', file, String(n)],
    { encoding: 'utf8', maxBuffer: 1 << 20, timeout: timeoutMs, killSignal: 'SIGKILL' });
  if (child.status === 0) return { ms: JSON.parse(child.stdout).ms };
  if (child.error?.code === 'ETIMEDOUT') return { over: timeoutMs };
  const err = child.stderr ?? '';
  if (/heap out of memory|Allocation failed|invalid (array|string) length/i.test(err) || child.signal === 'SIGKILL' ||
      child.signal === 'SIGABRT' || child.signal === 'SIGTRAP') {
    return { failed: 'out of memory' };
  }
  return { failed: `failed (${child.signal ?? `exit ${child.status}`}): ${err.trim().split('\n').pop() ?? ''}` };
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
  for (const input of inputs) {
    input.file = join(work, `${input.name}.html`);
    input.bytes = Buffer.byteLength(input.html);
    writeFileSync(input.file, input.html);
    delete input.html;
  }

  const json = execFileSync(benchBinary, ['--benchmark_format=json'], {
    env: { ...process.env, MIRL_H2M_INPUTS: work },
    maxBuffer: 64 << 20,
  });
  const ours = {};
  for (const b of JSON.parse(json).benchmarks) {
    const factor = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
    // A fixed iteration count adds "/iterations:N" to the name.
    ours[b.name.replace('html_to_markdown/', '').replace(/\/iterations:\d+$/, '')] = b.real_time * factor;
  }

  const theirs = {};
  for (const { name, file, bytes } of inputs) theirs[name] = turndownTime(file, bytes > 1 << 20 ? 1 : rounds);

  let ok = true;
  console.log('input'.padEnd(36), 'bytes'.padStart(10), 'ours ms'.padStart(10), 'turndown ms'.padStart(14), 'ratio'.padStart(7));
  for (const { name, bytes } of inputs) {
    const t = theirs[name];
    if (!(name in ours)) ok = false;
    const oursText = name in ours ? ours[name].toFixed(2) : 'missing';
    let theirsText = t.failed ?? (t.over !== undefined ? `> ${t.over.toFixed(0)}` : t.ms.toFixed(2));
    let ratioText = '-';
    if (t.ms !== undefined || t.over !== undefined) {
      const ratio = ours[name] / (t.ms ?? t.over);
      if (!(ratio <= 1)) ok = false;
      ratioText = (t.over !== undefined ? '< ' : '') + ratio.toFixed(3);
    }
    console.log(name.padEnd(36), String(bytes).padStart(10), oursText.padStart(10), theirsText.padStart(14),
      ratioText.padStart(7));
  }
  const doubling = ours.page_24MiB / ours.page_12MiB;
  const theirDoubling = theirs.page_24MiB.ms / theirs.page_12MiB.ms;
  console.log(`doubling 12 -> 24 MiB: ours ${doubling.toFixed(2)}x, turndown ${
    Number.isFinite(theirDoubling) ? `${theirDoubling.toFixed(2)}x` : 'n/a'}`);
  if (!(doubling <= 2.2)) ok = false;
  console.log(ok ? 'targets met' : 'TARGET MISSED');
  process.exitCode = ok ? 0 : 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}
