import { useEffect, useState, useSyncExternalStore } from 'react';
import { authApi, type AuthApi } from './authApi';
import type { AuthStatus } from './types';

export interface AuthState {
  status: AuthStatus | null;
  busy: null | 'login' | 'refresh';
  error: string | null;
}

export interface AuthStatusController {
  getState(): AuthState;
  subscribe(listener: () => void): () => void;
  login(): Promise<AuthStatus | null>;
  refresh(): Promise<AuthStatus | null>;
  /** Ends the event subscription; answers that arrive later change nothing. */
  dispose(): void;
}

const textOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The sign-in state of one account section: starts at once, lives until dispose(). */
export function createAuthStatusController(api: AuthApi = authApi): AuthStatusController {
  let state: AuthState = { status: null, busy: null, error: null };
  let disposed = false;
  let unlisten: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const set = (next: Partial<AuthState>) => {
    if (disposed) return;
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener();
  };
  const apply = (status: AuthStatus) => set({ status, error: status.error ?? null });

  api.status().then(apply, (error: unknown) => set({ error: textOf(error) }));
  api.subscribe(apply).then(
    (off) => {
      if (disposed) off();
      else unlisten = off;
    },
    () => {
      // No events then; the section still shows what the calls return.
    },
  );

  const run = async (name: 'login' | 'refresh'): Promise<AuthStatus | null> => {
    set({ busy: name, error: null });
    try {
      const status = await api[name]();
      apply(status);
      return status;
    } catch (error) {
      set({ error: textOf(error) });
      return null;
    } finally {
      set({ busy: null });
    }
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    login: () => run('login'),
    refresh: () => run('refresh'),
    dispose() {
      disposed = true;
      listeners.clear();
      unlisten?.();
      unlisten = null;
    },
  };
}

/** The state of an account section, created on mount and disposed of on unmount. */
export function useAuthStatus(api: AuthApi = authApi): AuthState & Pick<AuthStatusController, 'login' | 'refresh'> {
  const [controller, setController] = useState<AuthStatusController | null>(null);
  useEffect(() => {
    const created = createAuthStatusController(api);
    setController(created);
    return () => created.dispose();
  }, [api]);
  const idle: AuthState = IDLE;
  const state = useSyncExternalStore(
    controller ? controller.subscribe : noopSubscribe,
    controller ? controller.getState : () => idle,
  );
  return {
    ...state,
    login: () => controller?.login() ?? Promise.resolve(null),
    refresh: () => controller?.refresh() ?? Promise.resolve(null),
  };
}

const IDLE: AuthState = { status: null, busy: null, error: null };
const noopSubscribe = () => () => {};
