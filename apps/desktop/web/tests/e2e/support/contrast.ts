import type { Locator } from '@playwright/test';

/**
 * Contrast of the text of every element under `root` against what is painted behind it,
 * from computed styles: background colours and single-colour gradients of the element and
 * its ancestors, laid over each other until one is opaque.
 */
export function textContrasts(root: Locator): Promise<Array<{ text: string; ratio: number }>> {
  return root.evaluate((top) => {
    type Rgba = [number, number, number, number];
    const colours = (text: string): Rgba[] =>
      [...text.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => {
        const [r, g, b, a] = m[1]!.split(/[\s,/]+/).filter(Boolean).map(Number) as number[];
        return [r!, g!, b!, a ?? 1];
      });
    const over = (front: Rgba, back: Rgba): Rgba => {
      const a = front[3] + back[3] * (1 - front[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (front[i]! * front[3] + back[i]! * back[3] * (1 - front[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const ground = (el: Element): Rgba => {
      const layers: Rgba[] = [];
      for (let at: Element | null = el; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        if (style.backgroundImage !== 'none') {
          const stops = colours(style.backgroundImage);
          const first = JSON.stringify(stops[0]);
          if (stops.length === 0 || stops.some((c) => JSON.stringify(c) !== first)) {
            throw new Error(`cannot judge a background image: ${style.backgroundImage}`);
          }
          layers.push(stops[0]!);
        }
        layers.push(colours(style.backgroundColor)[0]!);
        if (layers.at(-1)![3] === 1 || layers.at(-2)?.[3] === 1) break;
      }
      return layers.reduceRight<Rgba>((back, front) => over(front, back), [255, 255, 255, 1]);
    };
    const luminance = ([r, g, b]: Rgba) => {
      const lin = (v: number) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const out: Array<{ text: string; ratio: number }> = [];
    for (const el of [top, ...top.querySelectorAll('*')]) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '');
      if (!own) continue;
      const back = ground(el);
      const fore = over(colours(getComputedStyle(el).color)[0]!, back);
      const [hi, lo] = [luminance(fore), luminance(back)].sort((a, b) => b - a) as [number, number];
      out.push({ text: el.textContent!.trim(), ratio: (hi + 0.05) / (lo + 0.05) });
    }
    return out;
  });
}
