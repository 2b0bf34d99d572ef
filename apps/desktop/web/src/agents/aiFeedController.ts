import { useMemo, useSyncExternalStore } from 'react';
import { toBridgeError } from '../bridge/errors';
import { currentAppSettings } from '../app/settings';
import { desktopBridge } from '../bridge/desktopBridge';
import { usingProjectServer } from '../bridge/transport';
import type { AiFeedList, AiRecord, AiState, AiToTaskOutcome, Snapshot } from '../bridge/types';

// The agent feed: records that agent hosts report, mirrored for this window.

export const AI_POLL_MS = 5000;

export type AiScope = 'project' | 'all';

/** States in the order of the filter pills. */
export const AI_PILL_ORDER: readonly AiState[] = ['running', 'waiting', 'unread', 'failed', 'seen', 'handled'];
/** States in the order of the sections. */
export const AI_SECTION_ORDER: readonly AiState[] = ['waiting', 'failed', 'unread', 'running', 'seen', 'handled'];

export const AI_STATE_LABELS: Record<AiState, string> = {
  running: '运行中',
  waiting: '等你回复',
  unread: '完成未读',
  failed: '失败',
  seen: '已读',
  handled: '已处理',
};

export const AI_OUTCOME_LABELS: Record<string, string> = {
  completed: '完成',
  error: '出错',
  aborted: '中止',
  blocked: '受阻',
  'max-tokens': '超出上下文',
  interrupted: '被打断',
};

export const TO_TASK_REFRESH_FAILED = (detail: string) => `任务已创建，但列表刷新未完成：${detail}`;

export type AiFeedBridge = Pick<
  typeof desktopBridge,
  'aiList' | 'aiAck' | 'aiRemove' | 'aiToTask' | 'openSession' | 'subscribeAi'
>;

export interface NewTaskTarget {
  column: string | null;
  sourcePath: string | null;
}

export interface AiFeedState {
  records: readonly AiRecord[];
  connected: boolean;
  loading: boolean;
  error: string | null;
  busy: ReadonlySet<string>;
  visible: ReadonlySet<AiState>;
  scopeChoice: AiScope;
  projectPath: string | null;
}

export interface AiSection {
  state: AiState;
  records: AiRecord[];
}

/** What the screen and the shell read: the state with everything derived from it. */
export interface AiFeedView {
  records: AiRecord[];
  totalVisible: number;
  connected: boolean;
  loading: boolean;
  error: string | null;
  busy: ReadonlySet<string>;
  scope: AiScope;
  canScope: boolean;
  visible: ReadonlySet<AiState>;
  attention: number;
  sections: AiSection[];
  pillCounts: Record<AiState, number>;
}

export interface AiFeedOptions {
  projectPath: string | null;
  onSnapshot: (snapshot: Snapshot) => void;
  bridge?: AiFeedBridge;
  /** Whether the page talks to the project server, which raises no change events. */
  polling?: () => boolean;
  openSessionMode?: () => string;
}

export interface AiFeedController {
  getState(): AiFeedState;
  subscribe(listener: () => void): () => void;
  /** First load, change events and polling; once. */
  start(): void;
  /** Ends the subscription and polling; loads still in flight are dropped. */
  dispose(): void;
  setProjectPath(path: string | null): void;
  refresh(): Promise<void>;
  clearError(): void;
  setScope(scope: AiScope): void;
  toggleVisible(state: AiState): void;
  ack(record: AiRecord): Promise<boolean>;
  remove(record: AiRecord): Promise<boolean>;
  toTask(record: AiRecord, target: NewTaskTarget | null): Promise<AiToTaskOutcome | null>;
  open(record: AiRecord): Promise<boolean>;
}

export function aiRecordKey(record: Pick<AiRecord, 'source' | 'session_id'>): string {
  return `${record.source}/${record.session_id}`;
}

export function effectiveState(record: AiRecord): AiState {
  const attention = record.state === 'waiting' || record.state === 'failed' || record.state === 'unread';
  return attention && record.acked_at != null ? 'seen' : record.state;
}

export function needsAttention(record: AiRecord): boolean {
  const state = effectiveState(record);
  return state === 'waiting' || state === 'failed' || state === 'unread';
}

function trimSlashes(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

/** The folder of the open project, or null without one. */
export function projectFolder(projectPath: string | null | undefined): string | null {
  if (projectPath == null) return null;
  const path = projectPath.replace(/\\/g, '/');
  if (/\/mirl\.md$/i.test(path)) return path.slice(0, -'/MIRL.md'.length);
  return trimSlashes(path);
}

export function workspaceInFolder(workspace: string, folder: string): boolean {
  const root = trimSlashes(folder);
  if (root === '') return false;
  const place = trimSlashes(workspace);
  return place === root || place.startsWith(`${root}/`);
}

/** Where a new task from a record goes, from the shown board and its chosen source. */
export function newTaskTarget(snapshot: Snapshot | null, chosenSource: string | null): NewTaskTarget | null {
  if (!snapshot) return null;
  if (!snapshot.sources) {
    const column = snapshot.columns.find((c) => !c.done) ?? snapshot.columns[0];
    return { column: column?.id ?? null, sourcePath: null };
  }
  const usable = (path: string | null | undefined) =>
    path != null && snapshot.sources!.some((s) => s.path === path && s.status === 'managed' && s.writable);
  const source = [chosenSource, snapshot.selected_source].find(usable) ??
    snapshot.sources.find((s) => s.status === 'managed' && s.writable)?.path;
  if (source == null) return null;
  const columns = snapshot.columns.filter((c) => c.source_path === source);
  const column = columns.find((c) => !c.done) ?? columns[0];
  if (!column) return null;
  return { column: column.local_id ?? column.id, sourcePath: source };
}

function emptyCounts(): Record<AiState, number> {
  return { running: 0, waiting: 0, unread: 0, failed: 0, seen: 0, handled: 0 };
}

export function feedView(state: AiFeedState): AiFeedView {
  const folder = projectFolder(state.projectPath);
  const canScope = folder !== null;
  const scope: AiScope = canScope ? state.scopeChoice : 'all';
  const shown = state.records.filter((r) => !r.hidden);
  const records = scope === 'project' ? shown.filter((r) => workspaceInFolder(r.workspace, folder ?? '')) : shown;
  const pillCounts = emptyCounts();
  const groups = new Map<AiState, AiRecord[]>();
  for (const record of records) {
    const effective = effectiveState(record);
    pillCounts[effective] += 1;
    if (!state.visible.has(effective)) continue;
    const group = groups.get(effective) ?? [];
    group.push(record);
    groups.set(effective, group);
  }
  const sections: AiSection[] = [];
  for (const s of AI_SECTION_ORDER) {
    const group = groups.get(s);
    // Array sort is stable, so equal times keep the received order.
    if (group) sections.push({ state: s, records: group.sort((a, b) => b.event_at - a.event_at) });
  }
  return {
    records,
    totalVisible: shown.length,
    connected: state.connected,
    loading: state.loading,
    error: state.error,
    busy: state.busy,
    scope,
    canScope,
    visible: state.visible,
    attention: records.filter(needsAttention).length,
    sections,
    pillCounts,
  };
}

export function createAiFeedController(options: AiFeedOptions): AiFeedController {
  const bridge = options.bridge ?? desktopBridge;
  const polling = options.polling ?? usingProjectServer;
  const sessionMode = options.openSessionMode ?? (() => currentAppSettings().openSession ?? 'reuse');
  let state: AiFeedState = {
    records: [],
    connected: false,
    loading: true,
    error: null,
    busy: new Set(),
    visible: new Set(AI_PILL_ORDER.filter((s) => s !== 'handled')),
    scopeChoice: 'project',
    projectPath: options.projectPath,
  };
  // A failed load's message goes with the next good load; an action's stays until closed.
  let errorFromLoad = false;
  let generation = 0;
  let started = false;
  let ended = false;
  let unsubscribe: (() => void) | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<AiFeedState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  const setBusy = (key: string, on: boolean) => {
    const busy = new Set(state.busy);
    if (on) busy.add(key);
    else busy.delete(key);
    set({ busy });
  };

  const setActionError = (error: string | null) => {
    errorFromLoad = false;
    set({ error });
  };

  const placeRecord = (record: AiRecord) => {
    const key = aiRecordKey(record);
    const index = state.records.findIndex((r) => aiRecordKey(r) === key);
    const records = [...state.records];
    if (index >= 0) records[index] = record;
    else records.push(record);
    set({ records });
  };

  async function refresh(): Promise<void> {
    generation += 1;
    const mine = generation;
    let list: AiFeedList;
    try {
      list = await bridge.aiList(null);
    } catch (failure) {
      if (mine !== generation) return;
      errorFromLoad = true;
      set({ error: toBridgeError(failure).message, loading: false });
      return;
    }
    if (mine !== generation) return;
    const error = errorFromLoad ? null : state.error;
    errorFromLoad = false;
    set({ records: list.records, connected: list.connected, error, loading: false });
  }

  async function run<T>(key: string, step: () => Promise<T>): Promise<T | null> {
    setBusy(key, true);
    try {
      const result = await step();
      setActionError(null);
      return result;
    } catch (failure) {
      setActionError(toBridgeError(failure).message);
      return null;
    } finally {
      setBusy(key, false);
    }
  }

  async function settle<T>(result: T | null): Promise<T | null> {
    if (!ended) await refresh();
    return result;
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (started || ended) return;
      started = true;
      void refresh();
      bridge
        .subscribeAi(() => void refresh())
        .then(
          (off) => {
            if (ended) off();
            else unsubscribe = off;
          },
          () => {
            // Without change events the refresh after each action still holds.
          },
        );
      if (polling()) {
        timer = setInterval(() => {
          if (typeof document !== 'undefined' && document.hidden) return;
          void refresh();
        }, AI_POLL_MS);
      }
    },
    dispose() {
      if (ended) return;
      ended = true;
      generation += 1;
      if (timer !== null) clearInterval(timer);
      timer = null;
      unsubscribe?.();
      unsubscribe = null;
    },
    setProjectPath(path) {
      if (path !== state.projectPath) set({ projectPath: path });
    },
    refresh,
    clearError() {
      setActionError(null);
    },
    setScope(scope) {
      set({ scopeChoice: scope });
    },
    toggleVisible(s) {
      const visible = new Set(state.visible);
      if (visible.has(s)) visible.delete(s);
      else visible.add(s);
      set({ visible });
    },
    async ack(record) {
      const result = await run(aiRecordKey(record), () =>
        bridge.aiAck(record.source, record.session_id, record.params_digest ?? null),
      );
      if (result) placeRecord(result);
      return (await settle(result)) !== null;
    },
    async remove(record) {
      const result = await run(aiRecordKey(record), () => bridge.aiRemove(record.source, record.session_id));
      if (result) placeRecord(result);
      return (await settle(result)) !== null;
    },
    async toTask(record, target) {
      const result = await run(aiRecordKey(record), () =>
        bridge.aiToTask(
          record.source,
          record.session_id,
          target?.column ?? null,
          target?.sourcePath ?? null,
          state.projectPath,
        ),
      );
      if (result) {
        placeRecord(result.record);
        if (result.snapshot) options.onSnapshot(result.snapshot);
        else if (result.snapshot_error !== undefined) setActionError(TO_TASK_REFRESH_FAILED(result.snapshot_error));
      }
      return settle(result);
    },
    async open(record) {
      const url = record.open_url;
      if (!url) return false;
      const mode = sessionMode();
      const result = await run(`open:${aiRecordKey(record)}`, async () => {
        await bridge.openSession(url, mode);
        return true;
      });
      return result !== null;
    },
  };
}

export type AiFeed = AiFeedView &
  Pick<AiFeedController, 'refresh' | 'clearError' | 'setScope' | 'toggleVisible' | 'ack' | 'remove' | 'toTask' | 'open'>;

/** The controller's state with everything the screen derives from it, and its actions. */
export function useAiFeed(controller: AiFeedController): AiFeed {
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  return useMemo(
    () => ({
      ...feedView(state),
      refresh: controller.refresh,
      clearError: controller.clearError,
      setScope: controller.setScope,
      toggleVisible: controller.toggleVisible,
      ack: controller.ack,
      remove: controller.remove,
      toTask: controller.toTask,
      open: controller.open,
    }),
    [state, controller],
  );
}
