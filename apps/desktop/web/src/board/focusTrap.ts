import type { KeyboardEvent } from 'react';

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
  if (event.key !== 'Tab' || !root) return;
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
