import { existsSync } from 'node:fs';
import { defineConfig } from '@playwright/test';

// Debian's Chromium, never a downloaded browser: its headless shell where it is
// installed (scripts/setup), which draws the same pages for well under the CPU of
// the full browser run headless; the full browser otherwise.
const headlessShell = '/usr/lib/chromium/chromium-headless-shell';
export default defineConfig({
  testDir: 'tests/e2e',
  testMatch: '**/*.spec.ts',
  fullyParallel: true,
  workers: 2,
  retries: 0,
  // Generous deadlines: a condition that holds is seen at once, and a loaded two-core
  // machine still gets room to draw. No test depends on these as a measure of time.
  timeout: 45_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: existsSync(headlessShell) ? headlessShell : '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
});
