/**
 * Runs `job` once the window has gone `quietMs` without the person acting
 * (a press, a key, a wheel turn); each such input starts the wait again.
 * Answers a cancel. For work that costs the main thread a while and can wait,
 * so that it does not land on the first action after the page appears.
 */
export function whenQuiet(job: () => void, quietMs: number, win: Window = window): () => void {
  const inputs = ['pointerdown', 'keydown', 'wheel'] as const;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    clearTimeout(timer);
    for (const type of inputs) win.removeEventListener(type, arm, true);
  };
  function arm() {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stop();
      job();
    }, quietMs);
  }
  for (const type of inputs) win.addEventListener(type, arm, { capture: true, passive: true });
  arm();
  return stop;
}
