import { useEffect, useRef, useState } from 'react';
import { startRibbon } from './ribbonEngine';

export function Ribbon({ className, glow }: { className?: string; glow?: number }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const lost = useRef(false);
  const [fallback, setFallback] = useState(false);
  useEffect(() => {
    const canvas = ref.current;
    // A lost context keeps the fallback for the rest of the canvas's life.
    if (!canvas || lost.current) return;
    const handle = startRibbon(canvas, glow, (on, wasLost) => {
      if (wasLost) lost.current = true;
      setFallback(on);
    });
    return () => handle.destroy();
  }, [glow]);
  const classes = ['ribbon', fallback ? 'ribbon--fallback' : '', className ?? ''].filter(Boolean).join(' ');
  return <canvas ref={ref} className={classes} aria-hidden="true" />;
}
