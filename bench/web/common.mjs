// What every browser benchmark shares: the web package's dependencies, the
// Chromium of the test machine with the project's flags, and the median.
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'apps', 'desktop', 'web');
export const requireWeb = createRequire(join(web, 'package.json'));

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

export function launchChromium(extraFlags = []) {
  const { chromium } = requireWeb('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_FLAGS, ...extraFlags] });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Bundles a bench page's entry source (a production React build) into `outfile`.
export function bundleForBrowser(entry, outfile, options = {}) {
  const { buildSync } = requireWeb('esbuild');
  buildSync({
    entryPoints: [entry], bundle: true, format: 'iife', target: 'es2022', outfile, logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"' }, nodePaths: [join(web, 'node_modules')], minify: true,
    ...options,
  });
}

// A blank page of `browser` running the bundled script.
export async function openScriptPage(browser, script) {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
  await page.addScriptTag({ content: script });
  return page;
}
