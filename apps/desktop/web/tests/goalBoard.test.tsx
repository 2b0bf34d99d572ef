import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { GoalView } from '../src/board/GoalView';
import { OutcomeDialog } from '../src/board/OutcomeDialog';
import { CompleteConfirmDialog } from '../src/board/CompleteConfirmDialog';
import { columnRoles } from '../src/board/columnRoles';
import { dropDestination, isDraggableTask } from '../src/board/goalDropController';
import { GOAL_LAYOUT_KEY } from '../src/board/goalLayout';
import { resetAppSettingsForTests } from '../src/app/settings';
import type { BoardScreenProps } from '../src/shell/BoardPlaceholder';
import type { Snapshot } from '../src/bridge/types';
import { boardSnapshot, boardTask, taskSource } from './support/board';

beforeEach(() => {
  localStorage.clear();
  resetAppSettingsForTests();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    cb(0);
    return 1;
  });
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
});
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
    onSetLooseSource: vi.fn(async () => undefined),
    onOpenScan: vi.fn(),
    ...extra,
  };
  const r = render(<GoalView {...props} />);
  return { props, ...r };
}

function dataTransfer() {
  const data = new Map<string, string>();
  return { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '', effectAllowed: 'all', dropEffect: 'none' };
}

const region = (name: string) => document.querySelector(`[data-region="${name}"]`) as HTMLElement;
const announcement = () => screen.getByTestId('goal-announcement').textContent;

describe('drag and drop', () => {
  it('a Todo card dropped on the focus region moves to the top of Doing and is announced', async () => {
    const { props } = view(boardSnapshot([boardTask('a'), boardTask('b', { column: 'doing' })]));
    const card = document.querySelector('[data-task-id="a"]') as HTMLElement;
    const dt = dataTransfer();
    fireEvent.dragStart(card, { dataTransfer: dt });
    expect(dt.getData('text/plain')).toBe('a');
    fireEvent.dragOver(region('focus'), { dataTransfer: dt });
    expect(dt.dropEffect).toBe('move');
    expect(region('focus').classList.contains('is-drop-target')).toBe(true);
    await act(async () => {
      fireEvent.drop(region('focus'), { dataTransfer: dt });
    });
    expect(props.onMove).toHaveBeenCalledWith('a', 'doing');
    expect(announcement()).toBe('“task a”已移动到Doing顶部');
    expect(region('focus').classList.contains('is-drop-target')).toBe(false);
  });

  it('a Doing card dropped on the focus region stays and sends nothing', async () => {
    const { props } = view(boardSnapshot([boardTask('b', { column: 'doing' })]));
    const dt = dataTransfer();
    fireEvent.dragStart(document.querySelector('[data-task-id="b"]')!, { dataTransfer: dt });
    fireEvent.dragOver(region('focus'), { dataTransfer: dt });
    await act(async () => {
      fireEvent.drop(region('focus'), { dataTransfer: dt });
    });
    expect(props.onMove).not.toHaveBeenCalled();
    expect(announcement()).toBe('“task b”仍在Doing');
  });

  it('a completed task dropped on its own open lane still sends', async () => {
    const { props } = view(boardSnapshot([boardTask('c', { completed: true, column: 'todo' })]));
    const dt = dataTransfer();
    fireEvent.dragStart(document.querySelector('[data-task-id="c"]')!, { dataTransfer: dt });
    const lane = document.querySelector('[data-lane="todo"]') as HTMLElement;
    fireEvent.dragOver(lane, { dataTransfer: dt });
    await act(async () => {
      fireEvent.drop(lane, { dataTransfer: dt });
    });
    expect(props.onMove).toHaveBeenCalledWith('c', 'todo');
  });

  it('a drag released where it entered, with no dragover, is accepted and lands', async () => {
    const { props } = view(boardSnapshot([boardTask('a'), boardTask('b', { column: 'doing' })]));
    const dt = dataTransfer();
    fireEvent.dragStart(document.querySelector('[data-task-id="a"]')!, { dataTransfer: dt });
    // The browser decides whether a drop may follow from whether the dragenter was cancelled.
    const head = region('focus').querySelector('.goal-region__head')!;
    expect(fireEvent.dragEnter(head, { dataTransfer: dt })).toBe(false);
    expect(dt.dropEffect).toBe('move');
    expect(region('focus').classList.contains('is-drop-target')).toBe(true);
    await act(async () => {
      fireEvent.drop(head, { dataTransfer: dt });
    });
    expect(props.onMove).toHaveBeenCalledWith('a', 'doing');
  });

  it('a dragenter where the task cannot go is not accepted', () => {
    view(boardSnapshot([boardTask('a')]), { readOnly: true });
    const dt = dataTransfer();
    dt.dropEffect = 'move';
    expect(fireEvent.dragEnter(region('focus'), { dataTransfer: dt })).toBe(true);
    expect(dt.dropEffect).toBe('none');
    expect(document.querySelector('.is-drop-target')).toBeNull();
  });

  it('read-only: a dragover ends with "none" and no zone is a drop target', () => {
    view(boardSnapshot([boardTask('a')]), { readOnly: true });
    const dt = dataTransfer();
    dt.dropEffect = 'move';
    fireEvent.dragOver(region('focus'), { dataTransfer: dt });
    expect(dt.dropEffect).toBe('none');
    expect(document.querySelector('.is-drop-target')).toBeNull();
  });

  it('drag leave onto a child keeps the target', () => {
    view(boardSnapshot([boardTask('a')]));
    const dt = dataTransfer();
    fireEvent.dragStart(document.querySelector('[data-task-id="a"]')!, { dataTransfer: dt });
    fireEvent.dragOver(region('focus'), { dataTransfer: dt });
    const leave = (relatedTarget: Element | null) =>
      act(() => {
        region('focus').dispatchEvent(new MouseEvent('dragleave', { bubbles: true, relatedTarget }));
      });
    leave(region('focus').querySelector('.goal-region__head'));
    expect(region('focus').classList.contains('is-drop-target')).toBe(true);
    leave(document.body);
    expect(region('focus').classList.contains('is-drop-target')).toBe(false);
  });

  it('a failed move says the task stayed', async () => {
    view(boardSnapshot([boardTask('a')]), { onMove: vi.fn(async () => false) });
    const dt = dataTransfer();
    fireEvent.dragStart(document.querySelector('[data-task-id="a"]')!, { dataTransfer: dt });
    fireEvent.dragOver(region('done'), { dataTransfer: dt });
    await act(async () => {
      fireEvent.drop(region('done'), { dataTransfer: dt });
    });
    expect(announcement()).toBe('“task a”没有移动，仍保留原位置');
  });

  it('destinations follow the dragged task\'s own source', () => {
    const columns = ['x', 'y'].flatMap((s) => [
      { id: `${s}:todo`, local_id: 'todo', name: 'Todo', done: false, source_path: `${s}.md` },
      { id: `${s}:doing`, local_id: 'doing', name: 'Doing', done: false, source_path: `${s}.md` },
      { id: `${s}:done`, local_id: 'done', name: 'Done', done: true, source_path: `${s}.md` },
    ]);
    const snap = boardSnapshot([], { columns, sources: [taskSource('x.md'), taskSource('y.md', { writable: false })], selected_source: null });
    const roles = columnRoles(columns);
    const task = boardTask('t', { source_path: 'y.md', column: 'y:todo', source_writable: true });
    expect(dropDestination(snap, roles, task, { column: 'x:doing', role: 'focus' })?.id).toBe('y:doing');
    expect(dropDestination(snap, roles, task, { column: 'x:done', role: 'done' })?.id).toBe('y:done');
    expect(dropDestination(snap, roles, task, { column: 'x:todo', role: null })?.id).toBe('x:todo');
    expect(isDraggableTask(snap, task, false)).toBe(false);
    expect(isDraggableTask(snap, { ...task, source_path: 'x.md' }, false)).toBe(true);
  });
});

describe('a new snapshot', () => {
  it('redraws what changed in it, and the cards call the current handlers', async () => {
    const tasks = () => [boardTask('a'), boardTask('b'), boardTask('c', { column: 'doing' })];
    const { props, rerender } = view(boardSnapshot(tasks()));
    const checkOf = (id: string) => document.querySelector(`[data-task-id="${id}"] .task-check`) as HTMLButtonElement;
    const onSetCompleted = vi.fn(async () => true);
    // New objects throughout, as every snapshot brings; two tasks read differently.
    const next = tasks();
    next[0] = { ...next[0]!, body: 'task a, **renamed**' };
    next[1] = { ...next[1]!, tags: ['ui'] };
    const copied = () => boardSnapshot([]).columns.map((c) => ({ ...c }));
    rerender(<GoalView {...props} snapshot={boardSnapshot(next, { columns: copied() })} busyKeys={new Set(['task:c'])} onSetCompleted={onSetCompleted} />);
    expect(document.querySelector('[data-task-id="a"] .task-card__body')!.textContent).toBe('task a, renamed');
    expect(document.querySelector('[data-task-id="b"] .task-tag')!.textContent).toBe('#ui');
    expect(document.querySelector('[data-task-id="c"]')!.textContent).toContain('写入中');
    expect(checkOf('c').disabled).toBe(true);
    await act(async () => {
      fireEvent.click(checkOf('b'));
    });
    expect(onSetCompleted).toHaveBeenCalledWith('b', true);
    expect(props.onSetCompleted).not.toHaveBeenCalled();

    // A renamed column reaches the move menu of a card whose task did not change.
    const renamed = copied().map((c) => (c.id === 'doing' ? { ...c, name: 'Doing now' } : c));
    rerender(<GoalView {...props} snapshot={boardSnapshot(next, { columns: renamed })} onSetCompleted={onSetCompleted} />);
    fireEvent.keyDown(document.querySelector('[data-task-id="b"]')!, { key: 'F10', shiftKey: true });
    expect(screen.getByRole('menu').textContent).toContain('Doing now');
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });

    rerender(<GoalView {...props} snapshot={boardSnapshot(next, { columns: renamed })} readOnly onSetCompleted={onSetCompleted} />);
    expect(checkOf('a').disabled).toBe(true);
  });
});

describe('focus limit and queue', () => {
  const three = () =>
    boardSnapshot([boardTask('d1', { column: 'doing' }), boardTask('d2', { column: 'doing', progress: 30 }), boardTask('d3', { column: 'doing' })]);

  it('shows one focus card and queues the rest; "提到最前" moves with force', async () => {
    const { props } = view(three());
    expect(document.querySelectorAll('.task-card--focus')).toHaveLength(1);
    expect(screen.getByText('「Doing」还有 2 项未展开')).toBeTruthy();
    const rows = document.querySelectorAll('.focus-queue__row');
    expect(rows[0]!.textContent).toContain('◐ 30%');
    await act(async () => {
      fireEvent.click(within(rows[0] as HTMLElement).getByRole('button', { name: '提到最前' }));
    });
    expect(props.onMove).toHaveBeenCalledWith('d2', 'doing');
  });

  it('limits stay within 1 to 5 and survive a new view', () => {
    view(three());
    const minus = screen.getByRole('button', { name: '减少同时显示数' }) as HTMLButtonElement;
    const plus = screen.getByRole('button', { name: '增加同时显示数' }) as HTMLButtonElement;
    expect(minus.disabled).toBe(true);
    for (let i = 0; i < 4; i++) fireEvent.click(plus);
    expect(plus.disabled).toBe(true);
    expect(JSON.parse(localStorage.getItem(GOAL_LAYOUT_KEY)!).focusLimit).toBe(5);
    fireEvent.click(screen.getByRole('button', { name: '收起待办' }));
    cleanup();
    view(three());
    expect(document.querySelectorAll('.task-card--focus')).toHaveLength(3);
    expect(screen.getByRole('button', { name: '展开待办' })).toBeTruthy();
  });
});

describe('filters and texts', () => {
  const today = '2026-05-10';
  const dated = () => {
    const overdue = boardTask('o', { due: '2026-05-01' });
    const soon = boardTask('s', { due: '2026-05-12' });
    return boardSnapshot(
      [overdue, soon, boardTask('n'), boardTask('f', { column: 'doing' }), boardTask('z', { column: 'done', completed: true })],
      { today: { overdue: [overdue], today: [], upcoming: [soon], next: [] } },
    );
  };

  it('chip counts, a disabled empty chip and lane empty texts', () => {
    void today;
    view(dated());
    const chip = (key: string) => document.querySelector(`[data-filter="${key}"]`) as HTMLButtonElement;
    expect(chip('all').textContent).toBe('全部4');
    expect(chip('overdue').textContent).toBe('逾期1');
    expect(chip('today').disabled).toBe(true);
    fireEvent.click(chip('overdue'));
    expect(document.querySelectorAll('[data-lane="todo"] .task-card')).toHaveLength(1);
    expect(screen.getByText('筛选：逾期')).toBeTruthy();
    // The focus and done regions stay unfiltered.
    expect(region('focus').querySelectorAll('.task-card')).toHaveLength(1);
    expect(region('done').querySelectorAll('.task-card')).toHaveLength(1);
  });

  it('a filter hiding a lane\'s tasks', () => {
    const snap = dated();
    snap.tasks = snap.tasks.filter((t) => t.id !== 'o');
    snap.today.overdue = [];
    snap.today.today = [boardTask('elsewhere')];
    view(snap);
    fireEvent.click(document.querySelector('[data-filter="today"]')!);
    expect(screen.getByText('当前筛选下没有任务。')).toBeTruthy();
  });

  it('"today" over a lane without open tasks', () => {
    const other = boardTask('q', { column: 'doing', due: '2026-05-10' });
    view(boardSnapshot([other], { today: { overdue: [], today: [other], upcoming: [], next: [] } }));
    fireEvent.click(document.querySelector('[data-filter="today"]')!);
    expect(screen.getByText('给任务加上截止日期，它们会出现在这里。')).toBeTruthy();
  });

  it('a single open column: no backlog lanes', () => {
    view(boardSnapshot([boardTask('a', { column: 'only' })], { columns: [{ id: 'only', name: 'Only', done: false }] }));
    expect(screen.getByText('没有待办列；所有活动工作都在 Only。')).toBeTruthy();
    expect(document.querySelector('#goal-done-region')).toBeNull();
  });

  it('multi-source titles and lane headers', () => {
    const columns = ['a.md', 'b.md'].flatMap((s) => [
      { id: `${s}:todo`, local_id: 'todo', name: 'Todo', done: false, source_path: s },
      { id: `${s}:doing`, local_id: 'doing', name: 'Doing', done: false, source_path: s },
      { id: `${s}:done`, local_id: 'done', name: 'Done', done: true, source_path: s },
    ]);
    view(
      boardSnapshot([boardTask('t', { column: 'a.md:todo', source_path: 'a.md', source_writable: true })], {
        columns,
        sources: [taskSource('a.md'), taskSource('b.md')],
        selected_source: null,
      }),
    );
    expect(document.querySelector('#goal-focus-title')!.textContent).toBe('推进中');
    expect(document.querySelector('#goal-done-title')!.textContent).toBe('已完成');
    expect([...document.querySelectorAll('.todo-lane__name')].map((n) => n.textContent)).toEqual(['Todo · a.md', 'Todo · b.md']);
  });
});

describe('empty screen', () => {
  it('read but empty with loose candidates offers loose reading', () => {
    const { props } = view(
      boardSnapshot([], { sources: [taskSource('MIRL.md', { task_count: 0, loose_candidates: 4 })], selected_source: 'MIRL.md' }),
    );
    expect(screen.getByText('还没有 Project Task')).toBeTruthy();
    expect(screen.getByText('文件已读取，其中没有复选框')).toBeTruthy();
    expect(screen.getByText('不过「MIRL.md」里有「- 」列表项（4 行）。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '启用宽松解析' }));
    expect(props.onSetLooseSource).toHaveBeenCalledWith('MIRL.md', true);
    fireEvent.click(screen.getByRole('button', { name: '扫描这个仓库' }));
    expect(props.onOpenScan).toHaveBeenCalled();
  });
});

describe('empty screen of sources that failed to read', () => {
  const yaml = 'frontmatter is not valid YAML: mapping values are not allowed here at line 2';
  const broken = (path: string, error: string | null = yaml) =>
    taskSource(path, { status: 'error', writable: false, error });
  // [case, sources, selected source, errors listed (path + text) or null for the ordinary empty screen]
  const cases: Array<[string, ReturnType<typeof taskSource>[], string | null, string[] | null]> = [
    ['the only source', [broken('MIRL.md')], null, [`MIRL.md${yaml}`]],
    ['every source, each with its text', [broken('MIRL.md'), broken('docs/MIRL.md', 'git conflict marker found on line 4')], null, [
      `MIRL.md${yaml}`,
      'docs/MIRL.mdgit conflict marker found on line 4',
    ]],
    ['a failure without a text', [broken('MIRL.md', null)], null, ['MIRL.md读取错误']],
    ['one of two, the other read but empty', [broken('MIRL.md'), taskSource('docs/MIRL.md')], null, null],
    ['a readable selected source beside a broken one', [broken('MIRL.md'), taskSource('docs/MIRL.md')], 'docs/MIRL.md', null],
  ];
  it.each(cases)('%s', (_name, sources, selected, errors) => {
    view(boardSnapshot([], { sources, selected_source: selected }));
    const empty = screen.getByTestId('goal-empty');
    if (errors) {
      expect(within(empty).getByRole('heading').textContent).toBe('任务来源读取失败');
      expect(empty.textContent).not.toContain('还没有 Project Task');
      expect(empty.textContent).not.toContain('来源已连接');
      expect(within(empty).getAllByRole('listitem').map((li) => li.textContent)).toEqual(errors);
    } else {
      expect(within(empty).getByRole('heading').textContent).toBe('还没有 Project Task');
      expect(within(empty).queryByRole('list', { name: '读取错误' })).toBeNull();
    }
  });
});

describe('OutcomeDialog', () => {
  const available = boardTask('a', { progress: 40, evidence_availability: { status: 'available', from: 'c0ffee1', to: 'beef002' } });

  it('needs a note and a percent within 1–99', () => {
    render(<OutcomeDialog task={available} busy={false} onCancel={() => undefined} onConfirm={() => undefined} />);
    const confirm = screen.getByRole('button', { name: '确认完成' }) as HTMLButtonElement;
    const note = screen.getByRole('textbox', { name: '完成说明' });
    expect(document.activeElement).toBe(note);
    fireEvent.change(note, { target: { value: '   ' } });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(note, { target: { value: 'ok' } });
    expect(confirm.disabled).toBe(false);
    fireEvent.click(screen.getByRole('radio', { name: /部分完成/ }));
    const percent = screen.getByRole('spinbutton', { name: '完成比例' }) as HTMLInputElement;
    expect(percent.value).toBe('40');
    for (const bad of ['0', '100']) {
      fireEvent.change(percent, { target: { value: bad } });
      expect((screen.getByRole('button', { name: '确认部分完成' }) as HTMLButtonElement).disabled).toBe(true);
    }
    // Switching outcomes keeps the note.
    fireEvent.click(screen.getByRole('radio', { name: /失败/ }));
    expect((screen.getByRole('textbox', { name: '失败原因' }) as HTMLTextAreaElement).value).toBe('ok');
  });

  it.each([
    ['attached', false, { outcome: 'done', note: 'shipped', evidence: { from: 'c0ffee1', to: 'beef002' } }],
    ['unticked', true, { outcome: 'done', note: 'shipped' }],
  ])('done with evidence %s', (_name, untick, expected) => {
    const onConfirm = vi.fn();
    render(<OutcomeDialog task={available} busy={false} onCancel={() => undefined} onConfirm={onConfirm} />);
    if (untick) fireEvent.click(screen.getByRole('checkbox', { name: /附带 Git 物证/ }));
    fireEvent.change(screen.getByRole('textbox', { name: '完成说明' }), { target: { value: ' shipped ' } });
    fireEvent.click(screen.getByRole('button', { name: '确认完成' }));
    expect(onConfirm).toHaveBeenCalledWith(expected);
  });

  it('without evidence shows the reason; a task without progress opens at 50; Escape while busy does nothing', () => {
    const onCancel = vi.fn();
    const view1 = render(<OutcomeDialog task={boardTask('b')} busy onCancel={onCancel} onConfirm={() => undefined} />);
    expect(view1.baseElement.textContent).toContain('物证不可用');
    expect(view1.baseElement.textContent).toContain('当前任务没有可用的 Git 物证区间。');
    expect(screen.getByRole('button', { name: '写入中…' })).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
    view1.rerender(<OutcomeDialog task={boardTask('b')} busy={false} onCancel={onCancel} onConfirm={() => undefined} />);
    fireEvent.click(screen.getByRole('radio', { name: /部分完成/ }));
    expect((screen.getByRole('spinbutton', { name: '完成比例' }) as HTMLInputElement).value).toBe('50');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });
});

describe('CompleteConfirmDialog', () => {
  it('focuses "完成"; Enter confirms, composing Enter does not, Escape cancels', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<CompleteConfirmDialog task={boardTask('a')} busy={false} onCancel={onCancel} onConfirm={onConfirm} />);
    expect(document.activeElement?.textContent).toContain('完成');
    fireEvent.keyDown(document, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(document, { key: 'Enter', keyCode: 229 });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
