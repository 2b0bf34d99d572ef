// Placement of floating menus, sheets and editors. Components measure, these decide.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

const INSET = 8;

/** Keeps a value within [lo, hi]; when hi falls below lo the lower bound wins. */
function keep(value: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(value, hi));
}

export const NARROW_MENU_MAX_WIDTH = 720;

export function usesBottomSheet(viewportWidth: number): boolean {
  return viewportWidth <= NARROW_MENU_MAX_WIDTH;
}

/** A menu at (x, y) moved to lie at least 8 px inside the window. */
export function clampMenu(x: number, y: number, size: { width: number; height: number }, viewport: Viewport) {
  return {
    x: keep(x, INSET, viewport.width - size.width - INSET),
    y: keep(y, INSET, viewport.height - size.height - INSET),
  };
}

/** Where Shift+F10 opens a card's menu. */
export function cardMenuPoint(card: Box): { x: number; y: number } {
  return { x: card.left + Math.min(48, card.width / 2), y: card.top + 32 };
}

/** Where the menu button opens it: 4 px right of and below its lower right corner. */
export function buttonMenuPoint(button: Box): { x: number; y: number } {
  return { x: button.left + button.width + 4, y: button.top + button.height + 4 };
}

export const SUBMENU_GAP = 5;

/** A floating sub-menu beside the main menu: right when it fits with 8 px to spare, else left. */
export function subMenuPlacement(
  menu: Box,
  entryTop: number,
  size: { width: number; height: number },
  viewport: Viewport,
): { x: number; y: number; side: 'right' | 'left' } {
  const rightX = menu.left + menu.width + SUBMENU_GAP;
  const fitsRight = rightX + size.width + INSET <= viewport.width;
  const x = fitsRight ? rightX : menu.left - SUBMENU_GAP - size.width;
  const point = clampMenu(x, entryTop - 7, size, viewport);
  return { ...point, side: fitsRight ? 'right' : 'left' };
}

/** The body editor centred over the visible part of the content area. */
export function bodyEditorBox(area: Box, viewport: Viewport): Box {
  const width = Math.min(keep(area.width * 0.62, 320, 880), viewport.width - 16);
  const height = Math.min(keep(area.height * 0.52, 240, 640), viewport.height - 16);
  const left = keep(area.left + (area.width - width) / 2, INSET, viewport.width - width - INSET);
  const top = keep(area.top + (area.height - height) / 2, INSET, viewport.height - height - INSET);
  return { left, top, width, height };
}

/** The visible part of a box inside the window; the window itself when there is none. */
export function visiblePart(box: Box | null, viewport: Viewport): Box {
  if (!box) return { left: 0, top: 0, width: viewport.width, height: viewport.height };
  const left = Math.max(0, box.left);
  const top = Math.max(0, box.top);
  const right = Math.min(viewport.width, box.left + box.width);
  const bottom = Math.min(viewport.height, box.top + box.height);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

export const PICKER_MAX_HEIGHT = 336;

export type PickerBox =
  | { left: number; width: number; direction: 'down'; top: number }
  | { left: number; width: number; direction: 'up'; bottom: number };

/** The column picker's list below its trigger, or above it when there is more room there. */
export function pickerBox(trigger: Box, optionCount: number, viewport: Viewport): PickerBox {
  const width = Math.max(trigger.width, 208);
  const left = Math.min(Math.max(10, trigger.left), Math.max(10, viewport.width - width - 10));
  const expected = Math.min(optionCount * 46 + 12, PICKER_MAX_HEIGHT);
  const below = viewport.height - (trigger.top + trigger.height);
  const above = trigger.top;
  if (below < expected + 12 && above > below) {
    // `bottom` is measured from the window's bottom edge, as CSS takes it.
    return { left, width, direction: 'up', bottom: viewport.height - trigger.top + 6 };
  }
  return { left, width, direction: 'down', top: trigger.top + trigger.height + 6 };
}

export const LINK_MENU_SIZE = { width: 196, height: 96 };

/** The link menu below a link, or above it within 108 px of the window's bottom. */
export function linkMenuPoint(link: Box, viewport: Viewport): { x: number; y: number } {
  const x = Math.min(Math.max(INSET, link.left), viewport.width - LINK_MENU_SIZE.width - INSET);
  const bottom = link.top + link.height;
  const y = viewport.height - bottom < 108 ? Math.max(INSET, link.top - LINK_MENU_SIZE.height - 6) : bottom + 6;
  return { x, y };
}

export function rectBox(rect: { left: number; top: number; width: number; height: number }): Box {
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

export function windowViewport(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}
