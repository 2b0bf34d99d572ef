import { useLayoutEffect, useRef, type RefObject } from 'react';

/**
 * A field disabled while its write runs loses the focus to the page once a
 * frame is drawn. When it held the focus as the write began, it takes it back
 * as the write settles, unless the person has put the focus elsewhere meanwhile:
 * the next key (Enter again after a refusal, Escape) still reaches it.
 */
export function useFocusThroughBusy(ref: RefObject<HTMLElement | null>, busy: boolean): void {
  const was = useRef(busy);
  const held = useRef(false);
  // Read while drawing the change, before the field is disabled.
  if (busy !== was.current) {
    if (busy) held.current = typeof document !== 'undefined' && ref.current !== null && document.activeElement === ref.current;
    was.current = busy;
  }
  useLayoutEffect(() => {
    if (busy || !held.current) return;
    held.current = false;
    const field = ref.current;
    const active = document.activeElement;
    if (field && field.isConnected && (active === null || active === document.body || active === field)) field.focus({ preventScroll: true });
  }, [busy, ref]);
}
