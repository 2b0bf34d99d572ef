import { describe, expect, it } from 'vitest';
import { chooseSlot, moveEntry, type SlotRect } from '../src/shell/settings/tabDrag';

// Three chips 60 px wide with 20 px gaps, one row; a fourth on a second row.
const row: SlotRect[] = [
  { left: 0, top: 0, width: 60, height: 30 },
  { left: 80, top: 0, width: 60, height: 30 },
  { left: 160, top: 0, width: 60, height: 30 },
];

describe('chooseSlot', () => {
  it.each([
    ['inside the second chip', 100, 15, 1],
    ['6 px left of the second chip, inside the margin', 74, 15, 1],
    ['6 px below the first chip, inside the margin', 30, 36, 0],
    // Below the margins (y 50) the gap is split by the nearest centre.
    ['in the gap, first slot margin', 65, 15, 0],
    ['in the gap, nearer the first centre', 67, 50, 0],
    ['in the gap, nearer the second centre', 73, 50, 1],
    ['above the row, nearest centre', 190, -40, 2],
    ['right of everything', 400, 15, 2],
    ['left of everything', -50, 15, 0],
  ])('%s', (_what, x, y, slot) => {
    expect(chooseSlot(row, x, y)).toBe(slot);
  });

  it('a tie between two centres picks the first', () => {
    // 70 is exactly between the centres 30 and 110, outside both margins vertically.
    expect(chooseSlot(row, 70, 100)).toBe(0);
  });

  it('where two grown slots overlap, the first recorded holds', () => {
    const tight: SlotRect[] = [
      { left: 0, top: 0, width: 50, height: 30 },
      { left: 55, top: 0, width: 50, height: 30 },
    ];
    // 53 and 56 are in both grown slots; 57 is past the first one's margin.
    expect(chooseSlot(tight, 53, 10)).toBe(0);
    expect(chooseSlot(tight, 56, 10)).toBe(0);
    expect(chooseSlot(tight, 57, 10)).toBe(1);
  });

  it('no slots gives -1', () => {
    expect(chooseSlot([], 0, 0)).toBe(-1);
  });
});

describe('moveEntry', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 1, ['a', 'b', 'c', 'd']],
  ])('from %i to %i', (from, to, expected) => {
    expect(moveEntry(['a', 'b', 'c', 'd'], from, to)).toEqual(expected);
  });
});
