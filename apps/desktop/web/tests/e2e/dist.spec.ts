import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test, expect } from '@playwright/test';
import { distDir } from './support/server';

// The desktop program embeds dist/ file by file, so its exact content is an
// interface: checked here on the build that the browser tests run against.

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [relative(distDir, full)];
  });
}

test('the build holds exactly the nine embedded files', () => {
  const files = listFiles(distDir).sort();
  expect(files).toHaveLength(9);
  const script = files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f));
  const sheet = files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f));
  expect(script).toHaveLength(1);
  expect(sheet).toHaveLength(1);
  expect(files.filter((f) => !f.startsWith('assets/'))).toEqual([
    'favicon-dark.png',
    'favicon-light.png',
    'favicon.png',
    'icon-192.png',
    'icon-512.png',
    'index.html',
    'manifest.webmanifest',
  ]);
  expect(files.some((f) => f.endsWith('.map'))).toBe(false);

  const js = readFileSync(join(distDir, script[0]!), 'utf8');
  // No lazy chunks, no map reference, no module-preload polyfill (it probes relList).
  expect(/\bimport\s*\(/.test(js)).toBe(false);
  expect(js.includes('sourceMappingURL')).toBe(false);
  expect(js.includes('relList')).toBe(false);
});

test('the three large icons are byte-equal 512 px RGBA PNGs', () => {
  const [a, b, c] = ['icon-512.png', 'favicon.png', 'favicon-dark.png'].map((f) => readFileSync(join(distDir, f)));
  expect(a!.equals(b!)).toBe(true);
  expect(a!.equals(c!)).toBe(true);
  const size = (png: Buffer) => [png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]];
  expect(size(a!)).toEqual([512, 512, 8, 6]);
  expect(size(readFileSync(join(distDir, 'favicon-light.png')))).toEqual([512, 512, 8, 6]);
  expect(size(readFileSync(join(distDir, 'icon-192.png')))).toEqual([192, 192, 8, 6]);
  expect(readFileSync(join(distDir, 'favicon-light.png')).equals(a!)).toBe(false);
});

test('the manifest keeps its key order and two-space indent', () => {
  const text = readFileSync(join(distDir, 'manifest.webmanifest'), 'utf8');
  const manifest = JSON.parse(text);
  expect(Object.keys(manifest)).toEqual([
    'name',
    'short_name',
    'description',
    'lang',
    'start_url',
    'scope',
    'display',
    'background_color',
    'theme_color',
    'orientation',
    'icons',
  ]);
  expect(text.trimEnd()).toBe(JSON.stringify(manifest, null, 2));
  expect(manifest.icons.map((i: { src: string; purpose: string }) => `${i.src} ${i.purpose}`)).toEqual([
    './icon-192.png any',
    './icon-512.png any',
    './icon-512.png maskable',
  ]);
});

test('the host page names the built files with no inline script or style', async ({ page }) => {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  await page.setContent(html.replace(/<script[^>]*src=[^>]*><\/script>/, (tag) => tag.replace('src=', 'data-src=')));
  const head = await page.evaluate(() => {
    const el = document.documentElement;
    const children = [...document.head.children].map((c) => c.tagName.toLowerCase());
    return {
      lang: el.getAttribute('lang'),
      themes: [...document.querySelectorAll('meta[name="theme-color"]')].map(
        (m) => `${m.getAttribute('content')} ${m.getAttribute('media')}`,
      ),
      scriptIndex: children.indexOf('script'),
      styleIndex: [...document.head.children].findIndex((c) => c.matches('link[rel="stylesheet"]')),
      inlineScripts: [...document.querySelectorAll('script')].filter((s) => !s.hasAttribute('data-src')).length,
      styles: document.querySelectorAll('style, [style]').length,
      script: document.querySelector('script')?.getAttribute('data-src'),
      sheet: document.querySelector('link[rel="stylesheet"]')?.getAttribute('href'),
      root: document.body.innerHTML.trim(),
    };
  });
  expect(head.lang).toBe('zh-CN');
  expect(head.themes).toEqual(['#F7F7FA (prefers-color-scheme: light)', '#0F0D22 (prefers-color-scheme: dark)']);
  expect(head.scriptIndex).toBeGreaterThan(-1);
  expect(head.scriptIndex).toBeLessThan(head.styleIndex);
  expect(head.inlineScripts).toBe(0);
  expect(head.styles).toBe(0);
  expect(head.script).toMatch(/^\/assets\/index-[\w-]+\.js$/);
  expect(head.sheet).toMatch(/^\/assets\/index-[\w-]+\.css$/);
  expect(head.root).toBe('<div id="root"></div>');
});
