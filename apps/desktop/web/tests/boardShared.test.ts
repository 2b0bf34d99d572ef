import { beforeEach, describe, expect, it, vi } from 'vitest';
import { columnRoles, type RoleColumn } from '../src/board/columnRoles';
import { dueSets } from '../src/board/dueSets';
import { GOAL_LAYOUT_KEY, clampFocusLimit, readGoalLayout, updateGoalLayout } from '../src/board/goalLayout';
import { buildTaskGroups, unrankedGroupCount, type GroupTask } from '../src/board/taskGroups';

const col = (id: string, name: string, done = false, source_path?: string): RoleColumn =>
  source_path === undefined ? { id, name, done } : { id: `${source_path}:${id}`, local_id: id, name, done, source_path };

const names = (list: RoleColumn[]) => list.map((c) => c.name);

describe('columnRoles', () => {
  it.each([
    ['defaults', [col('todo', 'Todo'), col('doing', 'Doing'), col('done', 'Done', true)], 'Doing', ['Todo'], ['Done']],
    ['no match takes the second open column', [col('b', 'Backlog'), col('r', 'Review'), col('d', 'Done', true)], 'Review', ['Backlog'], ['Done']],
    ['"Known issues" matches through "now"', [col('a', 'Ideas'), col('k', 'Known issues'), col('x', 'Active')], 'Known issues', ['Ideas', 'Active'], []],
    ['Chinese defaults', [col('1', '待办'), col('2', '进行中'), col('3', '已完成', true)], '进行中', ['待办'], ['已完成']],
    ['the id counts too', [col('wip', 'Stage A'), col('s', 'Stage B')], 'Stage A', ['Stage B'], []],
    ['one open column', [col('a', 'Only'), col('d', 'Done', true)], 'Only', [], ['Done']],
    ['no open column', [col('d', 'Done', true)], null, [], ['Done']],
  ])('%s', (_name, columns, focus, backlog, done) => {
    const roles = columnRoles(columns);
    expect(roles.focus?.name ?? null).toBe(focus);
    expect(names(roles.backlog)).toEqual(backlog);
    expect(names(roles.done)).toEqual(done);
  });

  it('gives every source its own focus column', () => {
    const roles = columnRoles([
      col('todo', 'Todo', false, 'a.md'),
      col('doing', 'Doing', false, 'a.md'),
      col('done', 'Done', true, 'a.md'),
      col('x', 'Later', false, 'b.md'),
      col('y', 'Now', false, 'b.md'),
    ]);
    expect(roles.focusColumns.map((c) => c.id)).toEqual(['a.md:doing', 'b.md:y']);
    expect(roles.focus?.id).toBe('a.md:doing');
    expect(roles.backlog.map((c) => c.id)).toEqual(['a.md:todo', 'b.md:x']);
  });
});

describe('dueSets', () => {
  it('collects ids of the three lists and skips id-less tasks', () => {
    const sets = dueSets({
      today: { overdue: [{ id: 'a' }, { id: null }], today: [{ id: 'b' }], upcoming: [{ id: 'c' }, { id: 'd' }] },
    });
    expect([...sets.overdue]).toEqual(['a']);
    expect([...sets.today]).toEqual(['b']);
    expect([...sets.upcoming]).toEqual(['c', 'd']);
  });
});

describe('goal layout', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['{"focusLimit":9}', { focusLimit: 5, todoCollapsed: false, doneCollapsed: false }],
    ['{"focusLimit":0,"todoCollapsed":1}', { focusLimit: 1, todoCollapsed: true, doneCollapsed: false }],
    ['{"focusLimit":"3","doneCollapsed":true}', { focusLimit: 1, todoCollapsed: false, doneCollapsed: true }],
    ['{"focusLimit":2.6}', { focusLimit: 3, todoCollapsed: false, doneCollapsed: false }],
    ['not json', { focusLimit: 1, todoCollapsed: false, doneCollapsed: false }],
    ['null', { focusLimit: 1, todoCollapsed: false, doneCollapsed: false }],
  ])('reads %s', (stored, expected) => {
    localStorage.setItem(GOAL_LAYOUT_KEY, stored);
    expect(readGoalLayout()).toEqual(expected);
  });

  it('clamps', () => {
    expect([clampFocusLimit(Infinity), clampFocusLimit(-3), clampFocusLimit(4.4), clampFocusLimit(NaN)]).toEqual([1, 1, 4, 1]);
  });

  it('updates, stores and still changes when the write is refused', () => {
    const next = updateGoalLayout(readGoalLayout(), { focusLimit: 7, doneCollapsed: true });
    expect(next).toEqual({ focusLimit: 5, todoCollapsed: false, doneCollapsed: true });
    expect(readGoalLayout()).toEqual(next);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(updateGoalLayout(next, { todoCollapsed: true }).todoCollapsed).toBe(true);
  });
});

describe('buildTaskGroups', () => {
  const t = (id: string, indent: number, extra: Partial<GroupTask> = {}): GroupTask => ({
    id,
    completed: false,
    column: 'todo',
    indent_level: indent,
    priority: null,
    ...extra,
  });
  const columns = [
    { id: 'todo', done: false },
    { id: 'doing', done: false },
    { id: 'done', done: true },
  ];
  const shape = (groups: ReturnType<typeof buildTaskGroups>): unknown =>
    groups.map((g) => (g.children.length ? { [g.task.id!]: shape(g.children) } : g.task.id));

  it('nests by indent within one column and source', () => {
    const tasks = [t('a', 0), t('b', 1), t('c', 2), t('d', 1), t('e', 0), t('f', 1, { column: 'doing' })];
    expect(shape(buildTaskGroups({ tasks, columns }))).toEqual([{ a: [{ b: ['c'] }, 'd'] }, 'e', 'f']);
  });

  it('starts a new group for another source even when indented', () => {
    const tasks = [t('a', 0, { source_path: 'x.md' }), t('b', 1, { source_path: 'y.md' })];
    expect(shape(buildTaskGroups({ tasks, columns }))).toEqual(['a', 'b']);
  });

  it('keeps groups holding an open task, and counts unrated roots', () => {
    const tasks = [
      t('a', 0, { completed: true }),
      t('b', 1),
      t('c', 0, { completed: true }),
      t('d', 0, { column: 'done' }),
      t('e', 0, { priority: 2 }),
      t('f', 0),
    ];
    expect(shape(buildTaskGroups({ tasks, columns }))).toEqual([{ a: ['b'] }, 'e', 'f']);
    expect(unrankedGroupCount({ tasks, columns })).toBe(2);
  });

  // Counted without the groups built, or from them once a view has built them: the same count.
  it.each([
    ['a rated top task with unrated open nested tasks', [t('a', 0, { priority: 1 }), t('b', 1), t('c', 2)], 0],
    ['an unrated top task whose only open task is nested deep', [t('a', 0, { completed: true }), t('b', 1, { completed: true }), t('c', 2)], 1],
    ['a closed group, then an indented task of another column', [t('a', 0, { completed: true }), t('b', 1, { column: 'doing' })], 1],
    ['indented tasks of another source start groups of their own', [t('a', 0, { priority: 2 }), t('b', 1, { source_path: 'y.md' }), t('c', 2, { source_path: 'y.md' })], 1],
    ['a deeper task after a shallower one stays in the group', [t('a', 0), t('b', 2), t('c', 1), t('d', 0, { column: 'done' })], 1],
    ['every group closed or in a done column', [t('a', 0, { completed: true }), t('b', 0, { column: 'done' }), t('c', 1, { column: 'done' })], 0],
    ['no tasks', [], 0],
  ])('counts unrated groups with an open task: %s', (_name, tasks, expected) => {
    expect(unrankedGroupCount({ tasks, columns })).toBe(expected);
    const built = { tasks, columns };
    expect(buildTaskGroups(built).filter((g) => g.task.priority === null)).toHaveLength(expected);
    expect(unrankedGroupCount(built)).toBe(expected);
  });
});
