import { desktopBridge, type DesktopBridge, type SnapshotEvent } from '../bridge/desktopBridge';
import {
  bannerForError,
  DesktopBridgeError,
  isMissingCommand,
  isMissingProjectFolder,
  toBridgeError,
  type Banner,
} from '../bridge/errors';
import { checkColumnSetupApply, checkTriageTarget, routeIntent, triageColumnId } from '../bridge/routing';
import type {
  Capture,
  CaptureTriageOutcome,
  ColumnPreview,
  DesktopIntent,
  EvidenceRange,
  Snapshot,
} from '../bridge/types';
import {
  readLooseSources,
  readNewTaskSource,
  readSelectedSource,
  safeLocalStorage,
  writeLooseSources,
  writeNewTaskSource,
  writeSelectedSource,
  type BoardStorage,
} from './boardStorage';
import { createWriteQueue } from './writeQueue';
import { isPending, predictBoard } from './pendingBoard';
import { keepUnchanged } from './keepUnchanged';
import { afterDrag, dragUnderWay, install as watchDrags } from './dragWatch';
import { afterPaint } from './afterPaint';
import { followNewTaskSource, soleManagedSource } from '../shell/newTaskSource';
import { workspaceApi } from '../workspaces/api/workspaceApi';
import { registryErrorText } from '../workspaces/api/types';

export type BoardPhase = 'loading' | 'ready' | 'no-project' | 'load-error';

export interface BoardStatus {
  projectPath: string | null;
  /** 'missing': the open project's folder is gone (moved or deleted outside). */
  syncState: 'idle' | 'watching' | 'error' | 'missing';
  shortcutState: 'unknown' | 'registered' | 'unavailable';
  shortcutMessage?: string;
  startupMs: number | null;
}

export interface PartialTriage {
  taskId: string;
  message: string;
}

/** Why a board write was refused, shown where the person acted (`key`: the write's busy key, `task:<id>`). */
export interface WriteNotice {
  key: string;
  title: string;
  detail: string;
}

export interface BoardState {
  phase: BoardPhase;
  snapshot: Snapshot | null;
  status: BoardStatus;
  banner: Banner | null;
  captures: readonly Capture[];
  capturesLoading: boolean;
  busyKeys: ReadonlySet<string>;
  partialTriages: ReadonlyMap<string, PartialTriage>;
  newTaskSource: string | null;
  looseSources: readonly string[];
  sourceBusy: boolean;
  writeNotice: WriteNotice | null;
}

export interface AdoptRequest {
  path: string;
  baseHash: string;
}

export interface AdoptSourcesResult {
  adopted: string[];
  failed: { path: string; message: string } | null;
}

export type AdoptProgress = (path: string, outcome: 'adopted' | 'failed', message?: string) => void;

/** What the controller needs of desktopBridge; tests pass a scripted fake. */
export type BoardBridge = Pick<
  DesktopBridge,
  | 'isDesktop'
  | 'status'
  | 'snapshot'
  | 'subscribe'
  | 'mutate'
  | 'chooseAndOpenProject'
  | 'chooseAndCreateProject'
  | 'createTaskFileIn'
  | 'openRegisteredProject'
  | 'applyColumns'
  | 'applyAdopt'
  | 'captureList'
  | 'captureAppend'
  | 'captureDelete'
  | 'captureTriage'
>;

export interface ProjectBoardController {
  getState(): BoardState;
  subscribe(listener: () => void): () => void;
  refreshSnapshot(): Promise<void>;
  selectSource(path: string | null): Promise<void>;
  setNewTaskSource(path: string | null): void;
  setLooseSources(paths: string[]): Promise<void>;
  chooseProject(): Promise<void>;
  createProject(): Promise<void>;
  /** Writes the task file into the open project's folder, asked for by the person. */
  createTaskFile(): Promise<void>;
  openRegisteredProject(projectId: string): Promise<void>;
  applySnapshot(snapshot: Snapshot): void;
  clearBanner(): void;
  addTask(body: string, column: string | null): Promise<boolean>;
  setCompleted(id: string, completed: boolean, note?: string, evidence?: EvidenceRange): Promise<boolean>;
  setPartial(id: string, percent: number, note: string): Promise<boolean>;
  setFailed(id: string, note: string): Promise<boolean>;
  setBody(id: string, body: string): Promise<boolean>;
  setPriority(id: string, priority: number | null, scope?: 'task' | 'subtree'): Promise<boolean>;
  moveTask(id: string, column: string, extra?: { note?: string; evidence?: EvidenceRange }): Promise<boolean>;
  applyColumns(preview: ColumnPreview, expectedProjectPath: string): Promise<boolean>;
  adoptSource(path: string, baseHash: string): Promise<boolean>;
  adoptSources(list: AdoptRequest[], progress?: AdoptProgress): Promise<AdoptSourcesResult>;
  appendCapture(text: string): Promise<boolean>;
  deleteCapture(id: string): Promise<boolean>;
  triageCapture(id: string, columnId: string): Promise<CaptureTriageOutcome | null>;
  refreshCaptures(): Promise<void>;
  /** Tear-down: ends the subscription; later events and answers change nothing. */
  dispose(): void;
}

export const SOURCE_SWITCHING = '来源正在切换，请稍后重试。';
export const CONTEXT_CHANGED = '项目或来源已切换，本次操作未执行。';
export const WRITE_PROJECT_MISMATCH = '写入结果的项目不一致，请重新读取。';
export const PARTIAL_TRIAGE_DEFAULT = '任务已创建，Capture 仍保留。';
export const TRIAGE_REFRESH_TITLE = '任务已创建，列表刷新未完成';
/** How long a refused write's notice stays beside its card when nothing else is done. */
export const WRITE_NOTICE_MS = 8_000;
/**
 * Below this many tasks a write drawn ahead of its answer is sent once the
 * frame that shows it is drawn; on bigger boards it is sent at once.
 */
export const DRAW_FIRST_BELOW_TASKS = 5_000;

const isMulti = (snapshot: Snapshot) => Array.isArray(snapshot.sources);

function looseKey(snapshot: Snapshot): string {
  return (snapshot.sources ?? [])
    .filter((s) => s.loose === true)
    .map((s) => s.path)
    .sort()
    .join('\n');
}

/** Same project, revision, selected source and loosely read sources: nothing to redraw. */
function sameView(a: Snapshot, b: Snapshot): boolean {
  return (
    a.project_path === b.project_path &&
    a.revision === b.revision &&
    (a.selected_source ?? null) === (b.selected_source ?? null) &&
    looseKey(a) === looseKey(b)
  );
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Keeps only the fields the caller gave, so the intent's JSON has no empty keys. */
function defined<T extends Record<string, unknown>>(value: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(value)) if (field !== undefined) out[key] = field;
  return out as T;
}

export function createProjectBoardController(
  bridge: BoardBridge = desktopBridge,
  storage: BoardStorage | null = safeLocalStorage(),
  /** Off the desktop: records the opening of a registered project. */
  recordRegisteredOpening: (projectId: string) => Promise<void> = workspaceApi.openProject,
  /** Waits until the board set just now is drawn; a write drawn ahead of its answer is sent after it. */
  drawn: () => Promise<void> = afterPaint,
): ProjectBoardController {
  let state: BoardState = {
    phase: 'loading',
    snapshot: null,
    status: { projectPath: null, syncState: 'idle', shortcutState: 'unknown', startupMs: null },
    banner: null,
    captures: [],
    capturesLoading: true,
    busyKeys: new Set(),
    partialTriages: new Map(),
    newTaskSource: null,
    looseSources: [],
    sourceBusy: false,
    writeNotice: null,
  };
  watchDrags();
  const listeners = new Set<() => void>();
  const busyCounts = new Map<string, number>();
  const queue = createWriteQueue();

  let disposed = false;
  let unsubscribe: (() => void) | null = null;
  let requestedSource: string | null = null;
  let looseList: string[] = [];
  let newTaskSource: string | null = null;
  let loadGeneration = 0;
  let writeGeneration = 0;
  let contextGeneration = 0;
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;

  // ---- state ----

  function set(patch: Partial<BoardState>): void {
    if (disposed) return;
    let changed = false;
    for (const key of Object.keys(patch) as Array<keyof BoardState>) {
      if (!Object.is(state[key], patch[key])) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  }

  function setStatus(patch: Partial<BoardStatus>): void {
    const next: BoardStatus = { ...state.status, ...patch };
    const same = (Object.keys(next) as Array<keyof BoardStatus>).every((k) => Object.is(next[k], state.status[k]));
    if (!same || Object.keys(next).length !== Object.keys(state.status).length) set({ status: next });
  }

  const showError = (error: unknown) => set({ banner: bannerForError(toBridgeError(error)) });
  // Background reads (status, captures) of a command the host has not built yet
  // leave their area empty instead of raising an alarm on every start.
  const showReadError = (error: unknown) => {
    if (!isMissingCommand(error)) showError(error);
  };
  const clearBanner = () => set({ banner: null });

  function busyPatch(key: string, delta: 1 | -1): Partial<BoardState> {
    const count = (busyCounts.get(key) ?? 0) + delta;
    if (count > 0) busyCounts.set(key, count);
    else busyCounts.delete(key);
    return { busyKeys: new Set(busyCounts.keys()) };
  }

  /**
   * `with_`: state shown together with the key, in one change. `work` may
   * take the key's release as a state patch to show with its own last
   * change (a write's answer), so the board is drawn once, not twice.
   */
  async function underKey<T>(
    key: string,
    work: (release: () => Partial<BoardState>) => Promise<T>,
    with_: Partial<BoardState> = {},
  ): Promise<T> {
    set({ ...busyPatch(key, 1), ...with_ });
    let held = true;
    const release = () => {
      if (!held) return {};
      held = false;
      return busyPatch(key, -1);
    };
    try {
      return await work(release);
    } finally {
      if (held) set(release());
    }
  }

  // The open project's folder gone is a state of the project, not an action
  // that failed: the status says so and no banner is raised.
  function folderMissing(error: unknown): boolean {
    if (!isMissingProjectFolder(error, state.snapshot?.project_path ?? null)) return false;
    setStatus({ syncState: 'missing' });
    return true;
  }

  function setLooseList(paths: string[]): void {
    looseList = paths;
    set({ looseSources: paths });
  }

  // ---- snapshots ----

  /** `with_`: state shown in the same change as the snapshot (or alone when the view is unchanged). */
  function acceptSnapshot(snapshot: Snapshot, fromWrite: boolean, with_: Partial<BoardState> = {}): void {
    if (disposed) return;
    if (fromWrite) writeGeneration += 1;
    const shown = state.snapshot;
    // A folder that is back is watched again, whatever the board shows.
    if (state.status.syncState === 'missing') setStatus({ syncState: 'watching' });
    if (shown && sameView(shown, snapshot)) {
      set(with_);
      return;
    }
    if (!shown || shown.project_path !== snapshot.project_path) {
      const stored = readNewTaskSource(storage, snapshot.project_path);
      const usable =
        stored !== null &&
        (snapshot.sources ?? []).some((s) => s.path === stored && s.status === 'managed' && s.writable === true);
      newTaskSource = usable ? stored : null;
      // The source the shell would pick once it sees the board (the selected
      // one, or the only one), chosen with the board: no second drawing of it.
      const follow = followNewTaskSource(snapshot, true, newTaskSource);
      if (follow !== undefined) {
        newTaskSource = follow;
        writeNewTaskSource(storage, snapshot.project_path, follow);
      }
    }
    set({ snapshot: keepUnchanged(shown, snapshot), phase: 'ready', newTaskSource, ...with_ });
    setStatus({ projectPath: snapshot.project_path, syncState: 'watching' });
  }

  async function refreshSnapshot(firstLoad = false): Promise<void> {
    for (;;) {
      if (disposed) return;
      const load = ++loadGeneration;
      const write = writeGeneration;
      const context = contextGeneration;
      const stale = () => load !== loadGeneration || context !== contextGeneration;
      try {
        let snapshot = await bridge.snapshot(requestedSource, looseList, state.snapshot);
        if (stale()) return;
        if (firstLoad && isMulti(snapshot)) {
          setLooseList(readLooseSources(storage, snapshot.project_path));
          const stored = readSelectedSource(storage, snapshot.project_path);
          if (stored !== null && snapshot.sources!.some((s) => s.path === stored)) {
            requestedSource = stored;
            snapshot = await bridge.snapshot(stored, looseList, state.snapshot);
            if (stale()) return;
          } else if (looseList.length > 0) {
            snapshot = await bridge.snapshot(null, looseList, state.snapshot);
            if (stale()) return;
          }
        }
        // A write settled meanwhile: a state from before it is loaded again,
        // but the revision on screen needs no second load.
        if (write !== writeGeneration && !(state.snapshot && sameView(state.snapshot, snapshot))) continue;
        if (isPending(state.snapshot)) {
          // A write drawn ahead of its answer is on screen: this load may not
          // hold it yet, so it is made again once the queued writes settled.
          await queue.enqueue(() => Promise.resolve());
          if (stale()) return;
          continue;
        }
        acceptSnapshot(snapshot, false);
        clearBanner();
        return;
      } catch (failure) {
        if (stale()) return;
        if (write !== writeGeneration) continue;
        const error = toBridgeError(failure);
        if (firstLoad && !state.snapshot) {
          if (error.kind === 'no_project') {
            set({ phase: 'no-project' });
            return;
          }
          set({ phase: 'load-error' });
        }
        if (folderMissing(error)) return;
        set({ banner: bannerForError(error) });
        if (error.kind === 'parse') setStatus({ syncState: 'error' });
        return;
      }
    }
  }

  /**
   * `isView`: the answer was built for the requested source and loose list, as a load would be.
   * `with_`: state to show in the same change as the board shown.
   */
  async function applyWriteResult(
    snapshot: Snapshot,
    context: number,
    isView = false,
    with_: () => Partial<BoardState> = () => ({}),
  ): Promise<void> {
    for (;;) {
      const projectMoved = () => context !== contextGeneration || state.snapshot?.project_path !== snapshot.project_path;
      if (disposed || projectMoved()) return;
      if (!isMulti(snapshot) || isView) {
        acceptSnapshot(snapshot, true, with_());
        return;
      }
      // The write's own answer is built for the written source; show the view the user asked for.
      const load = ++loadGeneration;
      const write = writeGeneration;
      try {
        const fresh = await bridge.snapshot(requestedSource, looseList, state.snapshot);
        if (disposed || projectMoved() || fresh.project_path !== snapshot.project_path) return;
        if (load !== loadGeneration || write !== writeGeneration) continue;
        acceptSnapshot(fresh, true, with_());
        return;
      } catch (failure) {
        if (disposed || projectMoved()) return;
        if (load !== loadGeneration || write !== writeGeneration) continue;
        throw failure;
      }
    }
  }

  // ---- writes ----

  // A refusal's notice leaves on the next write or after a while.
  function showWriteNotice(notice: WriteNotice | null): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = null;
    set({ writeNotice: notice });
    if (notice) noticeTimer = setTimeout(() => showWriteNotice(null), WRITE_NOTICE_MS);
  }

  async function sendIntent(key: string, intent: DesktopIntent): Promise<boolean> {
    const context = contextGeneration;
    if (state.writeNotice) showWriteNotice(null);
    const shown = state.snapshot;
    if (!shown || state.sourceBusy) {
      showError(new DesktopBridgeError(SOURCE_SWITCHING));
      return false;
    }
    let routed: ReturnType<typeof routeIntent>;
    try {
      routed = routeIntent(shown, intent, newTaskSource);
    } catch (failure) {
      showError(failure);
      return false;
    }
    // The change is drawn at once; the answer's board replaces it, a refusal puts back what was shown.
    const predicted = predictBoard(shown, intent);
    // Drawn with the busy mark; a write made during a drag (not by its drop,
    // which ends the drag for the board) is drawn once the drag has ended.
    const waitForDrag = predicted !== null && dragUnderWay();
    const drawnAhead = predicted !== null && !waitForDrag;
    // On a big board the program's work is what the answer waits for, and the
    // frame has time to spare: the write leaves at once, beside the drawing.
    const drawFirst = drawnAhead && shown.tasks.length < DRAW_FIRST_BELOW_TASKS;
    const cancelDraw = waitForDrag
      ? afterDrag(() => {
          if (state.snapshot === shown) set({ snapshot: predicted });
        })
      : () => {};
    try {
      await underKey(
        key,
        (release) =>
          queue.enqueue(async () => {
            if (context !== contextGeneration || disposed) throw new DesktopBridgeError(CONTEXT_CHANGED);
            // The change is drawn first: the program's work on the write would
            // otherwise share the cores with the frame that shows it.
            if (drawFirst && state.snapshot === predicted) {
              await drawn();
              if (context !== contextGeneration || disposed) throw new DesktopBridgeError(CONTEXT_CHANGED);
            }
            writeGeneration += 1;
            const view = { source: requestedSource, loose: [...looseList] };
            // Given the board on screen, the answer builds objects only for the tasks it changed.
            const answer = await bridge.mutate(
              routed.intent,
              routed.source_path,
              isMulti(shown),
              shown.project_path,
              view,
              state.snapshot,
            );
            // The desktop answers the view it was given; one changed meanwhile is loaded afresh.
            const isView = bridge.isDesktop && view.source === requestedSource && sameList(view.loose, looseList);
            // The answer's board and the task's busy mark leave in one drawing.
            await applyWriteResult(answer, context, isView, release);
          }),
        drawnAhead ? { snapshot: predicted } : {},
      );
      cancelDraw();
      if (context !== contextGeneration) return false;
      clearBanner();
      return true;
    } catch (failure) {
      cancelDraw();
      if (predicted && state.snapshot === predicted) set({ snapshot: shown });
      if (context !== contextGeneration || disposed) return false;
      const error = toBridgeError(failure);
      const banner = bannerForError(error);
      set({ banner });
      showWriteNotice({ key, title: banner.title, detail: banner.detail });
      if (error.kind === 'conflict') void refreshSnapshot();
      return false;
    }
  }

  const taskKey = (id: string) => `task:${id}`;

  // ---- projects and sources ----

  async function openWith(open: () => Promise<Snapshot | null>, isChoose: boolean): Promise<void> {
    contextGeneration += 1;
    loadGeneration += 1;
    const context = contextGeneration;
    set({ sourceBusy: true });
    writeGeneration += 1;
    try {
      const snapshot = await underKey('project', open);
      if (!snapshot || context !== contextGeneration) return;
      requestedSource = snapshot.selected_source ?? null;
      acceptSnapshot(snapshot, true);
      clearBanner();
      set({ phase: 'ready' });
      setLooseList(readLooseSources(storage, snapshot.project_path));
      if (looseList.length > 0) await refreshSnapshot();
    } catch (failure) {
      if (context !== contextGeneration) return;
      showError(failure);
      if (isChoose && !state.snapshot) set({ phase: 'load-error' });
    } finally {
      if (context === contextGeneration) set({ sourceBusy: false });
    }
  }

  async function refreshCaptures(): Promise<void> {
    set({ capturesLoading: true });
    try {
      const captures = await bridge.captureList();
      set({ captures });
    } catch (failure) {
      showReadError(failure);
    } finally {
      set({ capturesLoading: false });
    }
  }

  // ---- start-up ----

  bridge
    .subscribe((event: SnapshotEvent) => {
      if (disposed) return;
      if (event.type === 'snapshot') {
        // The event's snapshot is the native side's own view; load the one the user asked for.
        void refreshSnapshot();
      } else if (!folderMissing(event.error)) {
        set({ banner: bannerForError(event.error) });
        setStatus({ syncState: 'error' });
      }
    })
    .then(
      (off) => {
        if (disposed) off();
        else unsubscribe = off;
      },
      (failure: unknown) => showError(failure),
    );

  void (async () => {
    try {
      const status = await bridge.status();
      const shortcut = status.shortcut_status;
      const patch: Partial<BoardStatus> = {
        startupMs: status.startup_ms,
        shortcutState:
          shortcut.status === 'registered' ? 'registered' : shortcut.status === 'error' ? 'unavailable' : 'unknown',
      };
      if (shortcut.status === 'error') patch.shortcutMessage = shortcut.message;
      setStatus(patch);
    } catch (failure) {
      showReadError(failure);
    }
    // After the status: the host answers it before the slower reads.
    void refreshCaptures();
    await refreshSnapshot(true);
  })();

  const controller: ProjectBoardController = {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    refreshSnapshot: () => refreshSnapshot(false),

    async selectSource(path) {
      contextGeneration += 1;
      loadGeneration += 1;
      const context = contextGeneration;
      const previous = requestedSource;
      requestedSource = path;
      set({ sourceBusy: true });
      try {
        const snapshot = await bridge.snapshot(path, looseList);
        if (context !== contextGeneration) return;
        acceptSnapshot(snapshot, true);
        writeSelectedSource(storage, snapshot.project_path, path);
        clearBanner();
      } catch (failure) {
        if (context !== contextGeneration) return;
        requestedSource = previous;
        showError(failure);
      } finally {
        if (context === contextGeneration) set({ sourceBusy: false });
      }
    },

    setNewTaskSource(path) {
      newTaskSource = path;
      set({ newTaskSource: path });
      if (state.snapshot) writeNewTaskSource(storage, state.snapshot.project_path, path);
    },

    async setLooseSources(paths) {
      const shown = state.snapshot;
      if (!shown) return;
      const distinct = [...new Set(paths.filter((p) => typeof p === 'string'))];
      writeLooseSources(storage, shown.project_path, distinct);
      setLooseList(distinct);
      await refreshSnapshot();
    },

    chooseProject: () => openWith(() => bridge.chooseAndOpenProject(), true),
    createProject: () => openWith(() => bridge.chooseAndCreateProject(), false),
    async createTaskFile() {
      const dir = state.snapshot?.project_path;
      if (dir) await openWith(() => bridge.createTaskFileIn(dir), false);
    },

    async openRegisteredProject(projectId) {
      if (bridge.isDesktop) {
        await openWith(() => bridge.openRegisteredProject(projectId), false);
        return;
      }
      // Off the desktop the registry records the opening; the board reloads.
      try {
        await recordRegisteredOpening(projectId);
      } catch (failure) {
        // The registry's refusals are plain records, not Error objects.
        showError(registryErrorText(failure));
        return;
      }
      await refreshSnapshot();
    },

    applySnapshot(snapshot) {
      if (state.snapshot?.project_path !== snapshot.project_path) return;
      applyWriteResult(snapshot, contextGeneration).catch((failure: unknown) => showError(failure));
    },

    clearBanner,

    addTask: (body, column) =>
      sendIntent('task:new', defined({ type: 'add_task', body, column: column ?? undefined }) as DesktopIntent),
    setCompleted: (id, completed, note, evidence) =>
      sendIntent(taskKey(id), defined({ type: 'set_completed', id, completed, note, evidence }) as DesktopIntent),
    setPartial: (id, percent, note) => sendIntent(taskKey(id), { type: 'set_partial', id, percent, note }),
    setFailed: (id, note) => sendIntent(taskKey(id), { type: 'set_failed', id, note }),
    setBody: (id, body) => sendIntent(taskKey(id), { type: 'set_body', id, body }),
    setPriority: (id, priority, scope = 'task') =>
      sendIntent(taskKey(id), { type: 'set_priority', id, priority, scope }),
    moveTask: (id, column, extra = {}) =>
      sendIntent(
        taskKey(id),
        defined({
          type: 'move_task',
          id,
          column,
          target: { type: 'column_start' },
          note: extra.note,
          evidence: extra.evidence,
        }) as DesktopIntent,
      ),

    async applyColumns(preview, expectedProjectPath) {
      const context = contextGeneration;
      checkColumnSetupApply(state.snapshot, preview, expectedProjectPath, !state.sourceBusy);
      const stillHere = () => context === contextGeneration && state.snapshot?.project_path === expectedProjectPath;
      try {
        await underKey(`columns:${preview.source_path}`, () =>
          queue.enqueue(async () => {
            try {
              checkColumnSetupApply(
                state.snapshot,
                preview,
                expectedProjectPath,
                context === contextGeneration && !state.sourceBusy,
              );
              writeGeneration += 1;
              const answer = await bridge.applyColumns(preview, expectedProjectPath);
              if (answer.project_path !== expectedProjectPath) throw new DesktopBridgeError(WRITE_PROJECT_MISMATCH);
              await applyWriteResult(answer, context);
            } finally {
              writeGeneration += 1;
            }
          }),
        );
        if (!stillHere()) return false;
        clearBanner();
        return true;
      } catch (failure) {
        if (!stillHere() || disposed) return false;
        void refreshSnapshot();
        throw toBridgeError(failure);
      }
    },

    async adoptSource(path, baseHash) {
      const context = contextGeneration;
      const shown = state.snapshot;
      const source = shown?.sources?.find((s) => s.path === path);
      if (!shown || !source || source.status !== 'unmanaged' || requestedSource !== path || state.sourceBusy) {
        return false;
      }
      try {
        const answer = await underKey(`adopt:${path}`, () =>
          bridge.applyAdopt(path, baseHash, shown.project_path, source.loose === true),
        );
        if (source.loose === true || looseList.includes(path)) {
          const rest = looseList.filter((p) => p !== path);
          writeLooseSources(storage, shown.project_path, rest);
          setLooseList(rest);
        }
        await applyWriteResult(answer, context);
        if (context !== contextGeneration) return false;
        clearBanner();
        return true;
      } catch (failure) {
        if (context !== contextGeneration || disposed) return false;
        showError(failure);
        throw toBridgeError(failure);
      }
    },

    async adoptSources(list, progress) {
      const context = contextGeneration;
      const project = state.snapshot?.project_path ?? null;
      const adopted: string[] = [];
      let failed: AdoptSourcesResult['failed'] = null;
      let last: Snapshot | null = null;
      for (const { path, baseHash } of list) {
        if (context !== contextGeneration || disposed) break;
        try {
          last = await underKey(`adopt:${path}`, () =>
            bridge.applyAdopt(path, baseHash, project, looseList.includes(path)),
          );
        } catch (failure) {
          const message = toBridgeError(failure).message;
          failed = { path, message };
          progress?.(path, 'failed', message);
          break;
        }
        if (looseList.includes(path) && project !== null) {
          const rest = looseList.filter((p) => p !== path);
          writeLooseSources(storage, project, rest);
          setLooseList(rest);
        }
        adopted.push(path);
        progress?.(path, 'adopted');
      }
      if (last && adopted.length > 0 && context === contextGeneration) {
        try {
          await applyWriteResult(last, context);
          if (context === contextGeneration) clearBanner();
        } catch (failure) {
          if (context === contextGeneration) showError(failure);
        }
      }
      return { adopted, failed };
    },

    async appendCapture(text) {
      try {
        const result = await underKey('capture:new', () => bridge.captureAppend(text));
        set({ captures: result.captures });
        clearBanner();
        return true;
      } catch (failure) {
        showError(failure);
        return false;
      }
    },

    async deleteCapture(id) {
      try {
        const captures = await underKey(`capture:${id}`, () => bridge.captureDelete(id));
        const partial = new Map(state.partialTriages);
        partial.delete(id);
        set({ captures, partialTriages: partial.size === state.partialTriages.size ? state.partialTriages : partial });
        clearBanner();
        return true;
      } catch (failure) {
        showError(failure);
        return false;
      }
    },

    async triageCapture(id, columnId) {
      const context = contextGeneration;
      const shown = state.snapshot;
      // With all sources shown and one of them managed, that one is where notes go.
      const target = requestedSource ?? (shown?.selected_source ? null : soleManagedSource(shown));
      let column;
      try {
        column = checkTriageTarget(shown, target, columnId, state.sourceBusy);
      } catch (failure) {
        showError(failure);
        return null;
      }
      try {
        const outcome = await underKey(`capture:${id}`, () =>
          bridge.captureTriage(id, triageColumnId(column), target, shown!.project_path),
        );
        if (context !== contextGeneration) return null;
        if (outcome.snapshot) await applyWriteResult(outcome.snapshot, context);
        if (context !== contextGeneration || disposed) return null;

        let captures = state.captures;
        if (outcome.captures) captures = outcome.captures;
        else if (outcome.status === 'completed') captures = captures.filter((c) => c.id !== id);
        const partial = new Map(state.partialTriages);
        if (outcome.status === 'task_created_capture_retained') {
          partial.set(id, { taskId: outcome.task_id, message: outcome.message ?? PARTIAL_TRIAGE_DEFAULT });
        } else {
          partial.delete(id);
        }
        const errors = [outcome.snapshot_error, outcome.captures_error].filter((e): e is string => Boolean(e));
        set({
          captures,
          partialTriages: partial,
          banner: errors.length > 0 ? { tone: 'warning', title: TRIAGE_REFRESH_TITLE, detail: errors.join('；') } : null,
        });
        return outcome;
      } catch (failure) {
        if (disposed) return null;
        showError(failure);
        return null;
      }
    },

    refreshCaptures,

    dispose() {
      if (disposed) return;
      contextGeneration += 1;
      loadGeneration += 1;
      disposed = true;
      if (noticeTimer !== null) clearTimeout(noticeTimer);
      listeners.clear();
      unsubscribe?.();
      unsubscribe = null;
    },
  };

  return controller;
}
