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

// These go to the host directly: a failure is the native text itself, without a kind.
function invokeRaw(command: string): Promise<AuthStatus> {
  return desktopHost()!.invoke(command) as Promise<AuthStatus>;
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
    return host.listen('auth://changed', (payload) => listener(payload as AuthStatus));
  },
};

export type AuthApi = typeof authApi;
