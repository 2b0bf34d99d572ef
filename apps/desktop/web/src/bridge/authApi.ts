import { desktopHost } from './hostContract';
import type { AuthStatus } from './types';
import { demoModel } from '../demo/demoBackend';

export const AUTH_DEFAULTS: AuthStatus = {
  signed_in: false,
  sub: null,
  device_name: null,
  token_expires_at: null,
  pending: false,
  proxy_base: '',
  proxy_enabled: false,
  error: null,
};

/** A token this close to its expiry no longer counts for the image proxy. */
export const PROXY_EXPIRY_MARGIN_S = 300;

/** The host's status has no `proxy_enabled`: it follows from the sign-in and the token's expiry. */
export function withProxyEnabled(status: AuthStatus, nowMs: number = Date.now()): AuthStatus {
  if (typeof (status as Partial<AuthStatus>).proxy_enabled === 'boolean') return status;
  const expires = status.token_expires_at;
  const enabled = status.signed_in === true && typeof expires === 'number' && expires > nowMs / 1000 + PROXY_EXPIRY_MARGIN_S;
  return { ...status, proxy_enabled: enabled };
}

// These go to the host directly: a failure is the native text itself, without a kind.
async function invokeRaw(command: string): Promise<AuthStatus> {
  return withProxyEnabled((await desktopHost()!.invoke(command)) as AuthStatus);
}

function demoStatus(value: Record<string, unknown>): AuthStatus {
  return { ...AUTH_DEFAULTS, ...(value as Partial<AuthStatus>) };
}

export const authApi = {
  async status(): Promise<AuthStatus> {
    if (desktopHost()) return invokeRaw('auth_status');
    return demoStatus(demoModel().authStatus());
  },

  async login(): Promise<AuthStatus> {
    if (desktopHost()) return invokeRaw('auth_start_login');
    return demoStatus(demoModel().login());
  },

  async refresh(): Promise<AuthStatus> {
    if (desktopHost()) return invokeRaw('auth_refresh');
    return demoStatus(demoModel().refresh());
  },

  async subscribe(listener: (status: AuthStatus) => void): Promise<() => void> {
    const host = desktopHost();
    if (!host) return () => {};
    return host.listen('auth://changed', (payload) => listener(withProxyEnabled(payload as AuthStatus)));
  },
};

export type AuthApi = typeof authApi;
