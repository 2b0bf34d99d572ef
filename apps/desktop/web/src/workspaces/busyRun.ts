import type { MutableRefObject } from 'react';
import { registryErrorText } from './api/types';

export interface BusyRunState {
  live: MutableRefObject<boolean>;
  setBusy: (key: string | null) => void;
  setError: (text: string | null) => void;
}

/**
 * An operation of a registry screen: busy under its key while it runs, the
 * error cleared on success or set to the failure's text; nothing once the
 * screen is gone.
 */
export async function busyRun({ live, setBusy, setError }: BusyRunState, key: string, operation: () => Promise<void>) {
  setBusy(key);
  try {
    await operation();
    if (live.current) setError(null);
  } catch (failure) {
    if (live.current) setError(registryErrorText(failure));
  } finally {
    if (live.current) setBusy(null);
  }
}
