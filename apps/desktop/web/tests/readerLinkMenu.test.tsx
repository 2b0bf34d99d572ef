import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { COPIED_CLOSE_MS, COPY_FAILED_MS, useReaderLinkMenu } from '../src/shell/useReaderLinkMenu';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

function Body() {
  const menu = useReaderLinkMenu();
  return (
    <div onClick={(event) => menu.openFromEvent(event)}>
      <a href="https://a.invalid/c">link</a>
      {menu.node}
    </div>
  );
}

const refuse = () =>
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });

describe('the link menu copies through copyText', () => {
  it('refused everywhere: "复制失败" for 1,200 ms, and the menu stays open', async () => {
    vi.useFakeTimers();
    refuse();
    render(<Body />);
    fireEvent.click(screen.getByText('link'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: '复制链接' })));
    expect(screen.getByRole('menuitem', { name: '复制失败' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(COPY_FAILED_MS - 1));
    expect(screen.getByRole('menuitem', { name: '复制失败' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('menuitem', { name: '复制链接' })).toBeTruthy();
  });

  it('refused by the page, written by the host: "已复制" and the menu closes 700 ms later', async () => {
    vi.useFakeTimers();
    fakeHostInit({ label: 'main' });
    refuse();
    render(<Body />);
    fireEvent.click(screen.getByText('link'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: '复制链接' })));
    expect(screen.getByRole('menuitem', { name: '已复制' })).toBeTruthy();
    expect(window.__MIRL_FAKE__!.calls).toEqual([{ command: 'clipboard_write_text', args: { text: 'https://a.invalid/c' } }]);
    await act(async () => vi.advanceTimersByTime(COPIED_CLOSE_MS));
    expect(screen.queryByRole('menu', { name: '链接操作' })).toBeNull();
  });
});
