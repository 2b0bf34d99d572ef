import { afterEach, describe, expect, it } from 'vitest';
import { DesktopBridgeError } from '../src/bridge/errors';
import { invokeCommand } from '../src/bridge/invoke';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

describe('invokeCommand through the fake host', () => {
  it('passes a rejection on as a classified DesktopBridgeError with its text unchanged', async () => {
    fakeHostInit({ label: 'main', failures: { snapshot: 'no project is open' } });
    const error = await invokeCommand('snapshot').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopBridgeError);
    expect((error as DesktopBridgeError).message).toBe('no project is open');
    expect((error as DesktopBridgeError).kind).toBe('no_project');
  });

  it('returns the result and sends arguments without undefined keys', async () => {
    fakeHostInit({ label: 'main', results: { mutate: { ok: 1 } } });
    await expect(invokeCommand('mutate', { intent: { type: 'x' }, sourcePath: undefined })).resolves.toEqual({ ok: 1 });
    await invokeCommand('mutate');
    expect(window.__MIRL_FAKE__!.calls).toEqual([
      { command: 'mutate', args: { intent: { type: 'x' } } },
      { command: 'mutate' },
    ]);
  });

  it('turns a thrown host object into the unknown-error text', async () => {
    fakeHostInit({ label: 'main' });
    const host = window.__MIRL_HOST__!;
    Object.defineProperty(window, '__MIRL_HOST__', {
      configurable: true,
      value: { ...host, invoke: () => Promise.reject({ code: 7 }) },
    });
    const error = (await invokeCommand('snapshot').catch((e: unknown) => e)) as DesktopBridgeError;
    expect(error.message).toBe('桌面后端返回了未知错误');
    expect(error.kind).toBe('unknown');
  });

  it('sends listen and unlisten only for the first and after the last handler', async () => {
    fakeHostInit({ label: 'main' });
    const host = window.__MIRL_HOST__!;
    const seen: unknown[] = [];
    const off1 = await host.listen('desktop://snapshot-changed', (p) => seen.push(['a', p]));
    const off2 = await host.listen('desktop://snapshot-changed', (p) => seen.push(['b', p]));
    host._emit('desktop://snapshot-changed', 1);
    off1();
    off1();
    host._emit('desktop://snapshot-changed', 2);
    off2();
    host._emit('desktop://snapshot-changed', 3);
    expect(seen).toEqual([['a', 1], ['b', 1], ['b', 2]]);
    expect(window.__MIRL_FAKE__!.calls).toEqual([
      { command: 'plugin:event|listen', args: { event: 'desktop://snapshot-changed' } },
      { command: 'plugin:event|unlisten', args: { event: 'desktop://snapshot-changed' } },
    ]);
  });
});
