import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AUTH_DEFAULTS, type AuthApi } from '../src/bridge/authApi';
import { createAuthStatusController, useAuthStatus } from '../src/bridge/authStatusController';
import type { AuthStatus } from '../src/bridge/types';
import { deferred, flush } from './support/deferred';

function fakeApi() {
  const status = deferred<AuthStatus>();
  const subscription = deferred<() => void>();
  const off = vi.fn();
  let push: ((s: AuthStatus) => void) | null = null;
  const api: AuthApi = {
    status: vi.fn(() => status.promise),
    login: vi.fn(),
    refresh: vi.fn(),
    subscribe: vi.fn((listener: (s: AuthStatus) => void) => {
      push = listener;
      return subscription.promise;
    }),
  };
  return { api, status, subscription, off, emit: (s: AuthStatus) => push?.(s) };
}

const signedIn: AuthStatus = { ...AUTH_DEFAULTS, signed_in: true, sub: 'u1', proxy_enabled: true };

describe('authStatusController', () => {
  it('applies the first answer and events; a status without error clears the error', async () => {
    const f = fakeApi();
    const controller = createAuthStatusController(f.api);
    f.status.resolve({ ...AUTH_DEFAULTS, error: 'refresh failed' });
    f.subscription.resolve(f.off);
    await flush();
    expect(controller.getState()).toMatchObject({ status: { signed_in: false }, error: 'refresh failed' });
    const { error: _omitted, ...withoutError } = signedIn;
    f.emit(withoutError as AuthStatus);
    expect(controller.getState()).toMatchObject({ status: { signed_in: true }, error: null });
    controller.dispose();
    expect(f.off).toHaveBeenCalledTimes(1);
  });

  it('ends a subscription that completes only after dispose, and ignores late answers', async () => {
    const f = fakeApi();
    const controller = createAuthStatusController(f.api);
    const before = controller.getState();
    controller.dispose();
    f.status.resolve(signedIn);
    f.subscription.resolve(f.off);
    await flush();
    expect(f.off).toHaveBeenCalledTimes(1);
    expect(controller.getState()).toBe(before);
    f.emit(signedIn);
    expect(controller.getState()).toBe(before);
  });

  it('marks the running action busy and keeps the status on failure', async () => {
    const f = fakeApi();
    const login = deferred<AuthStatus>();
    vi.mocked(f.api.login).mockReturnValue(login.promise);
    vi.mocked(f.api.refresh).mockRejectedValue('登录已在进行中，请先完成浏览器里的登录');
    const controller = createAuthStatusController(f.api);
    f.status.resolve(signedIn);
    await flush();
    const pending = controller.login();
    expect(controller.getState().busy).toBe('login');
    login.resolve({ ...signedIn, pending: true });
    await expect(pending).resolves.toMatchObject({ pending: true });
    expect(controller.getState()).toMatchObject({ busy: null, status: { pending: true } });
    await expect(controller.refresh()).resolves.toBeNull();
    expect(controller.getState()).toMatchObject({
      busy: null,
      error: '登录已在进行中，请先完成浏览器里的登录',
      status: { pending: true },
    });
  });
});

function Account({ api }: { api: AuthApi }) {
  const state = useAuthStatus(api);
  return <p data-testid="account">{state.status ? (state.status.sub ?? 'none') : 'loading'}</p>;
}

describe('useAuthStatus', () => {
  it('shows the answer, and changes nothing after unmount', async () => {
    const f = fakeApi();
    const view = render(<Account api={f.api} />);
    expect(screen.getByTestId('account').textContent).toBe('loading');
    await act(async () => {
      f.status.resolve(signedIn);
      f.subscription.resolve(f.off);
      await flush();
    });
    expect(screen.getByTestId('account').textContent).toBe('u1');
    view.unmount();
    expect(f.off).toHaveBeenCalledTimes(1);
    expect(() => f.emit({ ...signedIn, sub: 'u2' })).not.toThrow();
  });
});
