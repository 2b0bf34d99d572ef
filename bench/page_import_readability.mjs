#!/usr/bin/env node
// Readability (over jsdom) for bench/page_import_vs_readability.sh: reads the
// pages once, says "ready", then on every "round" line reads each page (jsdom
// parse included) and answers {"seconds":…, "failed":…} on one line.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { requireWeb } from './web/common.mjs';

const { JSDOM, VirtualConsole } = requireWeb('jsdom');
const { Readability } = requireWeb('@mozilla/readability');
const pages = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const quiet = new VirtualConsole();  // a page's own CSS and script complaints are not ours

function round() {
  let failed = 0;
  const start = process.hrtime.bigint();
  for (const { url, html } of pages) {
    const dom = new JSDOM(html, { url, virtualConsole: quiet });
    const article = new Readability(dom.window.document).parse();
    if (!article) ++failed;
    dom.window.close();
  }
  return { seconds: Number(process.hrtime.bigint() - start) / 1e9, failed };
}

console.log('ready');
for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim() === 'round') console.log(JSON.stringify(round()));
}
