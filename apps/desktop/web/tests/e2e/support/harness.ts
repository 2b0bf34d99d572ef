import { buildSync } from 'esbuild';
import { fileURLToPath } from 'node:url';

let bundle: string | null = null;

/** The bridge modules bundled for the harness page (not part of the shipped build). */
export function harnessScript(): string {
  bundle ??= buildSync({
    entryPoints: [fileURLToPath(new URL('./harnessEntry.ts', import.meta.url))],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    jsx: 'automatic',
    // Screens import their style sheets; the harness page tests behaviour without them.
    loader: { '.css': 'empty' },
    // What Vite would fill in for the page build.
    define: { 'process.env.NODE_ENV': '"development"', 'import.meta.env': '{}' },
    write: false,
  }).outputFiles[0]!.text;
  return bundle;
}

export const HARNESS_PAGE = '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><script src="/__harness.js"></script></head><body></body></html>';

/** A page that reports how it was opened. */
export const OPENED_PAGE =
  '<!doctype html><html><head><meta charset="utf-8"></head><body><script>document.title = JSON.stringify({ opener: window.opener === null ? null : "set", name: window.name });</script></body></html>';
