// Task groups: a top-level task with the tasks nested under it in its column.

export interface GroupTask {
  id: string | null;
  completed: boolean;
  column: string | null;
  indent_level: number;
  priority: number | null;
  source_path?: string;
}

export interface GroupColumn {
  id: string;
  done: boolean;
}

export interface TaskGroup<T extends GroupTask = GroupTask> {
  task: T;
  children: TaskGroup<T>[];
}

export function isOpenTask(task: GroupTask, doneColumns: ReadonlySet<string>): boolean {
  return !task.completed && !(task.column !== null && doneColumns.has(task.column));
}

/** The group's tasks in file order, in one list (no list per nested group). */
export function groupTasks<T extends GroupTask>(group: TaskGroup<T>, into: T[] = []): T[] {
  into.push(group.task);
  for (const child of group.children) groupTasks(child, into);
  return into;
}

/** Whether a task of the group passes `test`, without listing the group's tasks. */
export function someGroupTask<T extends GroupTask>(group: TaskGroup<T>, test: (task: T) => boolean): boolean {
  if (test(group.task)) return true;
  for (const child of group.children) if (someGroupTask(child, test)) return true;
  return false;
}

// The groups of one snapshot serve the navigation's count, the quadrant and its drops alike.
const groupCache = new WeakMap<object, { tasks: unknown; columns: unknown; groups: TaskGroup<GroupTask>[] }>();

/** Built once per snapshot object; callers must not change the lists they get. */
export function buildTaskGroups<T extends GroupTask>(snapshot: { tasks: T[]; columns: GroupColumn[] }): TaskGroup<T>[] {
  const cached = groupCache.get(snapshot);
  if (cached && cached.tasks === snapshot.tasks && cached.columns === snapshot.columns) return cached.groups as TaskGroup<T>[];
  const groups = groupsOf(snapshot);
  groupCache.set(snapshot, { tasks: snapshot.tasks, columns: snapshot.columns, groups });
  return groups;
}

function groupsOf<T extends GroupTask>(snapshot: { tasks: T[]; columns: GroupColumn[] }): TaskGroup<T>[] {
  const doneColumns = new Set(snapshot.columns.filter((c) => c.done).map((c) => c.id));
  const roots: TaskGroup<T>[] = [];
  const stack: TaskGroup<T>[] = [];
  for (const task of snapshot.tasks) {
    for (let top = stack.at(-1)?.task; top; top = stack.at(-1)?.task) {
      if (top.source_path === task.source_path && top.column === task.column && top.indent_level < task.indent_level) break;
      stack.pop();
    }
    const group: TaskGroup<T> = { task, children: [] };
    const parent = stack.at(-1);
    if (parent) parent.children.push(group);
    else roots.push(group);
    stack.push(group);
  }
  const open = (t: T) => isOpenTask(t, doneColumns);
  return roots.filter((group) => someGroupTask(group, open));
}

/**
 * The groups without a priority that hold an open task. Counted in one pass
 * over the tasks, without building the groups: the navigation counts every
 * board drawn, also where no view needs the groups (each write draws two).
 */
export function unrankedGroupCount(snapshot: { tasks: GroupTask[]; columns: GroupColumn[] }): number {
  const cached = groupCache.get(snapshot);
  if (cached && cached.tasks === snapshot.tasks && cached.columns === snapshot.columns) {
    return cached.groups.filter((g) => g.task.priority === null).length;
  }
  const doneColumns = new Set(snapshot.columns.filter((c) => c.done).map((c) => c.id));
  // The same nesting as groupsOf: a group is its top task and the tasks after it until the next top task.
  const stack: GroupTask[] = [];
  let count = 0;
  let unranked = false;
  let open = false;
  // By index: an unoptimised for-of makes an object per step, and this runs once a snapshot.
  for (let i = 0; i < snapshot.tasks.length; i++) {
    const task = snapshot.tasks[i]!;
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      if (top.source_path === task.source_path && top.column === task.column && top.indent_level < task.indent_level) break;
      stack.pop();
    }
    if (stack.length === 0) {
      if (unranked && open) count += 1;
      unranked = task.priority === null;
      open = false;
    }
    if (!open && isOpenTask(task, doneColumns)) open = true;
    stack.push(task);
  }
  if (unranked && open) count += 1;
  return count;
}
