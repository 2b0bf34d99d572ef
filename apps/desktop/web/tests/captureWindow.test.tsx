import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CaptureWindow } from '../src/capture/CaptureWindow';
import type { CaptureSheetPorts } from '../src/capture/captureSheet';
import { deferred, flush, type Deferred } from './support/deferred';

afterEach(cleanup);

function scriptedPorts() {
  const appends: Array<{ text: string; answer: Deferred<unknown> }> = [];
  const frames: Array<() => void> = [];
  const hide = vi.fn(async () => undefined);
  const ports: CaptureSheetPorts = {
    captureAppend: (text) => {
      const answer = deferred<unknown>();
      appends.push({ text, answer });
      return answer.promise;
    },
    hideCurrentWindow: hide,
    nextFrame: (callback) => {
      frames.push(callback);
    },
  };
  const runFrames = () => act(() => frames.splice(0).forEach((f) => f()));
  return { ports, appends, hide, runFrames };
}

const area = () => screen.getByLabelText('现在想到什么？') as HTMLTextAreaElement;
const save = () => screen.getByTestId('capture-save') as HTMLButtonElement;
const type = (text: string) => fireEvent.change(area(), { target: { value: text } });
const chord = () => fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });

describe('CaptureWindow', () => {
  it('focuses the text area when mounted and on every focus of the window', () => {
    const { ports, runFrames } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    runFrames();
    expect(document.activeElement).toBe(area());
    area().blur();
    fireEvent.focus(window);
    runFrames();
    expect(document.activeElement).toBe(area());
  });

  it('disables the save for blank text and sends nothing by chord or blur', async () => {
    const { ports, appends } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    expect(save().disabled).toBe(true);
    type(' \n  \n');
    expect(save().disabled).toBe(true);
    chord();
    fireEvent.blur(window);
    await flush();
    expect(appends).toEqual([]);
  });

  it('saves once for a chord and a blur in flight, then clears and hides; the hide’s blur sends nothing', async () => {
    const { ports, appends, hide } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    type(' buy milk ');
    chord();
    fireEvent.blur(window);
    expect(area().disabled).toBe(true);
    expect(save().textContent).toContain('正在存入…');
    expect(appends.map((a) => a.text)).toEqual([' buy milk ']);
    await act(async () => appends[0]!.answer.resolve({ capture: {}, captures: [] }));
    expect(area().value).toBe('');
    expect(area().disabled).toBe(false);
    expect(hide).toHaveBeenCalledTimes(1);
    fireEvent.blur(window);
    await flush();
    expect(appends).toHaveLength(1);
    // Inside the host the window hides instead of showing a notice.
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows no notice when hiding fails after a save', async () => {
    const { ports, appends } = scriptedPorts();
    ports.hideCurrentWindow = vi.fn(async () => {
      throw new Error('hide refused');
    });
    render(<CaptureWindow ports={ports} isDesktop />);
    type('note');
    fireEvent.click(save());
    await act(async () => appends[0]!.answer.resolve({}));
    await act(flush);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(area().value).toBe('');
  });

  it('keeps the text on a refusal, shows why, refocuses, and resends by chord or by blur', async () => {
    const { ports, appends, hide, runFrames } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    type('a long thought');
    chord();
    await act(async () => appends[0]!.answer.reject(new Error('随记内容过大')));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('没有保存，原文仍在。随记内容过大');
    expect(area().value).toBe('a long thought');
    area().blur();
    runFrames();
    expect(document.activeElement).toBe(area());
    expect(hide).not.toHaveBeenCalled();

    chord();
    expect(appends[1]!.text).toBe('a long thought');
    await act(async () => appends[1]!.answer.reject(new Error('随记内容过大')));
    fireEvent.blur(window);
    expect(appends.map((a) => a.text)).toEqual(['a long thought', 'a long thought', 'a long thought']);
    // Typing clears the notice.
    await act(async () => appends[2]!.answer.reject(new Error('随记内容过大')));
    type('a long thought!');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Escape with text sends nothing, hides, and leaves the area empty and focused on the next showing', async () => {
    const { ports, appends, hide, runFrames } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    type('never mind');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(hide).toHaveBeenCalledTimes(1);
    fireEvent.blur(window);
    area().blur();
    fireEvent.focus(window);
    runFrames();
    expect(area().value).toBe('');
    expect(document.activeElement).toBe(area());
    await flush();
    expect(appends).toEqual([]);
  });

  it('the close button dismisses like Escape', () => {
    const { ports, hide } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    type('draft');
    fireEvent.click(screen.getByRole('button', { name: '关闭速记窗口' }));
    expect(area().value).toBe('');
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it('counts bytes with zh-CN grouping and sends a text over the counted size', () => {
    const { ports, appends } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop />);
    type('你好吗');
    expect(screen.getByTestId('capture-count').textContent).toBe('9 / 65,536 bytes');
    type('a'.repeat(70_000));
    expect(screen.getByTestId('capture-count').textContent).toBe('70,000 / 65,536 bytes');
    chord();
    expect(appends[0]!.text).toHaveLength(70_000);
  });

  it('outside the host shows the saved notice until the next keystroke', async () => {
    const { ports, appends } = scriptedPorts();
    render(<CaptureWindow ports={ports} isDesktop={false} />);
    type('note');
    chord();
    await act(async () => appends[0]!.answer.resolve({}));
    expect(screen.getByRole('status').textContent).toBe('已存入随记。');
    type('n');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows Ctrl key caps only and registers its window listeners once', () => {
    const add = vi.spyOn(window, 'addEventListener');
    const remove = vi.spyOn(window, 'removeEventListener');
    const { ports } = scriptedPorts();
    const view = render(<CaptureWindow ports={ports} isDesktop />);
    type('a');
    type('ab');
    view.rerender(<CaptureWindow ports={ports} isDesktop />);
    const count = (spy: typeof add, name: string) => spy.mock.calls.filter((c) => c[0] === name).length;
    expect(['focus', 'blur', 'keydown'].map((n) => count(add, n))).toEqual([1, 1, 1]);
    expect(save().textContent).toBe('存入随记Ctrl + ↵');
    expect(document.body.textContent).not.toContain('⌘');
    view.unmount();
    expect(['focus', 'blur', 'keydown'].map((n) => count(remove, n))).toEqual([1, 1, 1]);
  });
});
