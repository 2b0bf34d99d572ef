#!/usr/bin/env node
// Readability (over jsdom) on the extraction fixtures, scored and timed the
// way extract_bench --score scores and times ours, and the two side by side.
//
//   node bench/extract_score.mjs [--ours DIR REPORT] [--rounds N]
//
// Each fixture with an expected .txt is parsed by jsdom and read by
// Readability; its textContent is scored by token F1 against the .txt, and
// the median time of N rounds (jsdom parse included) is taken. With --ours,
// DIR holds the texts extract_bench --score DIR wrote and REPORT its output:
// our texts are scored here too (a check that both sides count the same),
// and the targets are checked:
//   our mean F1 >= 0.90, none below 0.75, at most 0.03 below Readability's;
//   our median time per fixture at most a tenth of Readability's.
// Exit status 2 when a target is missed, 1 on a usage or input error.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireWeb, median } from './web/common.mjs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'lib', 'mirl-core', 'tests', 'fixtures', 'extract');
const base = 'https://bench.example.test/article';

const args = process.argv.slice(2);
let oursDir = null;
let oursReport = null;
let rounds = 15;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--ours' && i + 2 < args.length) {
    oursDir = args[++i];
    oursReport = args[++i];
  } else if (args[i] === '--rounds' && i + 1 < args.length) {
    rounds = Math.max(1, Number(args[++i]));
  } else {
    console.error(`unknown argument ${args[i]}`);
    process.exit(1);
  }
}

// Tokens as tests/support/token_f1.hpp counts them: runs of letters and
// digits (ASCII letters lower-cased), and each CJK character on its own.
const isCjk = (c) =>
  (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
  (c >= 0xf900 && c <= 0xfaff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0x20000 && c <= 0x2fa1f);
const alnum = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]$/u;

function tokens(text) {
  const out = [];
  let word = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (isCjk(c)) {
      if (word) out.push(word);
      word = '';
      out.push(ch);
    } else if (c < 0x80 ? /[0-9A-Za-z]/.test(ch) : alnum.test(ch)) {
      word += c >= 0x41 && c <= 0x5a ? String.fromCodePoint(c + 0x20) : ch;
    } else {
      if (word) out.push(word);
      word = '';
    }
  }
  if (word) out.push(word);
  return out;
}

function tokenF1(got, expected) {
  const a = tokens(got);
  const b = tokens(expected);
  if (a.length === 0 && b.length === 0) return 1;
  if (a.length === 0 || b.length === 0) return 0;
  const want = new Map();
  for (const t of b) want.set(t, (want.get(t) ?? 0) + 1);
  let shared = 0;
  for (const t of a) {
    const n = want.get(t) ?? 0;
    if (n > 0) {
      want.set(t, n - 1);
      ++shared;
    }
  }
  const precision = shared / a.length;
  const recall = shared / b.length;
  return precision + recall === 0 ? 0 : (2 * precision * recall) / (precision + recall);
}

const { JSDOM } = requireWeb('jsdom');
const { Readability } = requireWeb('@mozilla/readability');

function readable(html) {
  const dom = new JSDOM(html, { url: base });
  const article = new Readability(dom.window.document).parse();
  dom.window.close();
  return article?.textContent ?? '';
}

// extract_bench --score lines: name, F1, median ms.
const ours = new Map();
if (oursReport) {
  for (const line of readFileSync(oursReport, 'utf8').split('\n')) {
    const m = /^(\S+)\s+([0-9.]+)\s+([0-9.]+)\s*$/.exec(line);
    if (m) ours.set(m[1], { f1: Number(m[2]), ms: Number(m[3]) });
  }
}

const names = readdirSync(fixtures)
  .filter((f) => f.endsWith('.html') && existsSync(join(fixtures, f.replace(/\.html$/, '.txt'))))
  .map((f) => basename(f, '.html'))
  .sort();

const rows = [];
for (const name of names) {
  // With our results, Readability reads the page as ours was given it (the
  // WeChat repairs made: the raw page hides its body).
  const given = oursDir && join(oursDir, `${name}.input.html`);
  const html = readFileSync(given && existsSync(given) ? given : join(fixtures, `${name}.html`), 'utf8');
  const expected = readFileSync(join(fixtures, `${name}.txt`), 'utf8');
  const f1 = tokenF1(readable(html), expected);
  const times = [];
  for (let i = 0; i < rounds; ++i) {
    const t0 = performance.now();
    readable(html);
    times.push(performance.now() - t0);
  }
  const row = { name, f1, ms: median(times) };
  if (oursDir) {
    const mine = ours.get(name);
    const textFile = join(oursDir, `${name}.txt`);
    if (!mine || !existsSync(textFile)) {
      console.error(`no result of ours for ${name}`);
      process.exit(1);
    }
    row.ours = { ...mine, f1Here: tokenF1(readFileSync(textFile, 'utf8'), expected) };
  }
  rows.push(row);
}
if (rows.length === 0) {
  console.error('no fixtures');
  process.exit(1);
}

const mean = (xs) => xs.reduce((s, x) => s + x, 0) / xs.length;
const pad = (s, n) => String(s).padEnd(n);
const num = (x, d, n) => x.toFixed(d).padStart(n);
if (!oursDir) {
  console.log(`${pad('fixture', 32)} ${'F1'.padStart(6)} ${'median ms'.padStart(10)}`);
  for (const r of rows) console.log(`${pad(r.name, 32)} ${num(r.f1, 3, 6)} ${num(r.ms, 3, 10)}`);
  console.log(`Readability mean F1 ${mean(rows.map((r) => r.f1)).toFixed(3)} over ${rows.length} fixtures`);
  process.exit(0);
}

console.log(
  `${pad('fixture', 32)} ${'ours F1'.padStart(8)} ${'R. F1'.padStart(7)} ${'ours ms'.padStart(9)} ` +
    `${'R. ms'.padStart(9)} ${'R./ours'.padStart(8)}`,
);
let sameCount = true;
for (const r of rows) {
  console.log(
    `${pad(r.name, 32)} ${num(r.ours.f1, 3, 8)} ${num(r.f1, 3, 7)} ${num(r.ours.ms, 3, 9)} ` +
      `${num(r.ms, 3, 9)} ${num(r.ms / r.ours.ms, 1, 8)}`,
  );
  // The report rounds to three places.
  if (Math.abs(r.ours.f1Here - r.ours.f1) > 0.0015) {
    console.log(`  ${r.name}: F1 counted here ${r.ours.f1Here.toFixed(4)} differs from the bench's`);
    sameCount = false;
  }
}
const ourMean = mean(rows.map((r) => r.ours.f1Here));
const theirMean = mean(rows.map((r) => r.f1));
const ourLowest = Math.min(...rows.map((r) => r.ours.f1Here));
const ourMedian = median(rows.map((r) => r.ours.ms));
const theirMedian = median(rows.map((r) => r.ms));
const checks = [
  [`our mean F1 ${ourMean.toFixed(3)} >= 0.90`, ourMean >= 0.9],
  [`our lowest F1 ${ourLowest.toFixed(3)} >= 0.75`, ourLowest >= 0.75],
  [`our mean F1 at most 0.03 below Readability's ${theirMean.toFixed(3)}`, ourMean >= theirMean - 0.03],
  [
    `our median ${ourMedian.toFixed(3)} ms per fixture <= a tenth of Readability's ${theirMedian.toFixed(3)} ms` +
      ` (ratio ${(theirMedian / ourMedian).toFixed(1)})`,
    ourMedian * 10 <= theirMedian,
  ],
  ['both sides count tokens alike', sameCount],
];
for (const [text, ok] of checks) console.log(`${ok ? 'met   ' : 'MISSED'} ${text}`);
process.exit(checks.every(([, ok]) => ok) ? 0 : 2);
