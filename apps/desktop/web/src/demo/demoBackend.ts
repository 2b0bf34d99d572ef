import { createDemoModel, DEMO_SCENARIOS, type DemoModel, type DemoScenario } from './model';

/**
 * The demonstration transport's backend: one model per page, chosen by the
 * query (?demo=basic|strict|multi|adopt|empty-loose|no-project|large, ?today=,
 * ?tasks=), and the in-page notifier that stands in for the file watcher.
 */

export const DEMO_WATCH_DELAY_MS = 100;

let model: DemoModel | null = null;

function fromQuery(): DemoModel {
  const params = typeof window === 'undefined' ? new URLSearchParams() : new URLSearchParams(window.location.search);
  const requested = params.get('demo') as DemoScenario | null;
  const scenario = requested && DEMO_SCENARIOS.includes(requested) ? requested : 'basic';
  const tasks = Number(params.get('tasks'));
  return createDemoModel({
    scenario,
    today: params.get('today') ?? undefined,
    tasks: Number.isFinite(tasks) && tasks > 0 ? tasks : undefined,
  });
}

export function demoModel(): DemoModel {
  model ??= fromQuery();
  return model;
}

/** Test seam: start again from the current query, or from a given model. */
export function resetDemoModel(next: DemoModel | null = null): void {
  model = next;
}

type Listener = () => void;

const snapshotListeners = new Set<Listener>();
const aiListeners = new Set<Listener>();

export function onDemoSnapshotChange(listener: Listener): () => void {
  snapshotListeners.add(listener);
  return () => snapshotListeners.delete(listener);
}

export function onDemoAiChange(listener: Listener): () => void {
  aiListeners.add(listener);
  return () => aiListeners.delete(listener);
}

const timers: Record<'snapshot' | 'ai', ReturnType<typeof setTimeout> | null> = { snapshot: null, ai: null };

/** Like the file watcher: one notice a moment after the last write (trailing debounce). */
export function announceDemoWrite(kind: 'snapshot' | 'ai' = 'snapshot'): void {
  const listeners = kind === 'snapshot' ? snapshotListeners : aiListeners;
  const pending = timers[kind];
  if (pending) clearTimeout(pending);
  timers[kind] = setTimeout(() => {
    timers[kind] = null;
    for (const listener of [...listeners]) listener();
  }, DEMO_WATCH_DELAY_MS);
}
