import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { TaskCard, type TaskCardProps } from '../src/board/TaskCard';
import { quickMoveActions, TaskContextMenu } from '../src/board/TaskContextMenu';
import { PriorityScopeDialog } from '../src/board/PriorityScopeDialog';
import { singleLine } from '../src/board/BodyEditor';
import type { BoardTask } from '../src/bridge/types';
import { boardTask, defaultColumns } from './support/board';

afterEach(cleanup);
beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    cb(0);
    return 1;
  });
});

const targets = { todo: defaultColumns[0]!, doing: defaultColumns[1]!, done: defaultColumns[2]! };

function card(task: BoardTask, props: Partial<TaskCardProps> = {}) {
  const handlers = {
    onSetCompleted: vi.fn(),
    onSetPartial: vi.fn(async () => true),
    onSetFailed: vi.fn(async () => true),
    onSetBody: vi.fn(async () => true),
    onMove: vi.fn(),
    onSetPriority: vi.fn(),
  };
  const all: TaskCardProps = { task, columns: defaultColumns, moveTargets: targets, busy: false, readOnly: false, ...handlers, ...props };
  const view = render(<TaskCard {...all} />);
  const article = view.container.querySelector('article')!;
  return { ...handlers, article, view, props: all };
}

describe('priority keys', () => {
  it.each([
    ['2', 2],
    ['0', null],
  ])('"%s" on the focused card sends %s', (key, priority) => {
    const { article, onSetPriority } = card(boardTask('t1', { priority: 2 }));
    article.focus();
    const event = fireEvent.keyDown(article, { key });
    expect(event).toBe(false); // default prevented
    expect(onSetPriority).toHaveBeenCalledWith('t1', priority);
  });

  it('ignores "5", a key inside a control and a busy card', () => {
    const { article, onSetPriority, view, props } = card(boardTask('t1'));
    fireEvent.keyDown(article, { key: '5' });
    fireEvent.keyDown(within(article).getByRole('button', { name: '完成“task t1”' }), { key: '2' });
    view.rerender(<TaskCard {...props} busy />);
    fireEvent.keyDown(article, { key: '3' });
    expect(onSetPriority).not.toHaveBeenCalled();
    expect(article.textContent).toContain('写入中');
    expect(article.className).toContain('is-busy');
  });
});

describe('task menu', () => {
  const open = (task: BoardTask, props: Partial<TaskCardProps> = {}) => {
    const c = card(task, props);
    c.article.focus();
    fireEvent.keyDown(c.article, { key: 'F10', shiftKey: true });
    return c;
  };

  it('Shift+F10 opens the menu with its first entry focused; Escape returns to the card', () => {
    const { article } = open(boardTask('t1'));
    const menu = screen.getByRole('menu', { name: '“task t1”的任务菜单' });
    expect(document.activeElement?.textContent).toBe('开始处理（Doing）');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(menu.isConnected).toBe(false);
    expect(document.activeElement).toBe(article);
  });

  it('ArrowDown on the last entry wraps; Tab closes and refocuses', () => {
    const { article } = open(boardTask('t1'));
    const menu = screen.getByRole('menu', { name: '“task t1”的任务菜单' });
    const items = within(menu).getAllByRole('menuitem').filter((b) => !(b as HTMLButtonElement).disabled);
    items.at(-1)!.focus();
    fireEvent.keyDown(items.at(-1)!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0]!, { key: 'Tab' });
    expect(document.activeElement).toBe(article);
  });

  it('quick moves of an open Todo task and of a completed Doing task', () => {
    expect(quickMoveActions(boardTask('a'), targets).map((a) => a.label)).toEqual(['开始处理（Doing）', '标为完成（Done）']);
    expect(quickMoveActions(boardTask('a', { column: 'doing' }), targets).map((a) => a.label)).toEqual(['移回 Todo', '标为完成（Done）']);
    expect(quickMoveActions(boardTask('a', { completed: true, column: 'doing' }), targets).map((a) => a.label)).toEqual([
      '归档到（Done）',
      '继续处理（Doing）',
      '恢复到 Todo',
    ]);
    expect(quickMoveActions(boardTask('a', { completed: true, column: 'done' }), targets).map((a) => a.label)).toEqual([
      '继续处理（Doing）',
      '恢复到 Todo',
    ]);
    const onlyDone = { todo: null, doing: null, done: defaultColumns[2]! };
    expect(quickMoveActions(boardTask('a', { column: 'done' }), onlyDone).map((a) => a.label)).toEqual(['标为完成（Done）']);
  });

  it('move sub-menu marks the current column, ArrowRight opens it focused and ArrowLeft returns', () => {
    open(boardTask('t1'));
    const opener = screen.getByRole('menuitem', { name: /移动到…/ });
    opener.focus();
    fireEvent.keyDown(opener, { key: 'ArrowRight' });
    const sub = screen.getByRole('menu', { name: '移动到列' });
    const todo = within(sub).getByRole('menuitem', { name: /Todo/ }) as HTMLButtonElement;
    expect(todo.disabled).toBe(true);
    expect(todo.textContent).toContain('当前');
    expect(document.activeElement?.textContent).toContain('Doing');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(screen.queryByRole('menu', { name: '移动到列' })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('a completed task in Doing keeps Doing enabled; the current priority is disabled', () => {
    const { onMove } = open(boardTask('t1', { completed: true, column: 'doing', priority: 3 }));
    fireEvent.click(screen.getByRole('menuitem', { name: /移动到…/ }));
    const doing = within(screen.getByRole('menu', { name: '移动到列' })).getByRole('menuitem', { name: /Doing/ }) as HTMLButtonElement;
    expect(doing.disabled).toBe(false);
    fireEvent.click(doing);
    expect(onMove).toHaveBeenCalledWith('t1', 'doing');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('priority entries: current disabled unless allowed', () => {
    render(
      <TaskContextMenu task={boardTask('t', { priority: 2 })} columns={defaultColumns} targets={targets} x={10} y={10} onMove={() => undefined} onSetPriority={() => undefined} onClose={() => undefined} />,
    );
    fireEvent.click(screen.getByRole('menuitem', { name: /优先级…/ }));
    const sub = screen.getByRole('menu', { name: '设置优先级' });
    expect((within(sub).getByRole('menuitem', { name: /!2 高/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(sub).getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['!1 最高1', '!2 高2', '!3 中3', '!4 低4', '清除优先级0']);
    cleanup();
    render(
      <TaskContextMenu task={boardTask('t', { priority: 2 })} allowCurrentPriority columns={defaultColumns} targets={targets} x={10} y={10} onMove={() => undefined} onSetPriority={() => undefined} onClose={() => undefined} />,
    );
    fireEvent.click(screen.getByRole('menuitem', { name: /优先级…/ }));
    expect((screen.getByRole('menuitem', { name: /!2 高/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a source without columns offers column set-up and the start entry', () => {
    const onConfigureColumns = vi.fn();
    const task = boardTask('a', { source_path: 'x.md', column: null, source_writable: true });
    open(task, { columns: [{ id: 'y:todo', name: 'Todo', done: false, source_path: 'y.md' }], onConfigureColumns });
    expect(screen.getByText('当前来源未定义列，无法移动任务。')).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: '开始处理' }));
    expect(onConfigureColumns).toHaveBeenCalledWith(task, expect.any(HTMLElement), true);
  });
});

describe('body editor', () => {
  it('Enter opens it with the caret at the end; a pasted break becomes a space', async () => {
    const { article, onSetBody } = card(boardTask('t1', { body: 'old' }));
    article.focus();
    fireEvent.keyDown(article, { key: 'Enter' });
    const field = screen.getByRole('textbox', { name: '任务正文 Markdown' }) as HTMLTextAreaElement;
    expect(screen.getByRole('dialog', { name: '编辑任务正文' })).toBeTruthy();
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(3);
    fireEvent.change(field, { target: { value: 'first\n  second' } });
    expect(field.value).toBe('first second');
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
    });
    expect(onSetBody).toHaveBeenCalledWith('t1', 'first second');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an outside press keeps a changed draft open, closes once reverted; Escape refocuses the card', () => {
    const { article } = card(boardTask('t1', { body: 'old' }));
    article.focus();
    fireEvent.keyDown(article, { key: 'F2' });
    const field = screen.getByRole('textbox', { name: '任务正文 Markdown' });
    fireEvent.change(field, { target: { value: 'changed' } });
    fireEvent.pointerDown(document.body);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'old' } });
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
    article.focus();
    fireEvent.keyDown(article, { key: 'Enter' });
    fireEvent.keyDown(screen.getByRole('textbox', { name: '任务正文 Markdown' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(article);
  });

  it('a read-only source opens a viewer', () => {
    const { article } = card(boardTask('t1', { source_path: 'a.md', source_writable: false }));
    article.focus();
    fireEvent.keyDown(article, { key: 'Enter' });
    expect(screen.getByRole('dialog', { name: '任务正文 · 只读' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '保存' })).toBeNull();
  });

  it('singleLine', () => {
    expect(singleLine('a \r\n\t b\nc  d')).toBe('a b c  d');
  });
});

describe('outcome form', () => {
  it('partial opens at the progress with slider and number bound; Enter records', async () => {
    const { article, onSetPartial } = card(boardTask('t1', { progress: 70 }));
    fireEvent.click(within(article).getByRole('button', { name: '部分完成“task t1”' }));
    const slider = screen.getByRole('slider', { name: '完成比例' }) as HTMLInputElement;
    const number = screen.getByRole('spinbutton', { name: '完成比例数值' }) as HTMLInputElement;
    expect([slider.value, number.value]).toEqual(['70', '70']);
    fireEvent.change(slider, { target: { value: '80' } });
    expect(number.value).toBe('80');
    const note = screen.getByRole('textbox', { name: '进度说明' });
    expect(document.activeElement).toBe(note);
    fireEvent.change(note, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: '记录' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(note, { target: { value: ' most of it ' } });
    await act(async () => {
      fireEvent.submit(note.closest('form')!);
    });
    expect(onSetPartial).toHaveBeenCalledWith('t1', 80, 'most of it');
    expect(screen.queryByRole('form')).toBeNull();
  });

  it('Escape closes the form without reaching the card; a failed write keeps it', async () => {
    const onSetFailed = vi.fn(async () => false);
    const { article, onSetPriority } = card(boardTask('t1'), { onSetFailed });
    fireEvent.click(within(article).getByRole('button', { name: '记录“task t1”的失败' }));
    const note = screen.getByRole('textbox', { name: '失败原因' });
    fireEvent.change(note, { target: { value: 'broke' } });
    await act(async () => {
      fireEvent.submit(note.closest('form')!);
    });
    expect(onSetFailed).toHaveBeenCalledWith('t1', 'broke');
    expect(screen.getByRole('form', { name: '记录“task t1”的失败' })).toBeTruthy();
    fireEvent.keyDown(note, { key: 'Escape' });
    expect(screen.queryByRole('form')).toBeNull();
    fireEvent.keyDown(note, { key: '2' });
    expect(onSetPriority).not.toHaveBeenCalled();
  });
});

describe('card states', () => {
  it('an id-less task shows "no-id" and opens neither menu nor editor', () => {
    const { article } = card(boardTask(null));
    expect(article.querySelector('.task-id')!.textContent).toBe('no-id');
    article.focus();
    fireEvent.keyDown(article, { key: 'Enter' });
    fireEvent.keyDown(article, { key: 'F10', shiftKey: true });
    fireEvent.click(article.querySelector('.task-card__body')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(article.getAttribute('draggable')).toBe('false');
  });

  it('an unmanaged source: " · 只读", disabled checkbox, no tools', () => {
    const { article } = card(boardTask('t', { source_path: 'notes/a.md', source_writable: false }));
    expect(article.querySelector('.task-source')!.textContent).toBe('notes/a.md · 只读');
    expect((within(article).getByRole('button', { name: '完成“task t”' }) as HTMLButtonElement).disabled).toBe(true);
    expect(article.querySelector('.outcome-button, .move-menu')).toBeNull();
    expect(article.getAttribute('aria-disabled')).toBe('true');
  });

  it('a completed task with progress and failure shows neither chip', () => {
    const { article } = card(boardTask('t', { completed: true, progress: 40, failed_on: '2026-01-01' }));
    expect(article.textContent).not.toContain('◐');
    expect(article.textContent).not.toContain('⚠');
    expect(article.querySelector('.outcome-button')).toBeNull();
    expect(article.getAttribute('aria-label')).toBe('已完成 Project Task：task t');
  });

  it('evidence shows on a focus card only', () => {
    const evidence = `${'a'.repeat(40)}..${'b'.repeat(40)}`;
    const focus = card(boardTask('t', { evidence }), { variant: 'focus' });
    expect(focus.article.querySelector('.task-evidence')!.textContent).toBe('🔗 aaaaaaa…');
    cleanup();
    const plain = card(boardTask('t', { evidence }));
    expect(plain.article.querySelector('.task-evidence')).toBeNull();
  });

  it.each([
    ['2026-13-01', false, false, '2026-13-01'],
    ['2000-01-03', false, true, null],
    ['2000-01-03', true, false, null],
  ])('due %s completed %s overdue %s', (due, completed, overdue, text) => {
    const { article } = card(boardTask('t', { due, completed }));
    const chip = article.querySelector('.due-date')!;
    expect(chip.classList.contains('due-date--overdue')).toBe(overdue);
    if (text) expect(chip.textContent).toBe(text);
  });

  it('drag start puts the id into "text/plain" with effect "move"', () => {
    const onDragStart = vi.fn();
    const { article } = card(boardTask('t9'), { onDragStart });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: 'all' };
    fireEvent.dragStart(article, { dataTransfer });
    expect(data.get('text/plain')).toBe('t9');
    expect(dataTransfer.effectAllowed).toBe('move');
    expect(onDragStart).toHaveBeenCalledWith('t9');
  });
});

describe('link menu on a body', () => {
  it('opens on an http link, not on mailto', () => {
    const { article } = card(boardTask('t', { body: 'see [doc](HTTPS://example.com/) or [mail](mailto:a@b.c)' }));
    fireEvent.click(within(article).getByText('doc'));
    expect(screen.getByRole('menu', { name: '链接操作' })).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu', { name: '链接操作' })).toBeNull();
    fireEvent.click(within(article).getByText('mail'));
    expect(screen.queryByRole('menu', { name: '链接操作' })).toBeNull();
    expect(screen.getByRole('dialog', { name: '编辑任务正文' })).toBeTruthy();
  });
});

describe('PriorityScopeDialog', () => {
  it('offers both scopes, cycles with Tab and cancels with Escape', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<PriorityScopeDialog task={boardTask('a', { body: '**big** job' })} descendantCount={2} priority={1} busy={false} onCancel={onCancel} onConfirm={onConfirm} />);
    const dialog = screen.getByRole('dialog', { name: '这个任务包含子任务' });
    expect(dialog.textContent).toContain('将「big job」移到 !1 最高。选择这次要改动的范围。');
    const [only, all, cancel] = within(dialog).getAllByRole('button');
    expect(document.activeElement).toBe(only);
    expect(all!.textContent).toBe('同时修改 2 个子任务');
    fireEvent.keyDown(only!, { key: 'Tab' });
    fireEvent.keyDown(all!, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel!, { key: 'Tab' });
    expect(document.activeElement).toBe(only);
    fireEvent.click(only!);
    expect(onConfirm).toHaveBeenCalledWith('task');
    fireEvent.keyDown(only!, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });
});
