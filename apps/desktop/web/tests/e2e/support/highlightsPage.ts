import { buildSync } from 'esbuild';
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';

let files: { js: string; css: string } | null = null;

/** The highlights host page, bundled with its style sheets (not part of the shipped build). */
function pageFiles(): { js: string; css: string } {
  if (!files) {
    const out = buildSync({
      entryPoints: [fileURLToPath(new URL('./highlightsEntry.tsx', import.meta.url))],
      bundle: true,
      format: 'iife',
      target: 'es2022',
      jsx: 'automatic',
      define: { 'process.env.NODE_ENV': '"development"', 'import.meta.env': '{}' },
      outdir: '/highlights-page',
      write: false,
    }).outputFiles;
    files = { js: out.find((f) => f.path.endsWith('.js'))!.text, css: out.find((f) => f.path.endsWith('.css'))?.text ?? '' };
  }
  return files;
}

const PAGE =
  '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><link rel="stylesheet" href="/__highlights.css"><script src="/__highlights.js"></script></head><body></body></html>';

/** Serves the host page at origin/__highlights.html (the query picks the layout: ?narrow=1). */
export async function routeHighlightsPage(page: Page, origin: string): Promise<void> {
  await page.route(`${origin}/__highlights.*`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const { js, css } = pageFiles();
    if (path.endsWith('.js')) return route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: js });
    if (path.endsWith('.css')) return route.fulfill({ contentType: 'text/css; charset=utf-8', body: css });
    return route.fulfill({ contentType: 'text/html; charset=utf-8', body: PAGE });
  });
}
