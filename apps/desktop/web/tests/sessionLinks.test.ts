import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openExternal, openSession, SESSION_CHANNEL } from '../src/bridge/desktopBridge';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
  vi.useRealTimers();
});

describe('openSession outside the desktop host', () => {
  let open: ReturnType<typeof vi.fn<typeof window.open>>;
  let posted: Array<Record<string, unknown>>;

  beforeEach(() => {
    vi.useFakeTimers();
    open = vi.fn<typeof window.open>(() => null);
    vi.spyOn(window, 'open').mockImplementation(open);
    posted = [];
    vi.spyOn(window, 'postMessage').mockImplementation((message: unknown) => {
      posted.push(message as Record<string, unknown>);
    });
  });

  const reply = (data: Record<string, unknown>, source: unknown = window) =>
    window.dispatchEvent(new MessageEvent('message', { data, source: source as Window }));

  it('asks the extension, then opens the shared tab after 2,000 ms without an answer', async () => {
    const removed = vi.spyOn(window, 'removeEventListener');
    const done = openSession('https://agent.example/s/1', 'reuse-existing');
    expect(posted[0]).toMatchObject({ channel: SESSION_CHANNEL, type: 'open-session', url: 'https://agent.example/s/1' });
    expect(posted[0]!.expiresAt).toBeTypeOf('number');
    await vi.advanceTimersByTimeAsync(1999);
    expect(open).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(open).toHaveBeenCalledWith('https://agent.example/s/1', 'mirl-nuvra', undefined);
    expect(removed).toHaveBeenCalledWith('message', expect.any(Function));
  });

  it('opens at once on a reply with ok false, and not at all on ok true', async () => {
    const first = openSession('https://agent.example/s/2', 'reuse-existing');
    const requestId = posted[0]!.requestId;
    reply({ channel: SESSION_CHANNEL, type: 'open-session-result', requestId: 'other', ok: true });
    reply({ channel: SESSION_CHANNEL, type: 'open-session-result', requestId, ok: true }, null);
    reply({ channel: SESSION_CHANNEL, type: 'open-session-result', requestId, ok: false });
    await first;
    expect(open).toHaveBeenCalledTimes(1);

    const second = openSession('https://agent.example/s/3', 'reuse-existing');
    reply({ channel: SESSION_CHANNEL, type: 'open-session-result', requestId: posted[1]!.requestId, ok: true });
    await second;
    await vi.advanceTimersByTimeAsync(3000);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('refuses other schemes before doing anything', async () => {
    await expect(openSession('javascript:alert(1)', 'reuse')).rejects.toThrow('只能打开 http/https 链接');
    expect(open).not.toHaveBeenCalled();
    expect(posted).toEqual([]);
  });
});

describe('links in the desktop host', () => {
  it('invokes the window or the browser by mode, with the scheme lower-cased', async () => {
    fakeHostInit({ label: 'main', results: { open_session_window: null, open_external: null } });
    await openSession('HTTPS://agent.example/s', 'reuse');
    await openSession('Http://agent.example/s', 'new-tab');
    await openExternal('HTTPS://example.com/Path');
    expect(window.__MIRL_FAKE__!.calls).toEqual([
      { command: 'open_session_window', args: { url: 'https://agent.example/s' } },
      { command: 'open_external', args: { url: 'http://agent.example/s' } },
      { command: 'open_external', args: { url: 'https://example.com/Path' } },
    ]);
  });
});
