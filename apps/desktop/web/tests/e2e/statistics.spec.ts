import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import config from '../../playwright.config';

// A browser that does not announce automation, so only the build's empty
// collector settings keep the statistics in the page.
const args = [...(config.use?.launchOptions?.args ?? []), '--disable-blink-features=AutomationControlled'];
test.use({ launchOptions: { ...config.use?.launchOptions, args } });

test('default build: no statistics request leaves the page', async ({ page, server }) => {
  const outside: string[] = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(server.origin)) outside.push(request.url());
    else if (new URL(request.url()).pathname === '/api/send') outside.push(request.url());
  });
  await installFakeHost(page, { label: 'main', scenario: 'basic' });
  await page.goto(server.origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  expect(await page.evaluate(() => navigator.webdriver)).toBe(false);
  const sidebar = page.locator('aside.sidebar');
  await sidebar.getByRole('button', { name: '象限' }).click();
  await sidebar.getByRole('button', { name: '设置' }).click();
  await page.keyboard.press('Escape');
  await sidebar.getByRole('button', { name: '目标' }).click();
  // The page did record them; it only had nowhere to send them.
  const logged = await page.evaluate(() => (window as unknown as { __mirlUsageLog?: unknown[] }).__mirlUsageLog?.length ?? 0);
  expect(logged).toBeGreaterThanOrEqual(4);
  expect(outside).toEqual([]);
});
