// The decorative ribbon: one quad drawn with WebGL 1, redrawn only while it settles.

const vertexSource = `
attribute vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
`;

const fragmentSource = `
precision mediump float;
uniform vec2 u_res;
uniform vec2 u_pointer;
uniform float u_bend;
uniform float u_glow;
uniform float u_phase;
const float PI = 3.14159;
void main() {
  vec2 uv = gl_FragCoord.xy / u_res;
  float x = uv.x;
  float aspect = u_res.x / max(u_res.y, 1.0);
  float yc = 0.52 + 0.20 * sin((1.9 * x + u_phase) * PI) - 0.06 * sin((5.3 * x + u_phase) * PI);
  if (u_pointer.x >= 0.0) {
    float dx = (x - u_pointer.x) * aspect;
    yc += exp(-6.0 * dx * dx) * (u_pointer.y - yc) * 0.18 * u_bend;
  }
  float w = 0.115 + 0.055 * sin((3.7 * x + 0.4 + u_phase) * PI);
  float d = abs(uv.y - yc);
  float body = 1.0 - smoothstep(w - 0.012, w + 0.012, d);
  float glow = 0.35 * exp(-(d * d) / (0.9 * w * w));
  float s = (uv.y - (yc + 0.35 * w)) / (0.5 * w);
  float sheen = 0.22 * exp(-(s * s));
  float shade = 0.82 + 0.18 * cos((3.7 * x + 1.2 + u_phase) * PI);
  vec3 teal = vec3(0.498, 0.847, 0.816);
  vec3 lilac = vec3(0.788, 0.722, 0.941);
  vec3 amber = vec3(0.961, 0.647, 0.141);
  vec3 c = mix(teal, lilac, smoothstep(0.05, 0.55, x));
  c = mix(c, amber, smoothstep(0.5, 1.0, x));
  c = c * shade + sheen;
  c = c + 0.12 * u_glow;
  float f = smoothstep(0.0, 0.10, x) * (1.0 - smoothstep(0.86, 1.0, x))
          * smoothstep(0.0, 0.12, uv.y) * (1.0 - smoothstep(0.88, 1.0, uv.y));
  float alpha = clamp(0.78 * body + glow, 0.0, 1.0) * f;
  gl_FragColor = vec4(c * alpha, alpha);
}
`;

export interface RibbonState {
  pointer: [number, number];
  targetPointer: [number, number];
  bend: number;
  targetBend: number;
  framePending: boolean;
  stopped: boolean;
  fallback: boolean;
  draws: number;
}

export interface RibbonHandle {
  state(): RibbonState;
  setGlow(glow: number | undefined): void;
  destroy(): void;
}

const MARGIN = 160;
const EASE = 0.16;

function compileShader(gl: WebGLRenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

export function startRibbon(
  canvas: HTMLCanvasElement,
  initialGlow?: number,
  onFallback?: (on: boolean, lost: boolean) => void,
): RibbonHandle {
  const win = canvas.ownerDocument.defaultView ?? window;
  const doc = canvas.ownerDocument;
  let glow = initialGlow;
  const s: RibbonState = {
    pointer: [-1, -1],
    targetPointer: [-1, -1],
    bend: 0,
    targetBend: 0,
    framePending: false,
    stopped: false,
    fallback: false,
    draws: 0,
  };
  let frame = 0;
  // (−1, −1) marks "absent" in the shader; these flags keep absence apart from off-canvas points.
  let hasPointer = false;
  let hasTarget = false;
  const cleanups: Array<() => void> = [];

  const setFallback = (on: boolean, lost = false) => {
    s.fallback = on;
    canvas.classList.toggle('ribbon--fallback', on);
    onFallback?.(on, lost);
  };
  const inert: RibbonHandle = {
    state: () => ({ ...s }),
    setGlow: () => undefined,
    destroy: () => undefined,
  };

  let gl: WebGLRenderingContext | null = null;
  try {
    gl = canvas.getContext('webgl', {
      alpha: true,
      antialias: true,
      premultipliedAlpha: true,
      powerPreference: 'low-power',
    }) as WebGLRenderingContext | null;
  } catch {
    gl = null;
  }
  if (!gl) {
    setFallback(true);
    return inert;
  }
  const vs = compileShader(gl, gl.VERTEX_SHADER, vertexSource);
  const fs = compileShader(gl, gl.FRAGMENT_SHADER, fragmentSource);
  const program = vs && fs ? gl.createProgram() : null;
  let linked = false;
  if (program && vs && fs) {
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    linked = Boolean(gl.getProgramParameter(program, gl.LINK_STATUS));
  }
  const buffer = linked ? gl.createBuffer() : null;
  if (!program || !vs || !fs || !linked || !buffer) {
    if (program) gl.deleteProgram(program);
    if (vs) gl.deleteShader(vs);
    if (fs) gl.deleteShader(fs);
    setFallback(true);
    return inert;
  }
  const context = gl;
  setFallback(false);
  context.useProgram(program);
  context.bindBuffer(context.ARRAY_BUFFER, buffer);
  context.bufferData(context.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), context.STATIC_DRAW);
  const aPos = context.getAttribLocation(program, 'a_pos');
  context.enableVertexAttribArray(aPos);
  context.vertexAttribPointer(aPos, 2, context.FLOAT, false, 0, 0);
  context.enable(context.BLEND);
  context.blendFunc(context.ONE, context.ONE_MINUS_SRC_ALPHA);
  const uniform = (name: string) => context.getUniformLocation(program, name);
  const uRes = uniform('u_res');
  const uPointer = uniform('u_pointer');
  const uBend = uniform('u_bend');
  const uGlow = uniform('u_glow');
  const uPhase = uniform('u_phase');

  const media = (query: string) => (typeof win.matchMedia === 'function' ? win.matchMedia(query) : null);
  const darkQuery = media('(prefers-color-scheme: dark)');
  const motionQuery = media('(prefers-reduced-motion: reduce)');

  const draw = () => {
    const ratio = Math.min(2, win.devicePixelRatio || 1);
    const rect = canvas.getBoundingClientRect();
    const width = Math.max(1, Math.round(rect.width * ratio));
    const height = Math.max(1, Math.round(rect.height * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    context.viewport(0, 0, width, height);
    context.uniform2f(uRes, width, height);
    context.uniform2f(uPointer, s.pointer[0], s.pointer[1]);
    context.uniform1f(uBend, s.bend);
    context.uniform1f(uGlow, glow ?? (darkQuery?.matches ? 1 : 0));
    context.uniform1f(uPhase, 0.3);
    context.clearColor(0, 0, 0, 0);
    context.clear(context.COLOR_BUFFER_BIT);
    context.drawArrays(context.TRIANGLE_STRIP, 0, 4);
    s.draws++;
  };

  const tick = () => {
    s.framePending = false;
    frame = 0;
    if (s.stopped) return;
    if (hasTarget) {
      if (!hasPointer) {
        s.pointer = [...s.targetPointer];
        hasPointer = true;
      } else
        s.pointer = [
          s.pointer[0] + (s.targetPointer[0] - s.pointer[0]) * EASE,
          s.pointer[1] + (s.targetPointer[1] - s.pointer[1]) * EASE,
        ];
    }
    s.bend += (s.targetBend - s.bend) * EASE;
    draw();
    const settled =
      Math.abs(s.bend - s.targetBend) <= 0.004 &&
      (!hasTarget ||
        (Math.abs(s.pointer[0] - s.targetPointer[0]) <= 0.002 && Math.abs(s.pointer[1] - s.targetPointer[1]) <= 0.002));
    if (!settled) requestFrame();
  };

  const requestFrame = () => {
    if (s.framePending || s.stopped) return;
    s.framePending = true;
    frame = win.requestAnimationFrame(tick);
  };

  const onPointerMove = (event: PointerEvent) => {
    if (motionQuery?.matches) return;
    const rect = canvas.getBoundingClientRect();
    const x = event.clientX;
    const y = event.clientY;
    if (x < rect.left - MARGIN || x > rect.right + MARGIN || y < rect.top - MARGIN || y > rect.bottom + MARGIN) {
      const was = s.targetBend;
      s.targetBend = 0;
      if (was !== 0) requestFrame();
      return;
    }
    s.targetPointer = [(x - rect.left) / Math.max(1, rect.width), 1 - (y - rect.top) / Math.max(1, rect.height)];
    hasTarget = true;
    s.targetBend = 1;
    requestFrame();
  };
  const onLeave = () => {
    s.targetBend = 0;
    requestFrame();
  };
  const onMotion = () => {
    if (motionQuery?.matches) {
      s.pointer = [-1, -1];
      s.targetPointer = [-1, -1];
      hasPointer = false;
      hasTarget = false;
      s.bend = 0;
      s.targetBend = 0;
    }
    requestFrame();
  };
  const onScheme = () => requestFrame();
  let resizeObserver: ResizeObserver | null = null;
  const onLost = (event: Event) => {
    event.preventDefault();
    s.stopped = true;
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
    s.framePending = false;
    resizeObserver?.disconnect();
    resizeObserver = null;
    setFallback(true, true);
  };

  win.addEventListener('pointermove', onPointerMove, { passive: true });
  cleanups.push(() => win.removeEventListener('pointermove', onPointerMove));
  doc.documentElement.addEventListener('pointerleave', onLeave);
  cleanups.push(() => doc.documentElement.removeEventListener('pointerleave', onLeave));
  darkQuery?.addEventListener?.('change', onScheme);
  cleanups.push(() => darkQuery?.removeEventListener?.('change', onScheme));
  motionQuery?.addEventListener?.('change', onMotion);
  cleanups.push(() => motionQuery?.removeEventListener?.('change', onMotion));
  canvas.addEventListener('webglcontextlost', onLost);
  cleanups.push(() => canvas.removeEventListener('webglcontextlost', onLost));
  if (typeof ResizeObserver !== 'undefined') {
    resizeObserver = new ResizeObserver(() => requestFrame());
    resizeObserver.observe(canvas);
  }
  cleanups.push(() => resizeObserver?.disconnect());
  // The first picture waits for the frame: measuring the canvas here would lay out
  // the whole page in the middle of the render that mounted it.
  requestFrame();

  return {
    state: () => ({ ...s, pointer: [...s.pointer], targetPointer: [...s.targetPointer] }),
    setGlow(next) {
      glow = next;
      if (!s.stopped) draw();
    },
    destroy() {
      s.stopped = true;
      if (frame) win.cancelAnimationFrame(frame);
      frame = 0;
      for (const cleanup of cleanups) cleanup();
      // After a context loss the fallback stays; deleting on a lost context is harmless.
      context.deleteProgram(program);
      context.deleteShader(vs);
      context.deleteShader(fs);
      context.deleteBuffer(buffer);
    },
  };
}
