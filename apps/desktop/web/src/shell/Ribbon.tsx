import { useEffect, useRef, useState } from 'react';
import { startRibbon, type RibbonHandle } from './ribbonEngine';
import { whenQuiet } from './whenQuiet';

/**
 * How long the window is left alone before the ribbon sets up. The first
 * draw compiles its shaders, 100 ms and more of the main thread on a
 * software GL, so it waits until the person has not acted for a while.
 */
export const RIBBON_QUIET_MS = 1200;

export function Ribbon({ className, glow }: { className?: string; glow?: number }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const lost = useRef(false);
  const [fallback, setFallback] = useState(false);
  useEffect(() => {
    const canvas = ref.current;
    // A lost context keeps the fallback for the rest of the canvas's life.
    if (!canvas || lost.current) return;
    let handle: RibbonHandle | null = null;
    const cancel = whenQuiet(() => {
      handle = startRibbon(canvas, glow, (on, wasLost) => {
        if (wasLost) lost.current = true;
        setFallback(on);
      });
    }, RIBBON_QUIET_MS);
    return () => {
      cancel();
      handle?.destroy();
    };
  }, [glow]);
  const classes = ['ribbon', fallback ? 'ribbon--fallback' : '', className ?? ''].filter(Boolean).join(' ');
  return <canvas ref={ref} className={classes} aria-hidden="true" />;
}
