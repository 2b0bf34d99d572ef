/**
 * The fake desktop host, installed into a page before its scripts run.
 *
 * It implements the contract of src/bridge/hostContract.ts and nothing more,
 * so a page under test takes exactly the path it takes in the desktop
 * program. `fakeHostInit` is serialised into the page by Playwright's
 * addInitScript, so it must stay self-contained: no imports, no closures over
 * module scope. Vitest calls it directly under jsdom.
 */

export interface FakeHostConfig {
  /** The window label the page reads. */
  label: string;
  /** Result per command name, answered on every call. */
  results?: Record<string, unknown>;
  /** Rejection text per command name, answered on every call (wins over results). */
  failures?: Record<string, string>;
  /** Answers of the open dialog, taken in order; null (cancel) once they run out. */
  dialogAnswers?: Array<string | string[] | null>;
}

export interface FakeHostCall {
  command: string;
  args?: Record<string, unknown>;
}

export interface FakeHostControls {
  calls: FakeHostCall[];
  emit(name: string, payload: unknown): void;
  setResult(command: string, value: unknown): void;
  setFailure(command: string, text: string | null): void;
  failNext(command: string, text: string): void;
  queueDialog(answer: string | string[] | null): void;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __MIRL_FAKE__?: FakeHostControls;
  }
}

export function fakeHostInit(config: FakeHostConfig): void {
  const results: Record<string, unknown> = { ...(config.results ?? {}) };
  const failures: Record<string, string> = { ...(config.failures ?? {}) };
  const nextFailures: Record<string, string[]> = {};
  const dialogAnswers = [...(config.dialogAnswers ?? [])];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeHostCall[] = [];

  const clone = (value: unknown): unknown => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const record = (command: string, args?: Record<string, unknown>) => {
    const call: FakeHostCall = { command };
    if (args !== undefined) call.args = clone(args) as Record<string, unknown>;
    calls.push(call);
  };

  const answer = (command: string): Promise<unknown> => {
    const queued = nextFailures[command];
    if (queued && queued.length > 0) return Promise.reject(queued.shift());
    if (command in failures) return Promise.reject(failures[command]);
    if (command in results) return Promise.resolve(clone(results[command]));
    return Promise.reject(`unknown command: ${command}`);
  };

  const host = {
    label: config.label,
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      record(command, args);
      return answer(command);
    },
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      // A wrapper per registration, so the same function may listen twice.
      const entry = (payload: unknown) => handler(payload);
      if (set.size === 0) record('plugin:event|listen', { event });
      set.add(entry);
      let active = true;
      return Promise.resolve(() => {
        if (!active) return;
        active = false;
        const current = handlers.get(event);
        if (!current) return;
        current.delete(entry);
        if (current.size === 0) record('plugin:event|unlisten', { event });
      });
    },
    hideWindow(): Promise<void> {
      record('window|hide');
      return Promise.resolve();
    },
    openDialog(options: Record<string, unknown>): Promise<string | string[] | null> {
      record('dialog|open', options);
      return Promise.resolve(dialogAnswers.length > 0 ? (dialogAnswers.shift() ?? null) : null);
    },
    assetUrl(path: string): string {
      return 'mirl-asset://localhost/' + encodeURIComponent(path);
    },
    _emit(name: string, payload: unknown): void {
      for (const handler of [...(handlers.get(name) ?? [])]) handler(clone(payload));
    },
  };

  const controls: FakeHostControls = {
    calls,
    emit: (name, payload) => host._emit(name, payload),
    setResult: (command, value) => {
      results[command] = value;
    },
    setFailure: (command, text) => {
      if (text === null) delete failures[command];
      else failures[command] = text;
    },
    failNext: (command, text) => {
      (nextFailures[command] ??= []).push(text);
    },
    queueDialog: (answerValue) => {
      dialogAnswers.push(answerValue);
    },
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
  };

  Object.defineProperty(window, '__MIRL_HOST__', { value: host, configurable: true });
  Object.defineProperty(window, '__MIRL_FAKE__', { value: controls, configurable: true });
}
