import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterPaint } from '../src/board/afterPaint';

/** A window whose frames come only when the test runs them. */
function framedWindow() {
  const callbacks = new Map<number, FrameRequestCallback>();
  let next = 1;
  const win = {
    requestAnimationFrame: (cb: FrameRequestCallback) => {
      callbacks.set(next, cb);
      return next++;
    },
    cancelAnimationFrame: (id: number) => callbacks.delete(id),
  } as unknown as Window;
  const runFrame = () => {
    const due = [...callbacks.values()];
    callbacks.clear();
    for (const cb of due) cb(0);
  };
  return { win, runFrame, waiting: () => callbacks.size };
}

describe('afterPaint', () => {
  afterEach(() => vi.useRealTimers());

  it('resolves in a task after the next frame, not in the frame itself', async () => {
    vi.useFakeTimers();
    const { win, runFrame, waiting } = framedWindow();
    let done = false;
    void afterPaint(win, 1_000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(50);
    expect(done).toBe(false);
    expect(waiting()).toBe(1);
    runFrame();
    // The frame's own rendering follows its callbacks: nothing is resolved inside it.
    await Promise.resolve();
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
  });

  it.each([
    ['a window that draws no frame (hidden)', true],
    ['a window without animation frames', false],
  ])('%s resolves after the fallback, and its frame request is withdrawn', async (_name, hasFrames) => {
    vi.useFakeTimers();
    const framed = framedWindow();
    const win = hasFrames ? framed.win : ({} as Window);
    let done = false;
    void afterPaint(win, 100).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(99);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(framed.waiting()).toBe(0);
  });
});
