/**
 * Resolves once the page has drawn what it holds now: after the rendering of
 * the next frame (a task queued from its animation-frame callback runs once
 * that frame's style, layout and paint are done), or after `fallbackMs` when
 * no frame comes, as in a hidden window.
 *
 * A write drawn ahead of its answer is sent from here: the program's work on
 * it then does not share the machine's cores with the frame that shows it.
 */
export const AFTER_PAINT_FALLBACK_MS = 100;

export function afterPaint(win: Window = window, fallbackMs = AFTER_PAINT_FALLBACK_MS): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    let frame = 0;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(fallback);
      if (frame) win.cancelAnimationFrame?.(frame);
      resolve();
    };
    const fallback = setTimeout(finish, fallbackMs);
    if (typeof win.requestAnimationFrame !== 'function') return;
    frame = win.requestAnimationFrame(() => {
      frame = 0;
      setTimeout(finish, 0);
    });
  });
}
