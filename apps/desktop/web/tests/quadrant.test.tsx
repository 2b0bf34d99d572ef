import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { buildTaskGroups } from '../src/board/taskGroups';
import { QuadrantView, groupSummary, orderGroups } from '../src/board/QuadrantView';
import { autoScrollSpeed, autoScrollStep } from '../src/board/dragAutoScroll';
import type { BoardScreenProps } from '../src/shell/BoardPlaceholder';
import type { Snapshot } from '../src/bridge/types';
import { boardSnapshot, boardTask as t, taskSource } from './support/board';

afterEach(cleanup);

function view(snapshot: Snapshot, extra: Partial<BoardScreenProps> = {}) {
  const props: BoardScreenProps = {
    snapshot,
    busyKeys: new Set(),
    readOnly: false,
    onSetCompleted: vi.fn(async () => true),
    onSetPartial: vi.fn(async () => true),
    onSetFailed: vi.fn(async () => true),
    onSetBody: vi.fn(async () => true),
    onMove: vi.fn(async () => true),
    onConfigureColumns: vi.fn(),
    onSetPriority: vi.fn(async () => true),
    onSetLooseSource: undefined,
    onOpenScan: vi.fn(),
    ...extra,
  };
  render(<QuadrantView {...props} />);
  return props;
}

const cell = (n: number) => within(document.querySelector(`.quadrant-cell--${n}`) as HTMLElement);
const groupIds = (n: number) =>
  [...document.querySelectorAll(`.quadrant-cell--${n} .quadrant-task-group`)].map((g) => g.getAttribute('data-group-id'));

describe('task groups', () => {
  it('nests by indent within one column and source only', () => {
    const snapshot = boardSnapshot([
      t('r', { priority: 2 }),
      t('c', { priority: 3, indent_level: 1 }),
      t('x', { column: 'doing', indent_level: 1 }),
      t('s', { source_path: 'b.md', indent_level: 2 }),
    ]);
    const groups = buildTaskGroups(snapshot);
    expect(groups.map((g) => g.task.id)).toEqual(['r', 'x', 's']);
    expect(groups[0]!.children.map((g) => g.task.id)).toEqual(['c']);
    expect(groupSummary(groups[0]!)).toBe('1 个子任务 · 整组改档 · 组内原优先级不同');
    expect(groupSummary(groups[1]!)).toBeNull();

    view(snapshot);
    expect(groupIds(2)).toEqual(['r']);
    expect(cell(2).getByText('1 个子任务 · 整组改档 · 组内原优先级不同')).toBeTruthy();
    expect(cell(3).queryByText(/task c/)).toBeNull();
  });

  it('drops all-completed groups and keeps a completed root with an open child', () => {
    const groups = buildTaskGroups(
      boardSnapshot([
        t('a', { completed: true }),
        t('a1', { completed: true, indent_level: 1 }),
        t('b', { completed: true }),
        t('b1', { indent_level: 1 }),
        t('d', { column: 'done' }),
      ]),
    );
    expect(groups.map((g) => g.task.id)).toEqual(['b']);
    expect(groupSummary(groups[0]!)).toBe('1 个子任务 · 整组改档');
  });

  it('builds the groups of a snapshot once, and anew for the next snapshot or a changed task list', () => {
    const snapshot = boardSnapshot([t('r', { priority: 2 }), t('c', { indent_level: 1 })]);
    const first = buildTaskGroups(snapshot);
    expect(buildTaskGroups(snapshot)).toBe(first);
    const next = boardSnapshot([t('r', { priority: 2 }), t('c', { indent_level: 1 })]);
    expect(buildTaskGroups(next)).not.toBe(first);
    expect(buildTaskGroups(next)).toEqual(first);
    // The same record given a new task list (as a reduced view would) is grouped again.
    const moved = { ...snapshot, tasks: [t('r'), t('c')] };
    expect(buildTaskGroups(moved).map((g) => g.task.id)).toEqual(['r', 'c']);
  });

  it('orders focus-column roots first, then by due date, ties in snapshot order', () => {
    const snapshot = boardSnapshot([
      t('nodate', { priority: 1 }),
      t('tomorrow', { priority: 1, due: '2026-05-11' }),
      t('later', { priority: 1, due: '2026-06-01' }),
      t('plain', { priority: 1 }),
      t('focus', { priority: 1, column: 'doing' }),
    ]);
    const groups = buildTaskGroups(snapshot);
    expect(orderGroups(groups, new Set(['doing'])).map((g) => g.task.id)).toEqual(['focus', 'tomorrow', 'later', 'nodate', 'plain']);
    view(snapshot);
    expect(groupIds(1)).toEqual(['focus', 'tomorrow', 'later', 'nodate', 'plain']);
  });
});

describe('quadrant screen', () => {
  it('filters by the due set of any task of a group and counts open tasks only', () => {
    const root = t('root', { priority: 2 });
    const child = t('kid', { indent_level: 1, due: '2026-05-10' });
    const gone = t('gone', { completed: true, due: '2026-05-10' });
    const other = t('other', { priority: 2 });
    view(boardSnapshot([root, child, other, gone], { today: { overdue: [], today: [child, gone], upcoming: [], next: [] } }));
    const chips = within(screen.getByRole('group', { name: '按截止日期筛选象限' }));
    expect(chips.getByRole('button', { name: /全部/ }).textContent).toBe('全部3');
    expect(chips.getByRole('button', { name: /今天/ }).textContent).toBe('今天1');
    expect((chips.getByRole('button', { name: /逾期/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(cell(1).getByText('拖到这里标为 !1')).toBeTruthy();
    fireEvent.click(chips.getByRole('button', { name: /今天/ }));
    expect(groupIds(2)).toEqual(['root']);
    expect(cell(1).getByText('当前筛选下没有任务')).toBeTruthy();
    expect(cell(2).getByText('1 组')).toBeTruthy();
  });

  it('with every task completed shows the all-done notice and the drop hints', () => {
    view(boardSnapshot([t('a', { completed: true, priority: 1 }), t('b', { column: 'done' })]));
    expect(screen.getByText('未完成的工作都清空了，已完成在「目标」页')).toBeTruthy();
    for (const n of [1, 2, 3, 4]) expect(cell(n).getByText(`拖到这里标为 !${n}`)).toBeTruthy();
    expect(screen.getByText('所有任务组都已定级')).toBeTruthy();
    expect(screen.getByText('0 个任务组 · 0 项未完成 · 0 组未定级')).toBeTruthy();
  });

  it('digit 0 on a root card moves the whole group; sub-task rows tick through the flow and show their marks', async () => {
    const snapshot = boardSnapshot([
      t('r', { priority: 3 }),
      t('k', { indent_level: 1, completed: true, failed_on: '2026-05-01', progress: 30, priority: 3, tags: ['ui'] }),
    ]);
    const props = view(snapshot);
    const card = document.querySelector('article[data-task-id="r"]') as HTMLElement;
    card.focus();
    fireEvent.keyDown(card, { key: '0' });
    expect(props.onSetPriority).toHaveBeenCalledWith(snapshot.tasks[0], null);
    await screen.findByText('“task r”整组已移到未定级');
    const rows = within(screen.getByRole('list', { name: '“task r”的子任务' }));
    expect(rows.getByText('⚠ 2026-05-01')).toBeTruthy();
    expect(rows.queryByText('◐ 30%')).toBeNull();
    expect(rows.getByText('#ui')).toBeTruthy();
    const row = document.querySelector('[data-child-id="k"]') as HTMLElement;
    expect(row.getAttribute('draggable')).toBeNull();
    fireEvent.click(rows.getByRole('button', { name: '将“task k”标为未完成' }));
    expect(props.onSetCompleted).toHaveBeenCalledWith('k', false);
  });

  it('announces a failed group write; ignores a group with a busy task', async () => {
    const snapshot = boardSnapshot([t('r', { priority: 1 }), t('k', { indent_level: 1 })]);
    const props = view(snapshot, { onSetPriority: vi.fn(async () => false) });
    const card = document.querySelector('article[data-task-id="r"]') as HTMLElement;
    fireEvent.keyDown(card, { key: '2' });
    await screen.findByText('“task r”整组没有改动');
    cleanup();
    const busy = view(snapshot, { busyKeys: new Set(['task:k']) });
    fireEvent.keyDown(document.querySelector('article[data-task-id="r"]') as HTMLElement, { key: '2' });
    expect(busy.onSetPriority).not.toHaveBeenCalled();
    void props;
  });

  it('names the read failure when the only source could not be read', () => {
    view(boardSnapshot([], { sources: [taskSource('MIRL.md', { status: 'error', writable: false, error: 'bad frontmatter' })] }));
    const empty = screen.getByTestId('quadrant-empty');
    expect(empty.textContent).not.toContain('还没有 Project Task');
    expect(empty.textContent).not.toContain('已连接');
    expect(within(empty).getByRole('listitem').textContent).toBe('MIRL.mdbad frontmatter');
  });

  it('a group dragged onto a cell and released where it entered, with no dragover, changes level', async () => {
    const snapshot = boardSnapshot([t('r', { priority: 3 })]);
    const props = view(snapshot);
    const data = new Map<string, string>();
    const dt = { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '', effectAllowed: 'all', dropEffect: 'none' };
    fireEvent.dragStart(document.querySelector('article[data-task-id="r"]')!, { dataTransfer: dt });
    const head = document.querySelector('.quadrant-cell--1 .quadrant-cell__head')!;
    expect(fireEvent.dragEnter(head, { dataTransfer: dt })).toBe(false);
    expect(dt.dropEffect).toBe('move');
    fireEvent.drop(head, { dataTransfer: dt });
    expect(props.onSetPriority).toHaveBeenCalledWith(snapshot.tasks[0], 1);
    await screen.findByText('“task r”整组已移到!1');
  });

  it('shows the empty project text without tasks', () => {
    view(boardSnapshot([]));
    expect(screen.getByText('还没有 Project Task')).toBeTruthy();
    expect(screen.getByText('从顶部快速新增第一项，再把它拖进一个优先级档位。')).toBeTruthy();
  });
});

describe('drag auto-scroll', () => {
  const area = { top: 100, bottom: 500 };
  it.each([
    [100 + 56, 0],
    [300, 0],
    [100 + 28, -0.5],
    [100, -1],
    [60, -1],
    [500 - 14, 0.75],
    [500 - 42, 0.25],
    [500, 1],
    [520, 1],
  ])('pointer at %d (band depth from the inner edge) gives speed %d', (y, speed) => {
    expect(autoScrollSpeed(y, area)).toBeCloseTo(speed, 10);
  });

  it.each([
    [1, 0, 16 * 0.65],
    [1, 100, 32 * 0.65],
    [-0.5, 10, -0.5 * 10 * 0.65],
    [0, 16, 0],
  ])('speed %d over a gap of %d ms steps %d px', (speed, gap, step) => {
    expect(autoScrollStep(speed, gap)).toBeCloseTo(step, 10);
  });
});
