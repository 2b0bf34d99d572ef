import { DesktopBridgeError } from './errors';
import type {
  AiToTaskOutcome,
  CaptureAppendResult,
  CaptureTriageOutcome,
  AiFeedList,
  AiOutcome,
  AiRecord,
  AiState,
  BoardColumn,
  BoardTask,
  Capture,
  CommandValueRead,
  DesktopStatus,
  EvidenceAvailability,
  Snapshot,
  TaskSource,
  TodayLists,
} from './types';

export const SNAPSHOT_INCOMPLETE = '桌面后端返回的 Snapshot 不完整';
export const NO_EVIDENCE_REASON = '当前任务没有可用的 Git 物证区间。';
export const AI_RECORD_INCOMPLETE = 'AI 会话记录不完整';

type Raw = Record<string, unknown>;

/** A missing value reads as an empty object; anything that is not an object does too. */
function asRecord(value: unknown): Raw {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Raw) : {};
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const textOrNull = (value: unknown): string | null => (isText(value) ? value : null);
const nonEmptyOrNull = (value: unknown): string | null => (isText(value) && value !== '' ? value : null);
const textOf = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

/** The interface id of a task or column: compact JSON of [source, local id], or the local id alone. */
export function sourceScopedId(sourcePath: string | null | undefined, localId: string): string {
  return isText(sourcePath) ? JSON.stringify([sourcePath, localId]) : localId;
}

function evidenceAvailability(value: unknown): EvidenceAvailability {
  const raw = asRecord(value);
  if (raw.status === 'available' && isText(raw.from) && isText(raw.to)) {
    return { status: 'available', from: raw.from, to: raw.to };
  }
  if (raw.status === 'unavailable' && isText(raw.reason)) return { status: 'unavailable', reason: raw.reason };
  return { status: 'unavailable', reason: NO_EVIDENCE_REASON };
}

export function normalizeTask(value: unknown): BoardTask {
  const raw = asRecord(value);
  const priority = raw.priority;
  const progress = raw.progress;
  return {
    id: textOrNull(raw.id),
    body: isText(raw.body) ? raw.body : '',
    completed: Boolean(raw.completed),
    column: textOrNull(raw.column),
    indent_level: isNumber(raw.indent_level) ? raw.indent_level : 0,
    parent_id: textOrNull(raw.parent_id),
    due: textOrNull(raw.due),
    priority: priority === 1 || priority === 2 || priority === 3 || priority === 4 ? priority : null,
    tags: Array.isArray(raw.tags) ? raw.tags.filter(isText) : [],
    progress: isNumber(progress) && progress >= 1 && progress <= 99 ? progress : null,
    failed_on: textOrNull(raw.failed_on),
    note: nonEmptyOrNull(raw.note),
    evidence: nonEmptyOrNull(raw.evidence),
    evidence_availability: evidenceAvailability(raw.evidence_availability),
  };
}

function writableSourcePaths(sources: TaskSource[] | undefined): Set<string> {
  const paths = new Set<string>();
  for (const source of sources ?? []) {
    const s = asRecord(source);
    if (s.status === 'managed' && s.writable === true && isText(s.path)) paths.add(s.path);
  }
  return paths;
}

function snapshotTask(value: unknown, hasSources: boolean, writable: Set<string>): BoardTask {
  const raw = asRecord(value);
  const task = normalizeTask(raw);
  if (!isText(raw.source_path)) {
    if (hasSources) task.source_writable = false;
    return task;
  }
  const source = raw.source_path;
  const localId = isText(raw.local_id) ? raw.local_id : task.id;
  task.source_path = source;
  task.local_id = localId;
  task.id = localId === null ? null : sourceScopedId(source, localId);
  task.column = task.column === null ? null : sourceScopedId(source, task.column);
  task.parent_id = task.parent_id === null ? null : sourceScopedId(source, task.parent_id);
  task.source_writable = raw.source_writable !== false && writable.has(source);
  return task;
}

/**
 * A snapshot's tasks by the ids `snapshotTask` gives them, first task of an id
 * kept: tasks of a source by source and local id, so that a raw task is found
 * without building its interface id. Made once per task list and kept with it,
 * so the next answer finds the shown tasks without indexing them again.
 */
interface TaskIndex {
  plain: Map<string, BoardTask>;
  sourced: Map<string, Map<string, BoardTask>>;
  /** No task's key repeats an earlier one's: each task is the only one of its id that could read as a task of the answer. */
  unique: boolean;
}
const taskIndexes = new WeakMap<readonly BoardTask[], TaskIndex>();

function indexTasks(tasks: readonly BoardTask[]): TaskIndex {
  let index = taskIndexes.get(tasks);
  if (index) return index;
  index = { plain: new Map(), sourced: new Map(), unique: true };
  // By index: run once a snapshot, this loop is seldom optimised, and an unoptimised for-of makes an object per step.
  for (let i = 0; i < tasks.length; i++) {
    const task = tasks[i]!;
    if (task.id === null) continue;
    if (isText(task.source_path) && isText(task.local_id)) {
      let bySource = index.sourced.get(task.source_path);
      if (!bySource) index.sourced.set(task.source_path, (bySource = new Map()));
      if (!bySource.has(task.local_id)) bySource.set(task.local_id, task);
      else index.unique = false;
    } else if (!index.plain.has(task.id)) index.plain.set(task.id, task);
    else index.unique = false;
  }
  taskIndexes.set(tasks, index);
  return index;
}

// The board each normalised snapshot was read against, where its ids were unique.
const readAgainst = new WeakMap<Snapshot, Snapshot>();

/**
 * Whether `next` was read against `shown`, a board of unique ids: then every
 * task of `next` that reads as a shown one of its id already is that object.
 */
export function readAgainstBoard(next: Snapshot, shown: Snapshot): boolean {
  return readAgainst.get(next) === shown;
}

/** The indexed task `snapshotTask(raw, …)` would give the same id, if any. */
function indexedTask(index: TaskIndex, raw: Raw): BoardTask | undefined {
  const id = textOrNull(raw.id);
  if (!isText(raw.source_path)) return id === null ? undefined : index.plain.get(id);
  const localId = isText(raw.local_id) ? raw.local_id : id;
  return localId === null ? undefined : index.sourced.get(raw.source_path)?.get(localId);
}

// What JSON.stringify would escape in a string, or a surrogate: such ids are compared by building them.
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/;

/** Whether `shown` is `sourceScopedId(source, local)`, compared without building that string. */
function isScopedId(shown: string | null, source: string, local: string): boolean {
  if (shown === null) return false;
  if (NEEDS_ESCAPE.test(source) || NEEDS_ESCAPE.test(local)) return shown === sourceScopedId(source, local);
  const at = 5 + source.length;
  return (
    shown.length === at + local.length + 2 &&
    shown.startsWith('["', 0) &&
    shown.startsWith(source, 2) &&
    shown.startsWith('","', 2 + source.length) &&
    shown.startsWith(local, at) &&
    shown.endsWith('"]')
  );
}

/** Whether the shown column or parent id reads as the raw one scoped to `source`. */
function readsScoped(shown: string | null, source: string | null, value: unknown): boolean {
  const local = textOrNull(value);
  if (local === null || source === null) return shown === local;
  return isScopedId(shown, source, local);
}

const priorityOf = (value: unknown) => (value === 1 || value === 2 || value === 3 || value === 4 ? value : null);

/**
 * Whether `snapshotTask(raw, …)` would read field for field as `task`: a
 * shown task that does is kept as it is, so an answer that changes a few
 * tasks makes objects for those few only.
 */
function readsAs(task: BoardTask, raw: Raw, hasSources: boolean, writable: Set<string>): boolean {
  const source = isText(raw.source_path) ? raw.source_path : null;
  const progress = raw.progress;
  if (
    task.body !== (isText(raw.body) ? raw.body : '') ||
    task.completed !== Boolean(raw.completed) ||
    !readsScoped(task.column, source, raw.column) ||
    task.indent_level !== (isNumber(raw.indent_level) ? raw.indent_level : 0) ||
    !readsScoped(task.parent_id, source, raw.parent_id) ||
    task.due !== textOrNull(raw.due) ||
    task.priority !== priorityOf(raw.priority) ||
    task.progress !== (isNumber(progress) && progress >= 1 && progress <= 99 ? progress : null) ||
    task.failed_on !== textOrNull(raw.failed_on) ||
    task.note !== nonEmptyOrNull(raw.note) ||
    task.evidence !== nonEmptyOrNull(raw.evidence)
  ) {
    return false;
  }
  let n = 0;
  if (Array.isArray(raw.tags)) {
    for (const tag of raw.tags) if (isText(tag) && task.tags[n++] !== tag) return false;
  }
  if (n !== task.tags.length) return false;
  const a = task.evidence_availability;
  const e = asRecord(raw.evidence_availability);
  if (e.status === 'available' && isText(e.from) && isText(e.to)) {
    if (a.status !== 'available' || a.from !== e.from || a.to !== e.to) return false;
  } else if (a.status !== 'unavailable' || a.reason !== (e.status === 'unavailable' && isText(e.reason) ? e.reason : NO_EVIDENCE_REASON)) {
    return false;
  }
  let keys = 0;
  // Counted without listing them: this runs for every task of every answer.
  for (const key in task) if (Object.prototype.hasOwnProperty.call(task, key)) keys++;
  if (source === null) {
    if (task.source_path !== undefined || task.local_id !== undefined) return false;
    return hasSources ? task.source_writable === false && keys === 15 : task.source_writable === undefined && keys === 14;
  }
  const localId = isText(raw.local_id) ? raw.local_id : textOrNull(raw.id);
  return (
    keys === 17 &&
    task.source_path === source &&
    task.local_id === localId &&
    (localId === null ? task.id === null : isScopedId(task.id, source, localId)) &&
    task.source_writable === (raw.source_writable !== false && writable.has(source))
  );
}

function normalizeColumn(value: unknown): BoardColumn {
  const raw = asRecord(value);
  const localId = textOf(raw.id);
  const column: BoardColumn = { id: localId, name: '', done: Boolean(raw.done) };
  if ('source_path' in raw) {
    column.id = sourceScopedId(textOrNull(raw.source_path), localId);
    column.source_path = raw.source_path as string;
    column.local_id = localId;
  }
  column.name = raw.name !== undefined && raw.name !== null ? String(raw.name) : raw.id !== undefined && raw.id !== null ? localId : '';
  return column;
}

/**
 * `like`: the board on screen. Its tasks that the answer holds unchanged (same
 * id, every field reading the same) are taken over as they are instead of
 * being built again.
 */
export function normalizeSnapshot(value: unknown, like: Snapshot | null = null): Snapshot {
  const raw = asRecord(value);
  if (!isText(raw.project_path) || !isText(raw.revision)) throw new DesktopBridgeError(SNAPSHOT_INCOMPLETE);
  const hasSources = Array.isArray(raw.sources);
  const sources = hasSources ? (raw.sources as TaskSource[]) : undefined;
  const writable = writableSourcePaths(sources);

  const shown = like && like.project_path === raw.project_path && like.tasks.length > 0 ? indexTasks(like.tasks) : null;
  const taskOf = (value: unknown): BoardTask => {
    if (shown) {
      const r = asRecord(value);
      const before = indexedTask(shown, r);
      if (before && readsAs(before, r, hasSources, writable)) return before;
    }
    return snapshotTask(value, hasSources, writable);
  };
  const tasks = Array.isArray(raw.tasks) ? raw.tasks.map(taskOf) : [];
  const byId = indexTasks(tasks);

  const rawToday = asRecord(raw.today);
  // The today lists repeat tasks of the board: an entry whose id is one is that task.
  const todayList = (key: keyof TodayLists): BoardTask[] => {
    const list = rawToday[key];
    if (!Array.isArray(list)) return [];
    return list.map((entry) => indexedTask(byId, asRecord(entry)) ?? snapshotTask(entry, hasSources, writable));
  };

  const snapshot: Snapshot = {
    project_path: raw.project_path,
    revision: raw.revision,
    completion_policy: raw.completion_policy === 'strict' ? 'strict' : 'normal',
    columns: Array.isArray(raw.columns) ? raw.columns.map(normalizeColumn) : [],
    tasks,
    today: { overdue: todayList('overdue'), today: todayList('today'), upcoming: todayList('upcoming'), next: todayList('next') },
  };
  if (like && shown?.unique) readAgainst.set(snapshot, like);
  if (hasSources) {
    snapshot.sources = sources!;
    snapshot.selected_source = raw.selected_source === undefined ? null : (raw.selected_source as string | null);
    snapshot.warnings = raw.warnings === undefined || raw.warnings === null ? [] : (raw.warnings as string[]);
  }
  return snapshot;
}

export function normalizeCapture(value: unknown): Capture {
  const raw = asRecord(value);
  return { id: textOf(raw.id), created_at: textOf(raw.created_at), text: textOf(raw.text) };
}

const AI_STATES: readonly AiState[] = ['running', 'waiting', 'unread', 'seen', 'failed', 'handled'];
const AI_OUTCOMES: readonly AiOutcome[] = ['completed', 'error', 'aborted', 'blocked', 'max-tokens', 'interrupted'];

export function normalizeAiRecord(value: unknown): AiRecord {
  const raw = asRecord(value);
  if (!isText(raw.source) || !isText(raw.session_id) || !AI_STATES.includes(raw.state as AiState)) {
    throw new DesktopBridgeError(AI_RECORD_INCOMPLETE);
  }
  const changedFiles = Array.isArray(raw.changed_files) ? raw.changed_files.filter(isText) : [];
  const record: AiRecord = {} as AiRecord;
  if (isText(raw.ai_feed_source_revision)) record.ai_feed_source_revision = raw.ai_feed_source_revision;
  Object.assign(record, {
    source: raw.source,
    session_id: raw.session_id,
    workspace: isText(raw.workspace) ? raw.workspace : '',
    state: raw.state as AiState,
    outcome: AI_OUTCOMES.includes(raw.outcome as AiOutcome) ? (raw.outcome as AiOutcome) : null,
    title: nonEmptyOrNull(raw.title),
    question: nonEmptyOrNull(raw.question),
    reply: nonEmptyOrNull(raw.reply),
    reply_truncated: raw.reply_truncated === true,
    changed_files: changedFiles,
    changed_file_count: isNumber(raw.changed_file_count)
      ? Math.max(raw.changed_file_count, changedFiles.length)
      : changedFiles.length,
    open_url: nonEmptyOrNull(raw.open_url),
    event_at: isNumber(raw.event_at) ? raw.event_at : 0,
    received_at: isNumber(raw.received_at) ? raw.received_at : 0,
    acked_at: isNumber(raw.acked_at) ? raw.acked_at : null,
    hidden: raw.hidden === true,
    task_id: nonEmptyOrNull(raw.task_id),
    action: nonEmptyOrNull(raw.action),
    params: nonEmptyOrNull(raw.params),
    params_digest: nonEmptyOrNull(raw.params_digest),
  });
  return record;
}

export function normalizeAiList(value: unknown): AiFeedList {
  const raw = asRecord(value);
  if (!Array.isArray(raw.records)) throw new DesktopBridgeError('ai_list 没有返回记录列表');
  return { records: raw.records.map(normalizeAiRecord), connected: raw.connected === true };
}

export function normalizeDesktopStatus(value: unknown): DesktopStatus {
  const raw = asRecord(value);
  if (!('startup_ms' in raw) || !(raw.startup_ms === null || isNumber(raw.startup_ms))) {
    throw new DesktopBridgeError('desktop_status.startup_ms 格式无效');
  }
  const shortcut = asRecord(raw.shortcut_status);
  let shortcut_status: DesktopStatus['shortcut_status'];
  if (shortcut.status === 'registered' || shortcut.status === 'pending') shortcut_status = { status: shortcut.status };
  else if (shortcut.status === 'error' && isText(shortcut.message)) {
    shortcut_status = { status: 'error', message: shortcut.message };
  } else throw new DesktopBridgeError('desktop_status.shortcut_status 格式无效');
  return { startup_ms: raw.startup_ms as number | null, shortcut_status };
}

export function readCommandValue<T>(value: unknown, reader: (value: unknown) => T): CommandValueRead<T> {
  const raw = asRecord(value);
  if (raw.status === 'available' && 'value' in raw) return { value: reader(raw.value) };
  if (raw.status === 'unavailable') return { error: isText(raw.message) ? raw.message : '后端结果暂时不可用' };
  return { error: '后端返回了未知的 CommandValue' };
}

// ---- Result checks of the capture and agent-feed commands ----

function captureList(value: unknown, message: string): Capture[] {
  if (!Array.isArray(value)) throw new DesktopBridgeError(message);
  return value.map(normalizeCapture);
}

export function readCaptureListResult(value: unknown): Capture[] {
  return captureList(value, 'capture_list 没有返回 Capture 列表');
}

export function readCaptureAppendResult(value: unknown): CaptureAppendResult {
  const raw = asRecord(value);
  const message = 'capture_append 没有返回 authoritative Capture 列表';
  if (!Array.isArray(raw.captures)) throw new DesktopBridgeError(message);
  return { capture: normalizeCapture(raw.capture), captures: captureList(raw.captures, message) };
}

export function readCaptureDeleteResult(value: unknown): Capture[] {
  return captureList(value, 'capture_delete 没有返回 authoritative Capture 列表');
}

export function readCaptureTriageResult(value: unknown): CaptureTriageOutcome {
  const raw = asRecord(value);
  const result = asRecord(raw.result);
  if (!isText(result.task_id) || result.task_id === '') throw new DesktopBridgeError('capture_triage.result 缺少 task_id');
  if (result.status !== 'completed' && result.status !== 'task_created_capture_retained') {
    throw new DesktopBridgeError('capture_triage.result.status 格式无效');
  }
  const snapshot = readCommandValue(raw.snapshot, normalizeSnapshot);
  const captures = readCommandValue(raw.captures, (list) => captureList(list, 'capture_triage 返回的 Capture 列表无效'));
  const outcome: CaptureTriageOutcome = { status: result.status, task_id: result.task_id };
  if (result.status === 'task_created_capture_retained') {
    if (!isText(result.message)) throw new DesktopBridgeError('capture_triage partial result 缺少 message');
    outcome.message = result.message;
  }
  if ('value' in snapshot) outcome.snapshot = snapshot.value;
  else outcome.snapshot_error = snapshot.error;
  if ('value' in captures) outcome.captures = captures.value;
  else outcome.captures_error = captures.error;
  return outcome;
}

export function readAiToTaskResult(value: unknown): AiToTaskOutcome {
  const raw = asRecord(value);
  if (!isText(raw.task_id) || raw.task_id === '') throw new DesktopBridgeError('ai_to_task 缺少 task_id');
  const record = normalizeAiRecord(raw.record);
  const snapshot = readCommandValue(raw.snapshot, normalizeSnapshot);
  const outcome: AiToTaskOutcome = { task_id: raw.task_id, record };
  if ('value' in snapshot) outcome.snapshot = snapshot.value;
  else outcome.snapshot_error = snapshot.error;
  return outcome;
}
