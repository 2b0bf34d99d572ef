import type { BoardColumn, BoardTask, Snapshot, TaskSource } from '../../src/bridge/types';

export function boardTask(id: string | null, extra: Partial<BoardTask> = {}): BoardTask {
  return {
    id,
    local_id: id,
    body: `task ${id ?? 'none'}`,
    completed: false,
    column: 'todo',
    indent_level: 0,
    parent_id: null,
    due: null,
    priority: null,
    tags: [],
    progress: null,
    failed_on: null,
    note: null,
    evidence: null,
    evidence_availability: { status: 'unavailable', reason: '当前任务没有可用的 Git 物证区间。' },
    ...extra,
  };
}

export function taskSource(path: string, extra: Partial<TaskSource> = {}): TaskSource {
  return {
    path,
    status: 'managed',
    writable: true,
    preview: '',
    preview_truncated: false,
    loose_candidates: 0,
    loose: false,
    error: null,
    revision: 'r1',
    task_count: 0,
    completion_policy: 'normal',
    ...extra,
  };
}

export const defaultColumns: BoardColumn[] = [
  { id: 'todo', name: 'Todo', done: false },
  { id: 'doing', name: 'Doing', done: false },
  { id: 'done', name: 'Done', done: true },
];

export function boardSnapshot(tasks: BoardTask[], extra: Partial<Snapshot> = {}): Snapshot {
  return {
    project_path: '/home/u/demo/MIRL.md',
    revision: 'rev-0123456789',
    completion_policy: 'normal',
    columns: defaultColumns,
    tasks,
    today: { overdue: [], today: [], upcoming: [], next: [] },
    ...extra,
  };
}
