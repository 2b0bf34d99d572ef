// Pinch, pan and double-tap zoom of the image preview, as a pure state
// machine over pointer events: each step takes a state and gives the next.

export const MIN_SCALE = 1;
export const MAX_SCALE = 6;
export const DOUBLE_TAP_MS = 320;
export const DOUBLE_TAP_PX = 32;

export interface Point {
  x: number;
  y: number;
}

export interface GestureState {
  scale: number;
  offset: Point;
  pointers: ReadonlyArray<{ id: number } & Point>;
  pinch: { distance: number; scale: number } | null;
  pan: { pointer: Point; offset: Point } | null;
  lastRelease: { time: number; position: Point } | null;
}

export const initialGesture: GestureState = {
  scale: 1,
  offset: { x: 0, y: 0 },
  pointers: [],
  pinch: null,
  pan: null,
  lastRelease: null,
};

const clampScale = (scale: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const ORIGIN: Point = { x: 0, y: 0 };

export function pointerDown(state: GestureState, id: number, at: Point): GestureState {
  const pointers = [...state.pointers.filter((p) => p.id !== id), { id, x: at.x, y: at.y }];
  if (pointers.length === 2) {
    return { ...state, pointers, pinch: { distance: distance(pointers[0]!, pointers[1]!), scale: state.scale }, pan: null };
  }
  if (pointers.length === 1 && state.scale > 1) {
    return { ...state, pointers, pan: { pointer: { ...at }, offset: state.offset } };
  }
  return { ...state, pointers };
}

export function pointerMove(state: GestureState, id: number, at: Point): GestureState {
  if (!state.pointers.some((p) => p.id === id)) return state;
  const pointers = state.pointers.map((p) => (p.id === id ? { id, x: at.x, y: at.y } : p));
  if (pointers.length === 2 && state.pinch) {
    // A pinch that began with both fingers on one spot counts as distance 1.
    const start = state.pinch.distance === 0 ? 1 : state.pinch.distance;
    const scale = clampScale((state.pinch.scale * distance(pointers[0]!, pointers[1]!)) / start);
    return { ...state, pointers, scale, offset: ORIGIN, pan: scale === 1 ? null : state.pan };
  }
  if (pointers.length === 1 && state.pan) {
    const offset = {
      x: state.pan.offset.x + at.x - state.pan.pointer.x,
      y: state.pan.offset.y + at.y - state.pan.pointer.y,
    };
    return { ...state, pointers, offset };
  }
  return { ...state, pointers };
}

export function pointerUp(state: GestureState, id: number, at: Point, time: number): GestureState {
  const pointers = state.pointers.filter((p) => p.id !== id);
  let next: GestureState = { ...state, pointers, pinch: pointers.length < 2 ? null : state.pinch };
  if (pointers.length === 1 && next.scale > 1) {
    const rest = pointers[0]!;
    next = { ...next, pan: { pointer: { x: rest.x, y: rest.y }, offset: next.offset } };
  }
  if (pointers.length > 0) return next;
  next = { ...next, pan: null };
  const last = state.lastRelease;
  if (last && time - last.time < DOUBLE_TAP_MS && distance(last.position, at) < DOUBLE_TAP_PX) {
    return { ...next, scale: next.scale > 1 ? 1 : 2, offset: ORIGIN, lastRelease: null };
  }
  return { ...next, lastRelease: { time, position: { ...at } } };
}

export function pointerCancel(state: GestureState, id: number): GestureState {
  const pointers = state.pointers.filter((p) => p.id !== id);
  return { ...state, pointers, pinch: pointers.length < 2 ? null : state.pinch, pan: pointers.length === 0 ? null : state.pan };
}

export function resetZoom(state: GestureState): GestureState {
  return { ...state, scale: 1, offset: ORIGIN, pan: null };
}
