import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { ApiReply } from './support/server';

// The probe gives up after 3 s; written here, not imported, so a changed limit fails.
const PROBE_TIMEOUT_MS = 3000;

const shell = '[data-testid="app-shell"]';

test.describe('transport detection in a browser', () => {
  test('no project server gives demonstration data', async ({ page, server }) => {
    await page.goto(`${server.origin}/`);
    await expect(page.locator(shell)).toHaveAttribute('data-transport', 'mock');
    expect(server.apiLog.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/v1/health']);
  });

  const healthCases: Array<[string, ApiReply, string, string]> = [
    ['read-only server', { json: { ok: true, read_only: true, project: 'p' } }, 'http', 'false'],
    ['read_only as text is writable', { json: { ok: true, read_only: 'true' } }, 'http', 'true'],
    ['ok without read_only is writable', { json: { ok: true } }, 'http', 'true'],
    ['ok false', { json: { ok: false } }, 'mock', 'true'],
    ['404', { status: 404, json: { ok: true } }, 'mock', 'true'],
    ['body that is not JSON', { text: '<html>ok</html>', type: 'text/html' }, 'mock', 'true'],
  ];
  for (const [name, reply, transport, writable] of healthCases) {
    test(name, async ({ page, server }) => {
      server.script((r) => (r.path === '/api/v1/health' ? reply : undefined));
      await page.goto(`${server.origin}/`);
      await expect(page.locator(shell)).toHaveAttribute('data-transport', transport);
      await expect(page.locator(shell)).toHaveAttribute('data-writable', writable);
    });
  }

  test('?api= ending in a slash loses exactly one', async ({ page, server }) => {
    server.script((r) => (r.path === '/custom/v2/health' ? { json: { ok: true } } : undefined));
    await page.goto(`${server.origin}/?api=${encodeURIComponent(`${server.origin}/custom/v2/`)}`);
    await expect(page.locator(shell)).toHaveAttribute('data-transport', 'http');
    // Detection asks once; the board's own requests that follow share the same single-slash base.
    const paths = server.apiLog.map((r) => r.path);
    expect(paths[0]).toBe('/custom/v2/health');
    expect(paths.every((p) => p.startsWith('/custom/v2/') && !p.startsWith('/custom/v2//'))).toBe(true);
  });

  test('a /health that never answers gives demonstration data once the probe has timed out', async ({ page, server }) => {
    server.script(() => ({ hang: true }));
    // Both moments are taken in the page, on its own clock: when the probe asks and when the
    // shell appears. A loaded machine then stretches neither the assertion's polling nor the
    // way between the test and the browser into the measure.
    await page.addInitScript(() => {
      const marks: Record<string, number> = {};
      (window as unknown as { __probeMarks: Record<string, number> }).__probeMarks = marks;
      const fetch = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (String(input instanceof Request ? input.url : input).endsWith('/health')) marks.asked ??= performance.now();
        return fetch(input, init);
      };
      new MutationObserver(() => {
        if (marks.shown === undefined && document.querySelector('[data-testid="app-shell"]')) marks.shown = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${server.origin}/`);
    await expect(page.locator(shell)).toHaveAttribute('data-transport', 'mock', { timeout: PROBE_TIMEOUT_MS + 15_000 });
    expect(server.apiLog.map((r) => r.path)).toEqual(['/api/v1/health']);
    const marks = await page.evaluate(() => (window as unknown as { __probeMarks: Record<string, number> }).__probeMarks);
    const waited = marks.shown! - marks.asked!;
    // Never before the time-out; the upper bound only catches a longer or a missing one,
    // and leaves a loaded machine seconds to draw the shell.
    expect(waited).toBeGreaterThanOrEqual(PROBE_TIMEOUT_MS - 1);
    expect(waited).toBeLessThan(PROBE_TIMEOUT_MS + 6000);
  });

  test('?window=capture renders the capture window and sends no request', async ({ page, server }) => {
    server.script(() => ({ json: { ok: true } }));
    await page.goto(`${server.origin}/?window=capture`);
    await expect(page.getByTestId('capture-window')).toBeVisible();
    await expect(page.locator(shell)).toHaveCount(0);
    expect(server.apiLog).toEqual([]);
  });
});

test.describe('in the desktop host', () => {
  test('label "capture" renders the capture window without a probe', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'capture' });
    await page.goto(`${server.origin}/?window=main`);
    await expect(page.getByTestId('capture-window')).toBeVisible();
    expect(server.apiLog).toEqual([]);
    expect(await host.calls()).toEqual([]);
  });

  test('label "main" ignores ?api= and ?window= and sends nothing', async ({ page, server }) => {
    server.script(() => ({ json: { ok: true } }));
    await installFakeHost(page, { label: 'main' });
    await page.goto(`${server.origin}/?window=capture&api=${encodeURIComponent(`${server.origin}/api/v1`)}`);
    await expect(page.locator(shell)).toHaveAttribute('data-transport', 'desktop');
    expect(server.apiLog).toEqual([]);
  });
});

test.describe('design tokens', () => {
  const rootVar = (name: string) =>
    `getComputedStyle(document.documentElement).getPropertyValue('${name}').trim()`;

  test('the ground follows the colour scheme', async ({ page, server }) => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.goto(`${server.origin}/`);
    await expect(page.locator(shell)).toBeAttached();
    expect(await page.evaluate(rootVar('--bg'))).toBe('#0f0d22');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(15, 13, 34)');
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await page.evaluate(rootVar('--bg'))).toBe('#f7f7fa');
  });

  // Task text carries "📅", "✅" and "🔗"; without a colour emoji font they draw as empty boxes.
  // A box or a missing glyph draws in the fill colour only; an emoji draws in its own colours.
  for (const stack of ['--font', '--mono']) {
    test(`emoji in task text draw in colour in the ${stack} type`, async ({ page, server }) => {
      await page.goto(`${server.origin}/`);
      await expect(page.locator(shell)).toBeAttached();
      const colourful = await page.evaluate(async (variable) => {
        const family = getComputedStyle(document.documentElement).getPropertyValue(variable).trim();
        const draw = async (text: string) => {
          await document.fonts.load(`32px ${family}`, text);
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = 48;
          const g = canvas.getContext('2d')!;
          g.fillStyle = '#000';
          g.font = `32px ${family}`;
          g.textBaseline = 'top';
          g.fillText(text, 4, 4);
          const { data } = g.getImageData(0, 0, 48, 48);
          let coloured = 0;
          for (let i = 0; i < data.length; i += 4) {
            const [r, gr, b, a] = [data[i]!, data[i + 1]!, data[i + 2]!, data[i + 3]!];
            if (a > 128 && Math.max(r, gr, b) - Math.min(r, gr, b) > 60) coloured += 1;
          }
          return coloured;
        };
        const out: Record<string, number> = {};
        for (const text of ['📅', '✅', '🔗', 'A']) out[text] = await draw(text);
        return out;
      }, stack);
      // A plain letter in black stays colourless, which shows the measure itself.
      expect(colourful['A']).toBe(0);
      for (const emoji of ['📅', '✅', '🔗']) expect(colourful[emoji], emoji).toBeGreaterThan(20);
    });
  }

  test('reduced motion shortens every animation to 0.001ms', async ({ page, server }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(`${server.origin}/`);
    await expect(page.locator(shell)).toBeAttached();
    const duration = await page.evaluate(() => {
      const el = document.createElement('div');
      el.className = 'view-enter';
      document.body.append(el);
      const style = getComputedStyle(el);
      return { name: style.animationName, duration: style.animationDuration };
    });
    expect(duration.name).toBe('view-in');
    expect(parseFloat(duration.duration)).toBeCloseTo(0.000001, 9);
  });

  test('efficient density tightens the panel radius only in the wide layout', async ({ page, server }) => {
    const radius = async () =>
      page.evaluate(() => {
        const el = document.querySelector('[data-testid="app-shell"]')!;
        el.setAttribute('data-density', 'efficient');
        return getComputedStyle(el).getPropertyValue('--radius-panel').trim();
      });
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(`${server.origin}/`);
    await expect(page.locator(shell)).toBeAttached();
    expect(await radius()).toBe('8px');
    await page.setViewportSize({ width: 700, height: 700 });
    expect(await radius()).toBe('12px');
  });
});
