// Which board column is the focus ("in progress") column of each task source.

export interface RoleColumn {
  id: string;
  name: string;
  done: boolean;
  source_path?: string;
  local_id?: string;
}

export interface ColumnRoles<C extends RoleColumn = RoleColumn> {
  focus: C | null;
  focusColumns: C[];
  backlog: C[];
  done: C[];
}

const focusWords = ['doing', 'progress', 'wip', 'active', 'current', 'now', '正在', '进行', '推进', '执行', '处理中'];

function looksInProgress(column: RoleColumn): boolean {
  const text = `${column.local_id ?? column.id} ${column.name}`.toLowerCase();
  return focusWords.some((word) => text.includes(word));
}

function rolesOfOneSource<C extends RoleColumn>(columns: C[]): ColumnRoles<C> {
  const open = columns.filter((c) => !c.done);
  const done = columns.filter((c) => c.done);
  const focus = open.find(looksInProgress) ?? (open.length > 1 ? open[1] : open[0]) ?? null;
  return {
    focus,
    focusColumns: focus ? [focus] : [],
    backlog: open.filter((c) => c !== focus),
    done,
  };
}

export function columnRoles<C extends RoleColumn>(columns: readonly C[]): ColumnRoles<C> {
  // A column without a source path counts as one more source of its own.
  const noSource = Symbol('no-source');
  const groups = new Map<string | symbol, C[]>();
  for (const column of columns) {
    const key = column.source_path ?? noSource;
    const list = groups.get(key);
    if (list) list.push(column);
    else groups.set(key, [column]);
  }
  const result: ColumnRoles<C> = { focus: null, focusColumns: [], backlog: [], done: [] };
  for (const group of groups.values()) {
    const roles = rolesOfOneSource(group);
    result.focusColumns.push(...roles.focusColumns);
    result.backlog.push(...roles.backlog);
    result.done.push(...roles.done);
  }
  result.focus = result.focusColumns[0] ?? null;
  return result;
}
