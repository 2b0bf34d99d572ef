import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import {
  formatDueDate,
  formatShortDateTime,
  fullTime,
  pathTail,
  relativeTime,
  shortRevision,
  shortTaskId,
  workspaceFileLabel,
} from '../src/shell/display';
import { Icon, iconNames } from '../src/shell/Icon';

process.env.TZ = 'Europe/Berlin';

const now = Date.UTC(2026, 2, 10, 12, 0, 0);
const H = 3_600_000;

describe('display helpers', () => {
  it.each([
    [now + 5_000, '刚刚'],
    [now - 59_999, '刚刚'],
    [now - 60_000, '1 分钟前'],
    [now - 59 * 60_000, '59 分钟前'],
    [now - 23 * H, '23 小时前'],
    [now - 47 * H, '昨天'],
    [now - 29 * 24 * H, '29 天前'],
    [now - 40 * 24 * H, '1月29日'],
    [Number.NaN, ''],
  ])('relativeTime(%s)', (time, expected) => {
    expect(relativeTime(time, now)).toBe(expected);
  });

  it('formatDueDate names the right day across the spring change', () => {
    // 2026-03-29 is the day the clocks go forward in Berlin.
    expect(formatDueDate('2026-03-29')).toBe('3月29日周日');
    expect(formatDueDate('2026-10-25')).toBe('10月25日周日');
  });

  it.each(['2026-13-01', '2026-02-30', 'tomorrow', ''])('formatDueDate keeps %j unchanged', (text) => {
    expect(formatDueDate(text)).toBe(text);
  });

  it('full and short date-times use a 24-hour clock in local time', () => {
    const t = Date.UTC(2026, 6, 1, 20, 5, 9); // 22:05:09 in Berlin summer time
    expect(fullTime(t)).toContain('22:05:09');
    expect(fullTime(Number.NaN)).toBe('');
    expect(formatShortDateTime(t)).toBe('7月1日 22:05');
    expect(formatShortDateTime('not a date')).toBe('not a date');
  });

  it.each([
    ['abcdefghij', 'abcdef'],
    [null, 'no-id'],
    ['', 'no-id'],
  ])('shortTaskId(%j)', (id, expected) => {
    expect(shortTaskId(id)).toBe(expected);
  });

  it.each([
    ['12345678', '12345678'],
    ['0123456789abc', '56789abc'],
  ])('shortRevision(%j)', (rev, expected) => {
    expect(shortRevision(rev)).toBe(expected);
  });

  it.each([
    ['C:\\work\\app\\', 'app'],
    ['/a/b/c.md', 'c.md'],
    ['///', '///'],
  ])('pathTail(%j)', (path, expected) => {
    expect(pathTail(path)).toBe(expected);
  });

  it.each([
    ['/w/proj/docs/a.md', '/w/proj/', 'docs/a.md'],
    ['/w/proj', '/w/proj', 'proj'],
    ['C:\\w\\p\\x.md', 'C:\\w\\p', 'x.md'],
    ['D:/other/y.md', 'C:/w', 'y.md'],
    ['rel/z.md', '/w', 'rel/z.md'],
  ])('workspaceFileLabel(%j, %j)', (path, ws, label) => {
    expect(workspaceFileLabel(path, ws)).toEqual({ label, title: path });
  });
});

describe('Icon', () => {
  it('knows 33 names', () => {
    expect(iconNames).toHaveLength(33);
  });

  it.each(iconNames)('%s renders a non-empty decorative svg', (name) => {
    const { container } = render(<Icon name={name} className="x" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('1.7');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.getAttribute('class')).toBe('x');
    expect(svg.children.length).toBeGreaterThan(0);
  });

  it('an unknown name renders an empty svg', () => {
    const { container } = render(<Icon name="nope" />);
    expect(container.querySelector('svg')!.children.length).toBe(0);
    const proto = render(<Icon name="toString" />);
    expect(proto.container.querySelector('svg')!.children.length).toBe(0);
  });
});
