import type { BoardTask, DesktopIntent, Snapshot, TodayLists } from '../bridge/types';

/**
 * The board as a write will leave it, drawn before its answer arrives. It
 * follows the core's placement rules for the writes the board makes: a moved
 * task takes its nested tasks along and is re-indented to its new place; a
 * move into a done column completes the moved tasks, one out of it reopens
 * them; a completion drops progress and failure marks. Tasks the write does
 * not touch stay the same objects, so their cards are not drawn again.
 * Answers null when the outcome cannot be told beforehand (an unknown task or
 * column, a column the core would have to choose); the answer then shows it.
 *
 * The revision is marked so that any answer, even one with the shown
 * revision, replaces the prediction.
 */
export const PENDING_REVISION_MARK = '~pending';

let added = 0;

export function predictBoard(shown: Snapshot, intent: DesktopIntent, today: string = localDate()): Snapshot | null {
  const tasks = shown.tasks;
  const at = 'id' in intent ? tasks.findIndex((t) => t.id === intent.id) : -1;
  if ('id' in intent && at < 0) return null;
  let next: BoardTask[] | null;
  switch (intent.type) {
    case 'set_body': {
      const body = intent.body.trim();
      if (body === '' || /[\r\n]/.test(body)) return null;
      next = replaceAt(tasks, at, { ...tasks[at]!, body });
      break;
    }
    case 'set_priority': {
      const priority = (intent.priority ?? null) as BoardTask['priority'];
      const end = intent.scope === 'subtree' ? subtreeEnd(tasks, at) : at + 1;
      next = tasks.map((t, k) => (k >= at && k < end && t.priority !== priority ? { ...t, priority } : t));
      break;
    }
    case 'set_completed': {
      const t = tasks[at]!;
      const note = intent.note != null ? intent.note : intent.completed ? null : t.note;
      next = replaceAt(tasks, at, intent.completed ? completedTask(t, true, note) : { ...t, completed: false, note });
      break;
    }
    case 'set_partial':
      if (intent.percent < 1 || intent.percent > 99 || intent.note.trim() === '') return null;
      next = replaceAt(tasks, at, { ...tasks[at]!, progress: intent.percent, note: intent.note });
      break;
    case 'set_failed':
      if (intent.note.trim() === '') return null;
      next = replaceAt(tasks, at, { ...tasks[at]!, failed_on: today, note: intent.note });
      break;
    case 'move_task':
      next = moved(shown, at, intent);
      break;
    case 'add_task':
      next = withAdded(shown, intent.body, intent.column ?? null);
      break;
    default:
      return null;
  }
  if (!next) return null;
  return { ...shown, revision: shown.revision + PENDING_REVISION_MARK, tasks: next, today: todayOf(shown.today, next) };
}

export const isPending = (snapshot: Snapshot | null) => snapshot?.revision.endsWith(PENDING_REVISION_MARK) === true;

function localDate(): string {
  const d = new Date();
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function replaceAt(tasks: BoardTask[], at: number, task: BoardTask): BoardTask[] {
  const out = tasks.slice();
  out[at] = task;
  return out;
}

/** One past the last of the task's nested tasks: the directly following ones of its column indented deeper. */
function subtreeEnd(tasks: readonly BoardTask[], at: number): number {
  const head = tasks[at]!;
  let end = at + 1;
  while (end < tasks.length && tasks[end]!.column === head.column && tasks[end]!.indent_level > head.indent_level) end++;
  return end;
}

function completedTask(t: BoardTask, completed: boolean, note: string | null = t.note): BoardTask {
  if (!completed) return t.completed ? { ...t, completed: false } : t;
  if (t.completed && t.progress === null && t.failed_on === null && note === t.note) return t;
  return { ...t, completed: true, progress: null, failed_on: null, note };
}

function moved(shown: Snapshot, at: number, intent: Extract<DesktopIntent, { type: 'move_task' }>): BoardTask[] | null {
  const tasks = shown.tasks;
  const target = shown.columns.find((c) => c.id === intent.column);
  const head = tasks[at]!;
  const from = shown.columns.find((c) => c.id === head.column);
  if (!target || !from || (from.source_path ?? null) !== (target.source_path ?? null)) return null;
  const end = subtreeEnd(tasks, at);
  const rest = [...tasks.slice(0, at), ...tasks.slice(end)];

  let place: number;
  let baseLevel = 0;
  let parent: string | null = null;
  const inTarget = (t: BoardTask) => t.column === target.id;
  switch (intent.target.type) {
    case 'column_start': {
      const first = rest.findIndex(inTarget);
      place = first >= 0 ? first : emptyColumnPlace(shown, rest, target.id);
      break;
    }
    case 'column_end': {
      let last = -1;
      rest.forEach((t, k) => {
        if (inTarget(t)) last = k;
      });
      place = last >= 0 ? last + 1 : emptyColumnPlace(shown, rest, target.id);
      break;
    }
    case 'after':
    case 'before': {
      const neighbourId = intent.target.task_id;
      const n = rest.findIndex((t) => t.id === neighbourId);
      if (n < 0 || !inTarget(rest[n]!)) return null;
      place = intent.target.type === 'after' ? subtreeEnd(rest, n) : n;
      baseLevel = rest[n]!.indent_level;
      parent = rest[n]!.parent_id;
      break;
    }
    default:
      return null;
  }

  const fromDone = from.done;
  const toDone = target.done;
  const note = intent.note != null && intent.note.trim() !== '' ? intent.note : undefined;
  const block = tasks.slice(at, end).map((t, k) => {
    const isHead = k === 0;
    let completed = t.completed;
    if (isHead) completed = toDone;
    else if (!fromDone && toDone) completed = true;
    else if (fromDone && !toDone) completed = false;
    const level = baseLevel + (t.indent_level - head.indent_level);
    let out: BoardTask = { ...t, column: target.id, indent_level: level };
    if (isHead) out.parent_id = parent;
    out = completed ? completedTask(out, true, isHead && note !== undefined ? note : isHead && !t.completed ? null : out.note) : completedTask(out, false);
    return out;
  });
  return [...rest.slice(0, place), ...block, ...rest.slice(place)];
}

/** Where a task lands in a column that has none: after the tasks of the columns before it. */
function emptyColumnPlace(shown: Snapshot, tasks: readonly BoardTask[], column: string): number {
  const order = shown.columns.map((c) => c.id);
  const rank = order.indexOf(column);
  let place = 0;
  tasks.forEach((t, k) => {
    const r = t.column === null ? -1 : order.indexOf(t.column);
    if (r >= 0 && r < rank) place = k + 1;
  });
  return place;
}

function withAdded(shown: Snapshot, text: string, column: string | null): BoardTask[] | null {
  const body = text.trim();
  const target = column === null ? null : shown.columns.find((c) => c.id === column);
  if (!target || body === '' || /[\r\n]/.test(body)) return null;
  added += 1;
  const task: BoardTask = {
    id: `pending-add:${added}`,
    body,
    completed: false,
    column: target.id,
    indent_level: 0,
    parent_id: null,
    due: null,
    priority: null,
    tags: [],
    progress: null,
    failed_on: null,
    note: null,
    evidence: null,
    evidence_availability: { status: 'unavailable', reason: '' },
    ...(target.source_path !== undefined ? { source_path: target.source_path, local_id: null } : {}),
  };
  const tasks = shown.tasks;
  // The column's last task, looked for from the end (the lane the bar adds to is often last).
  let last = tasks.length - 1;
  while (last >= 0 && tasks[last]!.column !== target.id) last--;
  const place = last >= 0 ? last + 1 : emptyColumnPlace(shown, tasks, target.id);
  const next = tasks.slice(0, place);
  next.push(task);
  for (let k = place; k < tasks.length; k++) next.push(tasks[k]!);
  return next;
}

/** The core's rank within a list: priority, due date, work in progress first, then the text. */
function rank(a: BoardTask, b: BoardTask): number {
  const pa = a.priority ?? 255;
  const pb = b.priority ?? 255;
  if (pa !== pb) return pa - pb;
  const da = a.due ?? '';
  const db = b.due ?? '';
  if (da !== db) return da < db ? -1 : 1;
  if ((a.progress !== null) !== (b.progress !== null)) return a.progress !== null ? -1 : 1;
  return a.body < b.body ? -1 : a.body > b.body ? 1 : 0;
}

/**
 * The today lists hold open tasks only, ranked within each source: each entry
 * becomes its task as changed, closed ones leave.
 */
function todayOf(today: TodayLists, tasks: readonly BoardTask[]): TodayLists {
  const byId = new Map<string, BoardTask>();
  const sourceRank = new Map<string, number>();
  for (const t of tasks) {
    if (t.id !== null) byId.set(t.id, t);
    const source = t.source_path ?? '';
    if (!sourceRank.has(source)) sourceRank.set(source, sourceRank.size);
  }
  const list = (entries: BoardTask[]) => {
    let changed = false;
    const out: BoardTask[] = [];
    for (const e of entries) {
      const now = e.id === null ? e : byId.get(e.id);
      if (!now || now.completed) {
        changed = true;
        continue;
      }
      if (now !== e) changed = true;
      out.push(now);
    }
    if (!changed) return entries;
    const source = (t: BoardTask) => sourceRank.get(t.source_path ?? '') ?? 0;
    // Array.prototype.sort is stable: equal tasks keep the file's order.
    return out.sort((a, b) => source(a) - source(b) || rank(a, b));
  };
  return { overdue: list(today.overdue), today: list(today.today), upcoming: list(today.upcoming), next: list(today.next) };
}
