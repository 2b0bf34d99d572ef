import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetAppSettingsForTests, updateAppSettings } from '../src/app/settings';
import {
  analyticsEnabled,
  analyticsPayload,
  clearTrackingLog,
  collectorEndpoint,
  currentPagePath,
  setAnalyticsConfig,
  trackEvent,
  trackPageView,
} from '../src/app/tracking';
import { startLoopback, type Loopback } from './support/loopback';

const WEBSITE = '3f2a6c1e-9b7d-4e21-8a55-0c6d1e2f3a4b';

let loop: Loopback;

beforeEach(async () => {
  localStorage.clear();
  resetAppSettingsForTests();
  clearTrackingLog();
  loop = await startLoopback();
  loop.answer(() => ({ status: 200, json: { ok: true } }));
});
afterEach(async () => {
  setAnalyticsConfig(null);
  vi.unstubAllGlobals();
  await loop.close();
});

const endpoint = () => new URL('/api/send', loop.base).href;

async function seenWithin(count: number): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (loop.seen.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
}

describe('usage statistics', () => {
  it('posts the first page view in the collector member order, then events tagged with the page', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64) Chrome/120');
    setAnalyticsConfig({ endpoint: endpoint(), websiteId: WEBSITE });
    expect(currentPagePath()).toBe('/');
    trackPageView('/goal');
    trackPageView('/goal');
    trackEvent('settings_open');
    await seenWithin(2);
    expect(loop.seen).toHaveLength(2);
    const [view, event] = loop.seen;
    expect(view!.method).toBe('POST');
    expect(view!.url).toBe('/api/send');
    expect(view!.contentType).toBe('application/json');
    const body = JSON.parse(view!.body);
    expect(Object.keys(body)).toEqual(['type', 'payload']);
    expect(body.type).toBe('event');
    expect(Object.keys(body.payload)).toEqual(['website', 'hostname', 'language', 'screen', 'tag', 'url', 'title']);
    expect(body.payload).toMatchObject({ website: WEBSITE, hostname: 'web-linux', tag: '0.1.2', url: '/goal', title: '/goal' });
    expect(body.payload.language).toBe(navigator.language);
    expect(body.payload.screen).toMatch(/^\d+x\d+$/);
    const sent = JSON.parse(event!.body).payload;
    expect(Object.keys(sent)).toEqual(['website', 'hostname', 'language', 'screen', 'tag', 'url', 'name']);
    expect(sent).toMatchObject({ url: '/goal', name: 'settings_open' });
  });

  it('a title sends the same page again', async () => {
    setAnalyticsConfig({ endpoint: endpoint(), websiteId: WEBSITE });
    trackPageView('/goal');
    trackPageView('/goal', '目标');
    await seenWithin(2);
    expect(loop.seen.map((r) => JSON.parse(r.body).payload.title)).toEqual(['/goal', '目标']);
  });

  it.each([
    ['the switch off', () => updateAppSettings({ usageAnalytics: false }), { endpoint: '', websiteId: WEBSITE }],
    ['automation', () => vi.stubGlobal('navigator', { ...navigator, webdriver: true, userAgent: navigator.userAgent }), null],
    ['an http endpoint that is not loopback', () => undefined, { endpoint: 'http://stats.example.test/api/send', websiteId: WEBSITE }],
    ['no endpoint', () => undefined, { endpoint: '', websiteId: WEBSITE }],
    ['another path', () => undefined, { endpoint: 'https://stats.example.test/collect', websiteId: WEBSITE }],
    ['a website id that is no UUID', () => undefined, { endpoint: 'https://stats.example.test/api/send', websiteId: 'site-1' }],
  ])('nothing leaves with %s', async (_what, arrange, config) => {
    const fetchSpy = vi.fn(() => Promise.resolve(new Response('')));
    vi.stubGlobal('fetch', fetchSpy);
    setAnalyticsConfig(config ?? { endpoint: endpoint(), websiteId: WEBSITE });
    arrange();
    trackPageView('/goal');
    trackEvent('task_complete');
    expect(fetchSpy).not.toHaveBeenCalled();
    // The page is still followed while nothing is sent.
    expect(currentPagePath()).toBe('/goal');
  });

  it('switching off stops the next report and switching on resumes', async () => {
    setAnalyticsConfig({ endpoint: endpoint(), websiteId: WEBSITE });
    trackPageView('/goal');
    updateAppSettings({ usageAnalytics: false });
    expect(analyticsEnabled()).toBe(false);
    trackPageView('/quadrant');
    updateAppSettings({ usageAnalytics: true });
    trackEvent('task_reopen');
    await seenWithin(2);
    expect(loop.seen.map((r) => JSON.parse(r.body).payload.url)).toEqual(['/goal', '/quadrant']);
    expect(JSON.parse(loop.seen[1]!.body).payload.name).toBe('task_reopen');
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false, 'web-macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true, 'desktop-windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', true, 'desktop-linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', false, 'web-other'],
  ])('user agent %s, host bridge %s: hostname %s', (ua, bridge, hostname) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    if (bridge) vi.stubGlobal('__MIRL_HOST__', { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}) });
    expect(analyticsPayload({ url: '/goal', title: '/goal' }).payload).toMatchObject({ hostname });
  });

  it.each([
    ['https://stats.example.test/api/send', true],
    ['http://127.0.0.1:9/api/send', true],
    ['http://localhost:9/api/send', true],
    ['http://[::1]:9/api/send', true],
    ['http://10.0.0.1/api/send', false],
    ['https://stats.example.test/api/send/', false],
    ['https://u:p@stats.example.test/api/send', false],
    ['ftp://stats.example.test/api/send', false],
    ['not a url', false],
  ])('collector %s usable: %s', (url, usable) => {
    expect(collectorEndpoint({ endpoint: url, websiteId: WEBSITE }) !== null).toBe(usable);
  });
});
