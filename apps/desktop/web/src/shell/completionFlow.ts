// What a tick, a move into a done column or a priority change does before anything is written.
// Plain TypeScript over the board controller's operations, so it runs without a DOM.

export interface FlowTask {
  id: string | null;
  local_id?: string | null;
  body: string;
  completed: boolean;
  column: string | null;
  indent_level: number;
  progress: number | null;
  failed_on: string | null;
  source_path?: string;
  source_writable?: boolean;
}

export interface FlowColumn {
  id: string;
  name: string;
  done: boolean;
  source_path?: string;
}

export interface FlowSource {
  path: string;
  status: string;
  writable: boolean;
  completion_policy?: string | null;
}

export interface FlowSnapshot {
  project_path: string;
  completion_policy: 'normal' | 'strict';
  columns: FlowColumn[];
  tasks: FlowTask[];
  sources?: FlowSource[];
  selected_source?: string | null;
}

export interface EvidenceRange {
  from: string;
  to: string;
}

export type PriorityValue = 1 | 2 | 3 | 4 | null;
export type PriorityScope = 'task' | 'subtree';

/** The board controller's operations that the flow uses. */
export interface FlowBoard {
  setCompleted(id: string, completed: boolean, note?: string, evidence?: EvidenceRange): Promise<boolean>;
  setPartial(id: string, percent: number, note: string): Promise<boolean>;
  setFailed(id: string, note: string): Promise<boolean>;
  setPriority(id: string, priority: PriorityValue, scope?: PriorityScope): Promise<boolean>;
  moveTask(id: string, column: string, extra?: { note?: string; evidence?: EvidenceRange }): Promise<boolean>;
  setLooseSources(paths: string[]): Promise<void>;
  selectSource(path: string | null): Promise<void>;
}

/** Values the flow reads at the moment it acts; the shell backs them with its latest render. */
export interface FlowEnv {
  snapshot(): FlowSnapshot | null;
  looseSources(): string[];
  confirmCompletion(): boolean;
  readOnly(): boolean;
  contextKey(): string;
  track(name: string): void;
}

export interface OutcomeRequest {
  task: FlowTask;
  destinationColumn?: string;
  key: string;
}

export interface PriorityScopeRequest {
  task: FlowTask;
  priority: PriorityValue;
  descendantCount: number;
}

export interface ColumnSetupRequest {
  projectPath: string;
  sourcePath: string;
  contextKey: string;
  restoreFocus: HTMLElement | null;
  startTask?: { localId: string; body: string };
}

export type OutcomeChoice =
  | { outcome: 'done'; note: string; evidence?: EvidenceRange }
  | { outcome: 'partial'; percent: number; note: string }
  | { outcome: 'failed'; note: string };

export interface FlowState {
  outcome: OutcomeRequest | null;
  confirm: FlowTask | null;
  priorityScope: PriorityScopeRequest | null;
  columnSetup: ColumnSetupRequest | null;
}

export function contextKeyOf(board: { project_path: string; selected_source?: string | null } | null): string {
  return JSON.stringify([board?.project_path ?? null, board?.selected_source ?? null]);
}

export function findTask(snapshot: FlowSnapshot, id: string): FlowTask | undefined {
  return snapshot.tasks.find((t) => t.id === id);
}

export function completionPolicyOf(snapshot: FlowSnapshot, task: FlowTask): string {
  const source = snapshot.sources?.find((s) => s.path === task.source_path);
  return source?.completion_policy || snapshot.completion_policy;
}

/** Tasks directly following `task` in its column with a deeper indent. */
export function countDescendants(tasks: readonly FlowTask[], task: FlowTask): number {
  const at = tasks.findIndex((t) => t === task || (task.id !== null && t.id === task.id));
  if (at < 0) return 0;
  const head = tasks[at]!;
  let count = 0;
  for (const next of tasks.slice(at + 1)) {
    if (next.column !== head.column || next.indent_level <= head.indent_level) break;
    count++;
  }
  return count;
}

function writable(task: FlowTask): boolean {
  return task.source_writable !== false;
}

export interface CompletionFlow {
  state(): FlowState;
  subscribe(listener: () => void): () => void;
  handleCheckbox(id: string, completed: boolean): Promise<boolean>;
  handleMove(id: string, column: string): Promise<boolean>;
  handlePriority(task: FlowTask, priority: PriorityValue): Promise<boolean>;
  confirmOutcome(choice: OutcomeChoice): Promise<boolean>;
  cancelOutcome(): void;
  confirmComplete(): Promise<boolean>;
  cancelConfirm(): void;
  confirmPriorityScope(scope: PriorityScope): Promise<boolean>;
  cancelPriorityScope(): void;
  openColumnSetup(task: FlowTask, restoreFocus: HTMLElement | null, start?: boolean): void;
  closeColumnSetup(): void;
  setLooseSource(path: string, enable: boolean): Promise<void>;
  /** Call whenever the context key or the source-busy flag may have changed. */
  noteContext(contextKey: string, sourceBusy: boolean): void;
  dispose(): void;
}

export function createCompletionFlow(board: FlowBoard, env: FlowEnv): CompletionFlow {
  let state: FlowState = { outcome: null, confirm: null, priorityScope: null, columnSetup: null };
  let settleMove: ((moved: boolean) => void) | null = null;
  let lastContext: string | null = null;
  let lastBusy: boolean | null = null;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<FlowState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  // The waiting move holds one promise; settling it clears the slot so it settles once.
  const settleWaiting = (moved: boolean) => {
    const settle = settleMove;
    settleMove = null;
    settle?.(moved);
  };

  const outcomeKey = (task: FlowTask, destination?: string) =>
    `${task.id ?? task.body}:${destination ?? 'checkbox'}`;

  const openOutcome = (task: FlowTask, destinationColumn?: string): OutcomeRequest => {
    settleWaiting(false);
    const request: OutcomeRequest = { task, key: outcomeKey(task, destinationColumn) };
    if (destinationColumn !== undefined) request.destinationColumn = destinationColumn;
    set({ outcome: request });
    return request;
  };

  const clearRequests = () => {
    settleWaiting(false);
    set({ outcome: null, confirm: null, priorityScope: null, columnSetup: null });
  };

  return {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    async handleCheckbox(id, completed) {
      env.track(completed ? 'task_complete' : 'task_reopen');
      if (!completed) return board.setCompleted(id, false);
      const snapshot = env.snapshot();
      const task = snapshot ? findTask(snapshot, id) : undefined;
      if (!snapshot || !task || !writable(task)) return false;
      if (completionPolicyOf(snapshot, task) === 'strict') {
        openOutcome(task);
        return false;
      }
      if (env.confirmCompletion()) {
        set({ confirm: task });
        return false;
      }
      return board.setCompleted(id, true);
    },

    handleMove(id, column) {
      const snapshot = env.snapshot();
      const task = snapshot ? findTask(snapshot, id) : undefined;
      const target = snapshot?.columns.find((c) => c.id === column);
      if (!snapshot || !task || !target || !writable(task)) return Promise.resolve(false);
      if ((task.source_path ?? null) !== (target.source_path ?? null)) return board.moveTask(id, column);
      const needsOutcome =
        completionPolicyOf(snapshot, task) === 'strict' || task.progress !== null || task.failed_on !== null;
      if (target.done && !task.completed && needsOutcome) {
        openOutcome(task, column);
        return new Promise<boolean>((resolve) => {
          settleMove = resolve;
        });
      }
      return board.moveTask(id, column);
    },

    async handlePriority(task, priority) {
      if (!task.id) return false;
      const snapshot = env.snapshot();
      const descendantCount = snapshot ? countDescendants(snapshot.tasks, task) : 0;
      if (descendantCount === 0) return board.setPriority(task.id, priority);
      set({ priorityScope: { task, priority, descendantCount } });
      return false;
    },

    async confirmOutcome(choice) {
      const request = state.outcome;
      if (!request || !request.task.id) return false;
      const id = request.task.id;
      let ok: boolean;
      if (choice.outcome === 'done') {
        const extra: { note?: string; evidence?: EvidenceRange } = { note: choice.note };
        if (choice.evidence) extra.evidence = choice.evidence;
        ok =
          request.destinationColumn !== undefined
            ? await board.moveTask(id, request.destinationColumn, extra)
            : await board.setCompleted(id, true, choice.note, choice.evidence);
      } else if (choice.outcome === 'partial') {
        ok = await board.setPartial(id, choice.percent, choice.note);
      } else {
        ok = await board.setFailed(id, choice.note);
      }
      if (!ok) return false;
      if (state.outcome === request) {
        settleWaiting(choice.outcome === 'done' && request.destinationColumn !== undefined);
        set({ outcome: null });
      }
      return true;
    },

    cancelOutcome() {
      settleWaiting(false);
      set({ outcome: null });
    },

    async confirmComplete() {
      const task = state.confirm;
      if (!task || !task.id) return false;
      const ok = await board.setCompleted(task.id, true);
      if (ok && state.confirm === task) set({ confirm: null });
      return ok;
    },

    cancelConfirm() {
      set({ confirm: null });
    },

    async confirmPriorityScope(scope) {
      const request = state.priorityScope;
      if (!request || !request.task.id) return false;
      const ok = await board.setPriority(request.task.id, request.priority, scope);
      if (ok && state.priorityScope === request) set({ priorityScope: null });
      return ok;
    },

    cancelPriorityScope() {
      set({ priorityScope: null });
    },

    openColumnSetup(task, restoreFocus, start = false) {
      const snapshot = env.snapshot();
      if (!snapshot || state.columnSetup || env.readOnly()) return;
      const found = snapshot.tasks.find(
        (t) => t === task || (t.id !== null && t.id === task.id && t.source_path === task.source_path),
      );
      if (!found || !writable(found) || found.source_path === undefined) return;
      const source = snapshot.sources?.find((s) => s.path === found.source_path);
      if (!source || !source.writable || source.status !== 'managed') return;
      if (snapshot.columns.some((c) => c.source_path === found.source_path)) return;
      if (start && (!found.local_id || found.column !== null || found.completed)) return;
      const request: ColumnSetupRequest = {
        projectPath: snapshot.project_path,
        sourcePath: found.source_path,
        contextKey: env.contextKey(),
        restoreFocus,
      };
      if (start && found.local_id) request.startTask = { localId: found.local_id, body: found.body };
      set({ columnSetup: request });
    },

    closeColumnSetup() {
      set({ columnSetup: null });
    },

    async setLooseSource(path, enable) {
      const next = env.looseSources().filter((p) => p !== path);
      if (enable) next.push(path);
      await board.setLooseSources(next);
      const snapshot = env.snapshot();
      if (enable && snapshot && snapshot.selected_source !== path) await board.selectSource(path);
    },

    noteContext(contextKey, sourceBusy) {
      if (contextKey === lastContext && sourceBusy === lastBusy) return;
      lastContext = contextKey;
      lastBusy = sourceBusy;
      clearRequests();
    },

    dispose() {
      settleWaiting(false);
      listeners.clear();
    },
  };
}

/** Clears a selection or new-task source that is no longer enrolled. */
export function enrolmentFollowUp(input: {
  enrolled: ReadonlySet<string> | null;
  selectedSource: string | null;
  newTaskSource: string | null;
}): { clearSelection: boolean; clearNewTaskSource: boolean } {
  if (!input.enrolled) return { clearSelection: false, clearNewTaskSource: false };
  return {
    clearSelection: input.selectedSource !== null && !input.enrolled.has(input.selectedSource),
    clearNewTaskSource: input.newTaskSource !== null && !input.enrolled.has(input.newTaskSource),
  };
}
