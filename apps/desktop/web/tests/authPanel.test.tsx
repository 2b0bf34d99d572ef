import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AUTH_DEFAULTS, withProxyEnabled } from '../src/bridge/authApi';
import type { AuthStatus } from '../src/bridge/types';
import { AuthPanel, remainingTokenTime, SIGN_IN_LABEL } from '../src/shell/settings/AuthPanel';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const NOW_MS = 1_800_000_000_000;
const nowS = NOW_MS / 1000;

describe('remainingTokenTime', () => {
  it.each([
    [null, '—'],
    [0, '不到 1 分钟'],
    [59, '不到 1 分钟'],
    [60, '1 分钟'],
    [3599, '59 分钟'],
    [3600, '1 小时'],
    [5399, '1 小时'],
    [5400, '2 小时'],
    [5 * 3600, '5 小时'],
    [-30, '不到 1 分钟'],
  ])('%s s left reads %s', (left, text) => {
    expect(remainingTokenTime(left === null ? null : nowS + left, NOW_MS)).toBe(text);
  });
});

describe('withProxyEnabled', () => {
  // The host's status shape: no proxy_enabled member.
  const native = (extra: Partial<AuthStatus>): AuthStatus => {
    const { proxy_enabled: _absent, ...rest } = { ...AUTH_DEFAULTS, ...extra };
    return rest as AuthStatus;
  };
  it.each([
    ['signed in, 400 s left', native({ signed_in: true, token_expires_at: nowS + 400 }), true],
    ['signed in, 300 s left', native({ signed_in: true, token_expires_at: nowS + 300 }), false],
    ['signed in, 200 s left', native({ signed_in: true, token_expires_at: nowS + 200 }), false],
    ['signed in, no expiry', native({ signed_in: true, token_expires_at: null }), false],
    ['signed out, valid expiry', native({ signed_in: false, token_expires_at: nowS + 4000 }), false],
    ['given false stays', { ...AUTH_DEFAULTS, signed_in: true, token_expires_at: nowS + 4000, proxy_enabled: false }, false],
  ])('%s', (_what, status, enabled) => {
    expect(withProxyEnabled(status, NOW_MS).proxy_enabled).toBe(enabled);
  });
});

describe('AuthPanel', () => {
  const props = { busy: null, onLogin: vi.fn(), onRefresh: vi.fn() } as const;

  it('reads the status first', () => {
    render(<AuthPanel {...props} status={null} />);
    expect(screen.getByText('正在读取登录状态…')).toBeTruthy();
  });

  it('signed out: the sign-in button, waiting while pending or logging in', () => {
    const onLogin = vi.fn();
    const { rerender } = render(<AuthPanel {...props} onLogin={onLogin} status={{ ...AUTH_DEFAULTS }} />);
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_LABEL }));
    expect(onLogin).toHaveBeenCalledTimes(1);
    rerender(<AuthPanel {...props} onLogin={onLogin} status={{ ...AUTH_DEFAULTS, pending: true }} />);
    const waiting = screen.getByRole('button', { name: '等待浏览器登录…' }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    rerender(<AuthPanel {...props} busy="login" onLogin={onLogin} status={{ ...AUTH_DEFAULTS }} />);
    expect((screen.getByRole('button', { name: '等待浏览器登录…' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<AuthPanel {...props} busy="refresh" onLogin={onLogin} status={{ ...AUTH_DEFAULTS }} />);
    expect((screen.getByRole('button', { name: SIGN_IN_LABEL }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('signed in: account, device and the proxy state from a host-shaped status', () => {
    vi.useFakeTimers({ now: NOW_MS });
    const host = (left: number) =>
      withProxyEnabled(
        { signed_in: true, sub: 'user-1', device_name: null, token_expires_at: nowS + left, pending: false, proxy_base: '' } as AuthStatus,
        NOW_MS,
      );
    // A status that carries proxy_enabled is shown as it is, however close the expiry.
    const given = { ...host(120), proxy_enabled: true };
    const { rerender } = render(<AuthPanel {...props} status={given} />);
    expect(screen.getByTestId('auth-proxy-state').textContent).toBe('已启用 · 令牌剩余约 2 分钟');
    expect(screen.getByTitle('user-1').textContent).toBe('user-1');
    expect(screen.getByText('—')).toBeTruthy();
    rerender(<AuthPanel {...props} status={host(200)} />);
    expect(screen.getByTestId('auth-proxy-state').textContent).toBe('令牌已过期：抓图暂不发往代理，刷新后恢复');
    rerender(<AuthPanel {...props} status={host(400)} />);
    expect(screen.getByTestId('auth-proxy-state').textContent).toBe('已启用 · 令牌剩余约 6 分钟');
    rerender(<AuthPanel {...props} busy="refresh" status={host(400)} />);
    expect((screen.getByRole('button', { name: '刷新中…' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('an error shows as the alert under the panel', () => {
    render(<AuthPanel {...props} status={{ ...AUTH_DEFAULTS }} error="登录服务不可达" />);
    expect(screen.getByRole('alert').textContent).toBe('登录服务不可达');
  });
});
