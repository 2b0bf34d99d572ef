import type { Page } from '@playwright/test';
import { fakeHostInit, type FakeHostCall, type FakeHostConfig } from './init';

export type { FakeHostCall, FakeHostConfig } from './init';

/** Installs the fake host into every document the page loads from now on. */
export async function installFakeHost(page: Page, config: FakeHostConfig) {
  await page.addInitScript(fakeHostInit, config);
  return {
    calls: (): Promise<FakeHostCall[]> => page.evaluate(() => window.__MIRL_FAKE__!.calls.slice()),
    emit: (name: string, payload: unknown) =>
      page.evaluate(([n, p]) => window.__MIRL_FAKE__!.emit(n as string, p), [name, payload] as const),
    setResult: (command: string, value: unknown) =>
      page.evaluate(([c, v]) => window.__MIRL_FAKE__!.setResult(c as string, v), [command, value] as const),
    failNext: (command: string, text: string) =>
      page.evaluate(([c, t]) => window.__MIRL_FAKE__!.failNext(c, t), [command, text] as const),
  };
}
