import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

/**
 * Whether a key event is Tab. WebKitGTK reports Shift+Tab with the key
 * "Unidentified" (the keysym is ISO_Left_Tab), so the key's place decides too.
 */
export function isTabKey(event: { key: string; code?: string; keyCode?: number }): boolean {
  return event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
}

/** The elements Tab may reach: enabled controls, only the checked radio of a group. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const all = root.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex="0"]');
  return [...all].filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el instanceof HTMLInputElement && el.type === 'radio' && !el.checked) return false;
    if (el.getAttribute('tabindex') === '-1') return false;
    return !el.closest('[hidden], fieldset:disabled');
  });
}

/** Tab and Shift+Tab stay inside `root`, wrapping at both ends. */
export function trapTab(event: KeyboardEvent<HTMLElement>, root: HTMLElement | null): void {
  if (!isTabKey(event) || !root) return;
  const stops = tabStops(root);
  if (stops.length === 0) return;
  event.preventDefault();
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + (event.shiftKey ? -1 : 1) + stops.length) % stops.length;
  stops[next]!.focus();
}

/**
 * Key handling of a modal dialog: the board's own shortcuts never see keys
 * typed inside it, Escape asks to close, Tab wraps inside.
 */
export function modalKeyDown(event: KeyboardEvent<HTMLElement>, root: HTMLElement | null, onEscape: () => void): void {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    onEscape();
  } else {
    trapTab(event, root);
  }
}

// Open modal dialogs, the newest last: only the newest keeps the Tab key.
const openModals: object[] = [];

/**
 * Focus handling of a modal dialog: takes the focus when it opens (the element
 * `initial` names, else the first stop, else the dialog itself), keeps Tab and
 * Shift+Tab inside while it is the newest open modal, and hands the focus back
 * to what held it before once it closes.
 */
export function useModalFocus(
  root: RefObject<HTMLElement | null>,
  { active = true, initial }: { active?: boolean; initial?: () => HTMLElement | null | undefined } = {},
): void {
  const pick = useRef(initial);
  pick.current = initial;
  useEffect(() => {
    if (!active) return;
    const token = {};
    openModals.push(token);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = root.current;
    if (el && !el.contains(document.activeElement)) {
      const target = pick.current?.() ?? tabStops(el)[0] ?? el;
      if (target === el && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
      target.focus({ preventScroll: true });
    }
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!isTabKey(event) || event.defaultPrevented || openModals[openModals.length - 1] !== token) return;
      const box = root.current;
      if (!box) return;
      const stops = tabStops(box);
      event.preventDefault();
      if (stops.length === 0) {
        box.focus({ preventScroll: true });
        return;
      }
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = at < 0 ? (event.shiftKey ? stops.length - 1 : 0) : (at + (event.shiftKey ? -1 : 1) + stops.length) % stops.length;
      stops[next]!.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      const at = openModals.indexOf(token);
      if (at >= 0) openModals.splice(at, 1);
      const focus = document.activeElement;
      // Give the focus back unless it already went somewhere that still exists outside.
      const stranded = !focus || focus === document.body || !focus.isConnected || (el?.contains(focus) ?? false);
      if (stranded && before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [active, root]);
}
