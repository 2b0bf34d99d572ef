import { useEffect, useRef, useState } from 'react';
import { loadProviderSettings, type ProviderSettings } from '../../app/settings';

/** Calls the latest handler on Escape anywhere in the page while mounted. */
export function useEscape(onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

/** The provider settings as stored when the component mounted; null until read. */
export function useLoadedProviderSettings() {
  const state = useState<ProviderSettings | null>(null);
  const set = state[1];
  useEffect(() => {
    let live = true;
    void loadProviderSettings().then((loaded) => {
      if (live) set(loaded);
    });
    return () => {
      live = false;
    };
  }, [set]);
  return state;
}
