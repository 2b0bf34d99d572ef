import { DesktopBridgeError } from './errors';
import { currentServerCapabilities, usingProjectServer } from './transport';
import type {
  BoardColumn,
  BoardTask,
  ColumnPreview,
  ColumnSetupOptions,
  ColumnSetupSelection,
  DesktopIntent,
  Snapshot,
} from './types';

export interface RoutedIntent {
  source_path: string | null;
  intent: DesktopIntent;
}

type Raw = Record<string, unknown>;
const isObject = (value: unknown): value is Raw => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isInteger = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value);

function isMultiSource(snapshot: Snapshot): snapshot is Snapshot & { sources: NonNullable<Snapshot['sources']> } {
  return Array.isArray(snapshot.sources);
}

export function requireWritableManagedSource(snapshot: Snapshot, sourcePath: string | null): void {
  if (!isMultiSource(snapshot)) return;
  const ok = snapshot.sources.some((s) => s.path === sourcePath && s.status === 'managed' && s.writable === true);
  if (sourcePath === null || !ok) throw new DesktopBridgeError('请明确选择一个可写的已管理来源文件。');
}

export function routeIntent(snapshot: Snapshot, intent: DesktopIntent, newTaskSource: string | null): RoutedIntent {
  if (!isMultiSource(snapshot)) return { source_path: null, intent };

  let task: BoardTask | undefined;
  if ('id' in intent) {
    task = snapshot.tasks.find((t) => t.id === intent.id);
    if (!task) throw new DesktopBridgeError('任务已不在当前来源，请刷新后重试。');
  }
  const target = task ? (task.source_path ?? null) : newTaskSource;
  requireWritableManagedSource(snapshot, target);
  if (task && (task.source_writable === false || task.local_id == null)) {
    throw new DesktopBridgeError('这个来源只读，不能修改任务。');
  }

  const routed = { ...intent } as Raw;
  if (task) routed.id = task.local_id;

  if ('column' in intent && intent.column != null) {
    const column: BoardColumn | undefined = snapshot.columns.find((c) => c.id === intent.column);
    if (!column || column.source_path !== target) {
      throw new DesktopBridgeError('不能跨来源文件移动或新增任务，请选择同一文件的列。');
    }
    routed.column = column.local_id;
  }

  if (intent.type === 'move_task' && (intent.target.type === 'before' || intent.target.type === 'after')) {
    const neighbourId = intent.target.task_id;
    const neighbour = snapshot.tasks.find((t) => t.id === neighbourId);
    if (!neighbour || neighbour.local_id == null || neighbour.source_path !== target) {
      throw new DesktopBridgeError('不能跨来源文件排序。');
    }
    routed.target = { type: intent.target.type, task_id: neighbour.local_id };
  }

  return { source_path: target, intent: routed as unknown as DesktopIntent };
}

export function checkColumnSetupApply(
  snapshot: Snapshot | null,
  preview: ColumnPreview,
  expectedProjectPath: string,
  contextUnchanged: boolean,
): void {
  if (!snapshot || !isMultiSource(snapshot) || !contextUnchanged || snapshot.project_path !== expectedProjectPath) {
    throw new DesktopBridgeError('项目或来源已切换，请重新打开配置。');
  }
  if (usingProjectServer() && currentServerCapabilities()?.writable === false) {
    throw new DesktopBridgeError('服务端只读，不能配置任务列。');
  }
  const source = preview.source_path;
  requireWritableManagedSource(snapshot, source);
  const sourceTasks = snapshot.tasks.filter((t) => t.source_path === source);
  if (sourceTasks.some((t) => t.source_writable === false)) throw new DesktopBridgeError('此来源只读，不能配置任务列。');
  if (snapshot.columns.some((c) => c.source_path === source)) {
    throw new DesktopBridgeError('此来源已定义任务列，请重新读取。', 'conflict');
  }
  const selection = preview.selection;
  if (selection.mode === 'defaults_and_start') {
    const ok = sourceTasks.some(
      (t) => t.local_id === selection.task_id && !t.completed && t.column === null && t.source_writable !== false,
    );
    if (!ok) throw new DesktopBridgeError('任务已变化；仅能开始处理未归列、未完成的可写任务。', 'conflict');
  }
}

export function checkTriageTarget(
  snapshot: Snapshot | null,
  sourcePath: string | null,
  columnId: string,
  switching: boolean,
): BoardColumn {
  if (!snapshot || switching) throw new DesktopBridgeError('请先选择来源文件。');
  requireWritableManagedSource(snapshot, sourcePath);
  const column = snapshot.columns.find((c) => c.id === columnId);
  if (!column || (isMultiSource(snapshot) && column.source_path !== sourcePath)) {
    throw new DesktopBridgeError('请选择同一来源内的列。');
  }
  return column;
}

/** The id the triage command receives for a checked column. */
export function triageColumnId(column: BoardColumn): string {
  return column.local_id ?? column.id;
}

export function isColumnSetupSelection(value: unknown): value is ColumnSetupSelection {
  if (!isObject(value)) return false;
  if (value.mode === 'defaults') return true;
  if (value.mode === 'defaults_and_start') return isText(value.task_id) && value.task_id !== '';
  if (value.mode === 'existing') {
    return (
      Array.isArray(value.headings) &&
      value.headings.length > 0 &&
      value.headings.every((h) => isObject(h) && isText(h.name) && typeof h.done === 'boolean')
    );
  }
  return false;
}

export function sameColumnSetupSelection(a: ColumnSetupSelection, b: ColumnSetupSelection): boolean {
  if (a.mode !== b.mode) return false;
  if (a.mode === 'defaults') return true;
  if (a.mode === 'defaults_and_start') return a.task_id === (b as typeof a).task_id;
  const other = (b as typeof a).headings;
  return (
    a.headings.length === other.length &&
    a.headings.every((h, i) => h.name === other[i]!.name && h.done === other[i]!.done)
  );
}

function forSource(answer: unknown, sourcePath: string): answer is Raw {
  return isObject(answer) && answer.source_path === sourcePath && isText(answer.base_hash) && answer.base_hash !== '';
}

export function validateColumnSetupOptions(answer: unknown, sourcePath: string): ColumnSetupOptions {
  const ok =
    forSource(answer, sourcePath) &&
    typeof answer.configured === 'boolean' &&
    Array.isArray(answer.headings) &&
    answer.headings.every(
      (h) =>
        isObject(h) &&
        isText(h.name) &&
        isInteger(h.line) &&
        h.line >= 1 &&
        typeof h.selectable === 'boolean' &&
        (h.reason === null || isText(h.reason)),
    );
  if (!ok) throw new DesktopBridgeError('任务列选项不完整或来源不一致，请重新读取。');
  return answer as unknown as ColumnSetupOptions;
}

export function validateColumnPreview(
  answer: unknown,
  sourcePath: string,
  selection: ColumnSetupSelection,
): ColumnPreview {
  const lineOk = (v: unknown) => v === null || isInteger(v);
  const ok =
    forSource(answer, sourcePath) &&
    isColumnSetupSelection(answer.selection) &&
    sameColumnSetupSelection(answer.selection, selection) &&
    Array.isArray(answer.columns) &&
    answer.columns.length > 0 &&
    answer.columns.every(
      (c) => isObject(c) && isText(c.id) && isText(c.name) && typeof c.done === 'boolean' && typeof c.created === 'boolean',
    ) &&
    isText(answer.proposed) &&
    isObject(answer.diff) &&
    Array.isArray(answer.diff.hunks) &&
    typeof answer.diff.added === 'number' &&
    typeof answer.diff.removed === 'number' &&
    answer.diff.hunks.every(
      (h) =>
        isObject(h) &&
        (h.kind === 'context' || h.kind === 'added' || h.kind === 'removed') &&
        isText(h.text) &&
        lineOk(h.left_line) &&
        lineOk(h.right_line),
    );
  if (!ok) throw new DesktopBridgeError('任务列预览不完整，或来源、选择不一致；请重新预览。');
  return answer as unknown as ColumnPreview;
}

export function withSourceQuery(path: string, sourcePath: string | null | undefined): string {
  if (!sourcePath) return path;
  return `${path}${path.includes('?') ? '&' : '?'}source=${encodeURIComponent(sourcePath)}`;
}
