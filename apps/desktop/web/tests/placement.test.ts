import { describe, expect, it } from 'vitest';
import {
  bodyEditorBox,
  buttonMenuPoint,
  cardMenuPoint,
  clampMenu,
  linkMenuPoint,
  pickerBox,
  subMenuPlacement,
  usesBottomSheet,
  visiblePart,
} from '../src/board/placement';

describe('placement', () => {
  it.each([
    [{ x: 100, y: 100 }, { width: 1280, height: 800 }, { x: 100, y: 100 }],
    [{ x: 1200, y: 700 }, { width: 1280, height: 800 }, { x: 1032, y: 492 }],
    [{ x: -5, y: 2 }, { width: 1280, height: 800 }, { x: 8, y: 8 }],
    [{ x: 50, y: 50 }, { width: 200, height: 250 }, { x: 8, y: 8 }],
  ])('menu clamp %j in %j', (at, viewport, expected) => {
    expect(clampMenu(at.x, at.y, { width: 240, height: 300 }, viewport)).toEqual(expected);
  });

  it.each([
    [{ left: 100, top: 50, width: 300, height: 120 }, { x: 148, y: 82 }],
    [{ left: 100, top: 50, width: 60, height: 120 }, { x: 130, y: 82 }],
  ])('card menu point of %j', (card, expected) => {
    expect(cardMenuPoint(card)).toEqual(expected);
  });

  it('menu button point', () => {
    expect(buttonMenuPoint({ left: 10, top: 20, width: 30, height: 24 })).toEqual({ x: 44, y: 48 });
  });

  it.each([
    [720, true],
    [721, false],
    [700, true],
  ])('bottom sheet at width %i: %s', (width, sheet) => {
    expect(usesBottomSheet(width)).toBe(sheet);
  });

  it.each([
    ['right when it fits', { left: 100, top: 100, width: 240, height: 300 }, 1180, { x: 345, y: 143, side: 'right' }],
    ['left when the right lacks room', { left: 900, top: 100, width: 240, height: 300 }, 1180, { x: 675, y: 143, side: 'left' }],
  ] as const)('sub-menu %s', (_name, menu, width, expected) => {
    expect(subMenuPlacement(menu, 150, { width: 220, height: 200 }, { width, height: 780 })).toEqual(expected);
  });

  it.each([
    // W·0.62 within 320–880, H·0.52 within 240–640, centred.
    ['wide area', { left: 200, top: 60, width: 1000, height: 700 }, { width: 1280, height: 800 }, { left: 390, top: 228, width: 620, height: 364 }],
    ['upper bounds', { left: 0, top: 0, width: 2000, height: 1600 }, { width: 2000, height: 1600 }, { left: 560, top: 480, width: 880, height: 640 }],
    ['lower bounds', { left: 0, top: 0, width: 400, height: 300 }, { width: 1280, height: 800 }, { left: 40, top: 30, width: 320, height: 240 }],
    ['window smaller than the lower bounds', { left: 0, top: 0, width: 300, height: 200 }, { width: 300, height: 200 }, { left: 8, top: 8, width: 284, height: 184 }],
    ['area at the right edge stays 8 px inside', { left: 1100, top: 0, width: 600, height: 800 }, { width: 1280, height: 800 }, { left: 900, top: 192, width: 372, height: 416 }],
  ])('body editor box: %s', (_name, area, viewport, expected) => {
    expect(bodyEditorBox(area, viewport)).toEqual(expected);
  });

  it('visible part of the content area', () => {
    expect(visiblePart({ left: -10, top: 50, width: 500, height: 1000 }, { width: 400, height: 600 })).toEqual({
      left: 0,
      top: 50,
      width: 400,
      height: 550,
    });
    expect(visiblePart(null, { width: 400, height: 600 })).toEqual({ left: 0, top: 0, width: 400, height: 600 });
  });

  it.each([
    ['10 columns near the bottom open upwards', { left: 100, top: 700, width: 150, height: 32 }, 10, { left: 100, width: 208, direction: 'up', bottom: 106 }],
    ['room below opens downwards', { left: 100, top: 100, width: 260, height: 32 }, 10, { left: 100, width: 260, direction: 'down', top: 138 }],
    ['near the right edge', { left: 1200, top: 100, width: 100, height: 32 }, 2, { left: 1062, width: 208, direction: 'down', top: 138 }],
    ['little room either way stays down when below is larger', { left: 5, top: 300, width: 100, height: 32 }, 10, { left: 10, width: 208, direction: 'down', top: 338 }],
  ] as const)('picker: %s', (_name, trigger, count, expected) => {
    expect(pickerBox(trigger, count, { width: 1280, height: 800 })).toEqual(expected);
  });

  it.each([
    ['below the link', { left: 100, top: 300, width: 80, height: 18 }, { x: 100, y: 324 }],
    ['above within 108 px of the bottom', { left: 100, top: 700, width: 80, height: 18 }, { x: 100, y: 598 }],
    ['kept off the right edge', { left: 1250, top: 100, width: 20, height: 18 }, { x: 1076, y: 124 }],
    ['kept off the left edge', { left: 2, top: 100, width: 20, height: 18 }, { x: 8, y: 124 }],
  ])('link menu: %s', (_name, link, expected) => {
    expect(linkMenuPoint(link, { width: 1280, height: 800 })).toEqual(expected);
  });
});
