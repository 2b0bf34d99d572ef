import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { AppShell } from '../src/shell/AppShell';
import { CommandBar, type CommandBarProps } from '../src/shell/CommandBar';
import { LoadingState } from '../src/shell/LoadingState';
import { MobileTabBar } from '../src/shell/MobileTabBar';
import { Sidebar } from '../src/shell/Sidebar';
import { StatusBanner } from '../src/shell/StatusBanner';
import type { ShellController, ShellSnapshot, ShellTask } from '../src/shell/shellController';
import { clearTrackingLog, trackingLog } from '../src/app/tracking';
import { resetAppSettingsForTests } from '../src/app/settings';
import { boardSnapshot, boardTask, taskSource } from './support/board';
import { fakeShellController } from './support/shell';

beforeEach(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
  localStorage.clear();
  resetAppSettingsForTests();
  clearTrackingLog();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const t = (id: string, extra: Partial<ShellTask> = {}) => boardTask(id, extra);
const snap = boardSnapshot;

function fakeController(snapshot: ShellSnapshot | null, extra: Partial<ShellController> = {}): ShellController {
  return fakeShellController(snapshot, extra);
}

// The whole shell renders many parts; a loaded machine needs more than the default time.
describe('AppShell', { timeout: 20_000 }, () => {
  it('opens on Goal, records page views and shows the counts', () => {
    const board = snap([t('a', { priority: 2 }), t('b'), t('c', { indent_level: 1 }), t('d', { column: 'done' })], {
      today: { overdue: [t('a')], today: [t('b'), t('x')], upcoming: [t('c')], next: [] },
    });
    const controller = fakeController(board);
    render(<AppShell useController={() => controller} />);
    expect(trackingLog()).toEqual([{ kind: 'pageview', path: '/goal' }]);
    const side = within(document.querySelector('.sidebar') as HTMLElement);
    const goal = side.getByRole('button', { name: '目标' });
    expect(goal.getAttribute('aria-current')).toBe('page');
    expect(goal.querySelector('.primary-nav__badge')!.textContent).toBe('3');
    // Groups: a (rated), b with child c (unrated); d sits in Done.
    expect(side.getByRole('button', { name: '象限' }).querySelector('.primary-nav__badge')!.textContent).toBe('1');
    fireEvent.click(side.getByRole('button', { name: '象限' }));
    expect(trackingLog().at(-1)).toEqual({ kind: 'pageview', path: '/quadrant' });
    expect(screen.getByTestId('quadrant-view').textContent).toContain('task a');
  });

  it('shows the agent hint after three completed tasks until dismissed for good', () => {
    const board = snap([t('a', { completed: true }), t('b', { completed: true }), t('c', { completed: true })]);
    const controller = fakeController(board);
    const first = render(<AppShell useController={() => controller} />);
    expect(screen.getByRole('note').textContent).toContain('mirl hooks install');
    fireEvent.click(screen.getByRole('button', { name: '知道了' }));
    expect(screen.queryByText('让 agent 自动读到这份清单？')).toBeNull();
    first.unmount();
    render(<AppShell useController={() => controller} />);
    expect(screen.queryByText('让 agent 自动读到这份清单？')).toBeNull();
  });

  it('is read-only while a source operation runs, without calling the device view-only', () => {
    const controller = fakeController(snap([t('a')]), { sourceBusy: true });
    render(<AppShell useController={() => controller} />);
    // Opening a local project is no read-only service: the notice and the project tooltips stay away.
    expect(screen.queryByTestId('read-only-notice')).toBeNull();
    expect(document.querySelector('.command-project')!.getAttribute('title')).toBe('打开或切换项目');
    expect(document.querySelector('.sidebar [title="查看项目连接方式（当前服务只读）"]')).toBeNull();
    expect((screen.getByTestId('quick-add-body') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '只读' })).toBeTruthy();
  });

  it('shows the single-source text on review for an unselected multi-source board', () => {
    const controller = fakeController(
      snap([t('a')], { sources: [taskSource('a.md'), taskSource('b.md')], selected_source: null }),
    );
    render(<AppShell useController={() => controller} />);
    fireEvent.click(within(document.querySelector('.sidebar') as HTMLElement).getByRole('button', { name: '扫描与历史' }));
    expect(screen.getByText('扫描、历史与对齐提示词依赖单个来源。请先在「任务来源」选择已管理文件。')).toBeTruthy();
  });

  it('a long press on a tab opens settings at "tabs" without switching views', () => {
    vi.useFakeTimers();
    const controller = fakeController(snap([t('a')]));
    render(<AppShell useController={() => controller} />);
    const tab = screen.getByTestId('mobile-tab-bar').querySelector('[data-view="reading"]')!;
    fireEvent.pointerDown(tab, { pointerType: 'touch', clientX: 10, clientY: 10 });
    act(() => vi.advanceTimersByTime(400));
    fireEvent.pointerUp(tab);
    fireEvent.click(tab);
    expect(screen.getByRole('dialog', { name: '设置' }).getAttribute('data-section')).toBe('tabs');
    expect(trackingLog().filter((e) => e.kind === 'pageview')).toEqual([{ kind: 'pageview', path: '/goal' }]);
    expect(trackingLog()).toContainEqual({ kind: 'event', name: 'settings_open' });
  });
});

describe('MobileTabBar long press', () => {
  function setup() {
    const onChangeView = vi.fn();
    const onEditTabs = vi.fn();
    render(
      <MobileTabBar
        activeView="goal"
        order={['goal', 'reading', 'capture', 'overview']}
        tabStyle="apple"
        counts={{ goal: 2 }}
        settingsOpen={false}
        onChangeView={onChangeView}
        onToggleSettings={() => undefined}
        onEditTabs={onEditTabs}
      />,
    );
    return { onChangeView, onEditTabs, bar: screen.getByTestId('mobile-tab-bar') };
  }

  it('counts tabs plus one and skips ids without a navigation entry', () => {
    const { bar } = setup();
    expect(bar.getAttribute('data-count')).toBe('4');
    expect(bar.style.getPropertyValue('--mobile-tab-count')).toBe('4');
    expect(bar.querySelector('[data-view="capture"]')).toBeNull();
  });

  it.each([
    ['an 8 px drift still fires', 8, 400, true],
    ['a 9 px drift cancels', 9, 400, false],
    ['an earlier release does not fire', 0, 399, false],
  ])('%s', (_name, drift, wait, fires) => {
    vi.useFakeTimers();
    const { onChangeView, onEditTabs, bar } = setup();
    const tab = bar.querySelector('[data-view="reading"]')!;
    fireEvent.pointerDown(tab, { pointerType: 'touch', clientX: 50, clientY: 50 });
    fireEvent.pointerMove(tab, { pointerType: 'touch', clientX: 50 + drift, clientY: 50 });
    act(() => vi.advanceTimersByTime(wait));
    fireEvent.pointerUp(tab);
    act(() => vi.advanceTimersByTime(500));
    fireEvent.click(tab);
    expect(onEditTabs).toHaveBeenCalledTimes(fires ? 1 : 0);
    expect(onChangeView).toHaveBeenCalledTimes(fires ? 0 : 1);
  });

  it('a secondary mouse button does not start a press', () => {
    vi.useFakeTimers();
    const { onEditTabs, bar } = setup();
    fireEvent.pointerDown(bar.querySelector('[data-view="goal"]')!, { pointerType: 'mouse', button: 2 });
    act(() => vi.advanceTimersByTime(1000));
    expect(onEditTabs).not.toHaveBeenCalled();
  });
});

describe('CommandBar', () => {
  function bar(props: Partial<CommandBarProps> = {}) {
    const onAddTask = vi.fn(async () => true);
    const all: CommandBarProps = {
      snapshot: snap([]),
      projectBusy: false,
      addBusy: false,
      readOnly: false,
      onChooseProject: vi.fn(),
      onRefresh: vi.fn(),
      onOpenProviderSettings: vi.fn(),
      onAddTask,
      newTaskSource: null,
      onNewTaskSource: vi.fn(),
      ...props,
    };
    const view = render(<CommandBar {...all} />);
    return { onAddTask, props: all, ...view };
  }

  it('without a project', () => {
    bar({ snapshot: null });
    expect((screen.getByTestId('quick-add-body') as HTMLInputElement).placeholder).toBe('先选择一个项目');
    expect(screen.queryByRole('combobox', { name: '新增到列' })).toBeNull();
    expect(document.querySelector('.revision-chip code')!.textContent).toBe('—');
    expect((screen.getByRole('button', { name: '重新载入 Snapshot' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('sends text as typed to the first open column, refuses blanks', async () => {
    const { onAddTask } = bar();
    const field = screen.getByTestId('quick-add-body');
    fireEvent.change(field, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: '添加' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  lead' } });
    await act(async () => {
      fireEvent.submit(field.closest('form')!);
    });
    expect(onAddTask).toHaveBeenCalledWith('  lead', 'todo');
    expect((field as HTMLInputElement).value).toBe('');
  });

  it('multi-source stays disabled until a managed writable source is chosen', () => {
    const multi = snap([], {
      columns: [
        { id: 'a:todo', name: 'Todo', done: false, source_path: 'a.md' },
        { id: 'b:done', name: 'Done', done: true, source_path: 'b.md' },
        { id: 'b:next', name: 'Next', done: false, source_path: 'b.md' },
      ],
      sources: [
        taskSource('a.md'),
        taskSource('b.md'),
        taskSource('c.md', { status: 'unmanaged', writable: false }),
      ],
      selected_source: null,
    });
    const { rerender, props } = bar({ snapshot: multi });
    fireEvent.change(screen.getByTestId('quick-add-body'), { target: { value: 'x' } });
    expect((screen.getByRole('button', { name: '添加' }) as HTMLButtonElement).disabled).toBe(true);
    const sources = screen.getByRole('combobox', { name: '新增到来源' }) as HTMLSelectElement;
    expect([...sources.options].map((o) => o.value)).toEqual(['', 'a.md', 'b.md']);
    rerender(<CommandBar {...props} newTaskSource="b.md" />);
    expect((screen.getByRole('button', { name: '添加' }) as HTMLButtonElement).disabled).toBe(false);
    const columns = screen.getByRole('combobox', { name: '新增到列' }) as HTMLSelectElement;
    expect([...columns.options].map((o) => o.value)).toEqual(['b:done', 'b:next']);
    expect(columns.value).toBe('b:next');
  });

  it('an all-done board preselects the first column; revisions show their tail', () => {
    bar({ snapshot: snap([], { revision: 'abcdefgh', columns: [{ id: 'd1', name: 'D1', done: true }, { id: 'd2', name: 'D2', done: true }] }) });
    expect((screen.getByRole('combobox', { name: '新增到列' }) as HTMLSelectElement).value).toBe('d1');
    expect(document.querySelector('.revision-chip code')!.textContent).toBe('abcdefgh');
    cleanup();
    bar();
    expect(document.querySelector('.revision-chip code')!.textContent).toBe('23456789');
  });

  it('Ctrl+K focuses the field, but not in read-only mode', () => {
    const view = bar();
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByTestId('quick-add-body'));
    (document.activeElement as HTMLElement).blur();
    view.rerender(<CommandBar {...view.props} readOnly />);
    const event = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(document.body);
  });
});

describe('frame pieces', () => {
  it('sidebar shortcut texts', () => {
    const props = {
      activeView: 'goal' as const,
      counts: {},
      readOnly: false,
      onChangeView: () => undefined,
      onChooseProject: () => undefined,
      onOpenSettings: () => undefined,
    };
    const view = render(<Sidebar {...props} status={{ projectPath: null, syncState: 'idle', shortcutState: 'registered' }} />);
    expect(view.container.textContent).toContain('Ctrl+Shift+Space');
    expect(view.container.textContent).toContain('未选择项目');
    expect(view.container.textContent).not.toContain('⌘');
    view.rerender(
      <Sidebar
        {...props}
        status={{ projectPath: 'C:\\p\\demo\\MIRL.md', syncState: 'error', shortcutState: 'unavailable', shortcutMessage: 'capture window is unavailable' }}
      />,
    );
    expect(view.container.textContent).toContain('快捷键冲突');
    expect(screen.getByTitle('capture window is unavailable').textContent).toBe('capture window is unavailable');
    expect(view.container.textContent).toContain('需要处理');
    expect(view.container.textContent).toContain('demo');
    view.rerender(<Sidebar {...props} status={{ projectPath: null, syncState: 'idle', shortcutState: 'unavailable' }} />);
    expect(view.container.textContent).toContain('快捷键不可用');
  });

  it('loading state guide toggles and creates', () => {
    const create = vi.fn();
    render(<LoadingState phase="no-project" onChooseProject={() => undefined} onRetry={() => undefined} onCreateMirlMd={create} />);
    const toggle = screen.getByRole('button', { name: '还没有 MIRL.md？' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(screen.getByRole('note').textContent).toContain('将在所选目录写入一份空的 MIRL.md');
    fireEvent.click(screen.getByRole('button', { name: '选择目录并创建 MIRL.md' }));
    expect(create).toHaveBeenCalledTimes(1);
    fireEvent.click(toggle);
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('load error has no guide and reloads', () => {
    const retry = vi.fn();
    render(<LoadingState phase="load-error" onChooseProject={() => undefined} onRetry={retry} />);
    expect(screen.getByText('项目没有载入')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '还没有 MIRL.md？' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重新载入' }));
    expect(retry).toHaveBeenCalled();
  });

  it.each([
    ['error', 'alert'],
    ['info', 'status'],
  ] as const)('a %s banner has role %s, a reload and a close that does not reload', (tone, role) => {
    const retry = vi.fn();
    const dismiss = vi.fn();
    render(<StatusBanner banner={{ tone, title: 'T', detail: 'D' }} onRetry={retry} onDismiss={dismiss} />);
    const banner = screen.getByRole(role);
    expect(banner.className).toBe(`status-banner status-banner--${tone}`);
    fireEvent.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(dismiss).toHaveBeenCalled();
    expect(retry).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '重新载入' }));
    expect(retry).toHaveBeenCalled();
  });
});
