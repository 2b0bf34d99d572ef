import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { startRibbon } from '../src/shell/ribbonEngine';
import { Ribbon, RIBBON_QUIET_MS } from '../src/shell/Ribbon';

type Fake = Record<string, unknown> & { drawn: number };

function fakeGl(opts: { compile?: boolean; link?: boolean } = {}): Fake {
  const gl: Fake = {
    drawn: 0,
    VERTEX_SHADER: 1,
    FRAGMENT_SHADER: 2,
    COMPILE_STATUS: 3,
    LINK_STATUS: 4,
    ARRAY_BUFFER: 5,
    STATIC_DRAW: 6,
    FLOAT: 7,
    BLEND: 8,
    ONE: 9,
    ONE_MINUS_SRC_ALPHA: 10,
    COLOR_BUFFER_BIT: 11,
    TRIANGLE_STRIP: 12,
    createShader: () => ({}),
    shaderSource: () => undefined,
    compileShader: () => undefined,
    getShaderParameter: () => opts.compile ?? true,
    deleteShader: vi.fn(),
    createProgram: () => ({}),
    attachShader: () => undefined,
    linkProgram: () => undefined,
    getProgramParameter: () => opts.link ?? true,
    deleteProgram: vi.fn(),
    createBuffer: () => ({}),
    deleteBuffer: vi.fn(),
    useProgram: () => undefined,
    bindBuffer: () => undefined,
    bufferData: () => undefined,
    getAttribLocation: () => 0,
    enableVertexAttribArray: () => undefined,
    vertexAttribPointer: () => undefined,
    enable: () => undefined,
    blendFunc: () => undefined,
    getUniformLocation: () => ({}),
    viewport: () => undefined,
    uniform2f: () => undefined,
    uniform1f: () => undefined,
    clearColor: () => undefined,
    clear: () => undefined,
  };
  gl.drawArrays = () => {
    gl.drawn++;
  };
  return gl;
}

let frames: Array<() => void> = [];
let reducedMotion = false;
const motionListeners: Array<() => void> = [];

beforeEach(() => {
  frames = [];
  reducedMotion = false;
  motionListeners.length = 0;
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => {
    frames.push(cb);
    return frames.length;
  });
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes('reduced-motion') ? reducedMotion : false;
    },
    addEventListener: (_: string, cb: () => void) => {
      if (query.includes('reduced-motion')) motionListeners.push(cb);
    },
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function canvasWith(gl: Fake | null): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  canvas.getContext = (() => gl) as unknown as HTMLCanvasElement['getContext'];
  canvas.getBoundingClientRect = () => ({ left: 300, top: 100, right: 700, bottom: 300, width: 400, height: 200, x: 300, y: 100, toJSON: () => null });
  return canvas;
}

function move(x: number, y: number) {
  const event = new Event('pointermove') as Event & { clientX: number; clientY: number };
  Object.assign(event, { clientX: x, clientY: y });
  window.dispatchEvent(event);
}

function runFrames(limit = 500): number {
  let n = 0;
  while (frames.length && n < limit) {
    frames.shift()!();
    n++;
  }
  return n;
}

describe('ribbon', () => {
  it('a pointer 100 px left bends it, 200 px relaxes it', () => {
    const handle = startRibbon(canvasWith(fakeGl()));
    move(200, 200);
    expect(handle.state().targetBend).toBe(1);
    expect(handle.state().targetPointer[0]).toBeCloseTo(-0.25);
    expect(handle.state().targetPointer[1]).toBeCloseTo(0.5);
    runFrames();
    expect(handle.state().bend).toBeGreaterThan(0.99);
    move(100, 200);
    expect(handle.state().targetBend).toBe(0);
    runFrames();
    expect(handle.state().bend).toBeLessThan(0.01);
    handle.destroy();
  });

  it('frames stop once the scene settles', () => {
    const gl = fakeGl();
    const handle = startRibbon(canvasWith(gl));
    move(500, 200);
    const used = runFrames();
    expect(used).toBeGreaterThan(5);
    expect(used).toBeLessThan(500);
    expect(frames).toHaveLength(0);
    const drawn = gl.drawn;
    // Outside the margin with the target already 0 asks for nothing.
    move(100, 200);
    runFrames();
    move(0, 0);
    expect(frames).toHaveLength(0);
    expect(gl.drawn).toBeGreaterThan(drawn);
    handle.destroy();
  });

  it('reduced motion ignores moves and resets the scene', () => {
    const handle = startRibbon(canvasWith(fakeGl()));
    move(500, 200);
    runFrames();
    reducedMotion = true;
    motionListeners.forEach((cb) => cb());
    expect(handle.state()).toMatchObject({ pointer: [-1, -1], bend: 0, targetBend: 0 });
    move(520, 210);
    expect(handle.state().targetBend).toBe(0);
    handle.destroy();
  });

  it.each([
    ['no context', null],
    ['a failing shader', fakeGl({ compile: false })],
    ['a failing link', fakeGl({ link: false })],
  ])('%s gives the fallback', (_name, gl) => {
    const canvas = canvasWith(gl);
    const handle = startRibbon(canvas);
    expect(canvas.classList.contains('ribbon--fallback')).toBe(true);
    expect(handle.state().fallback).toBe(true);
  });

  it('a lost context stops frames and keeps the fallback for good', () => {
    const canvas = canvasWith(fakeGl());
    const handle = startRibbon(canvas);
    move(500, 200);
    const lost = new Event('webglcontextlost', { cancelable: true });
    canvas.dispatchEvent(lost);
    expect(lost.defaultPrevented).toBe(true);
    expect(canvas.classList.contains('ribbon--fallback')).toBe(true);
    frames = [];
    move(510, 200);
    expect(frames).toHaveLength(0);
    handle.destroy();
  });

  it('the component keeps the fallback class across renders', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
    const { container, rerender } = render(<Ribbon className="ribbon--hero" />);
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS));
    rerender(<Ribbon className="ribbon--hero" />);
    const canvas = container.querySelector('canvas')!;
    expect(canvas.className.split(' ').sort()).toEqual(['ribbon', 'ribbon--fallback', 'ribbon--hero']);
    expect(canvas.getAttribute('aria-hidden')).toBe('true');
  });

  // The first draw compiles the shaders: no context is asked for while the
  // page has just appeared or the person is acting.
  it('the component sets up once the window has been quiet, each input waiting again', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const gl = fakeGl();
    const asked = vi.fn(() => gl);
    HTMLCanvasElement.prototype.getContext = asked as unknown as HTMLCanvasElement['getContext'];
    const { container } = render(<Ribbon className="ribbon--heading" />);
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS - 200));
    expect(asked).not.toHaveBeenCalled();
    for (const input of [new KeyboardEvent('keydown', { key: 'a' }), new Event('pointerdown'), new Event('wheel')]) {
      window.dispatchEvent(input);
      act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS - 200));
      expect(asked).not.toHaveBeenCalled();
    }
    act(() => vi.advanceTimersByTime(200));
    expect(asked).toHaveBeenCalledTimes(1);
    runFrames();
    expect(gl.drawn).toBe(1);
    expect(container.querySelector('canvas')!.classList.contains('ribbon--fallback')).toBe(false);
    // Set up once: later input asks for no second context.
    window.dispatchEvent(new Event('pointerdown'));
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS * 2));
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it('a ribbon gone before the window was quiet never asks for a context', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const asked = vi.fn(() => fakeGl());
    HTMLCanvasElement.prototype.getContext = asked as unknown as HTMLCanvasElement['getContext'];
    const { unmount } = render(<Ribbon />);
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS / 2));
    unmount();
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS * 2));
    window.dispatchEvent(new Event('pointerdown'));
    act(() => vi.advanceTimersByTime(RIBBON_QUIET_MS * 2));
    expect(asked).not.toHaveBeenCalled();
  });
});
