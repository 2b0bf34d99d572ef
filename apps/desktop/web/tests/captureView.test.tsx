import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { CaptureView, type CaptureViewProps } from '../src/capture/CaptureView';
import { DELETE_CONFIRM } from '../src/capture/CaptureItem';
import { migrationReport } from '../src/capture/InboxMigrationRow';
import { AppShell } from '../src/shell/AppShell';
import type { ShellController } from '../src/shell/shellController';
import { resetAppSettingsForTests } from '../src/app/settings';
import { saveEnrollment } from '../src/board/sources/enrollment';
import type { Capture, TaskSource } from '../src/bridge/types';
import { boardSnapshot, defaultColumns, taskSource } from './support/board';
import { deferred } from './support/deferred';
import { fakeShellController } from './support/shell';

beforeEach(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement['getContext'];
  localStorage.clear();
  resetAppSettingsForTests();
});
afterEach(cleanup);

const NOTICE = '分拣依赖单个可写来源，请先在「任务来源」选择已管理文件。个人随记仍可记录。';
const notes: Capture[] = [
  { id: 'cap-2', created_at: 'not a time', text: 'second' },
  { id: 'cap-1', created_at: '2026-05-09T18:05:00+08:00', text: 'first' },
];

function view(extra: Partial<CaptureViewProps> = {}) {
  const props: CaptureViewProps = {
    snapshot: boardSnapshot([]),
    captures: notes,
    capturesLoading: false,
    busyKeys: new Set(),
    partialTriages: new Map(),
    readOnly: false,
    onAppend: vi.fn(async () => true),
    onDelete: vi.fn(),
    onTriage: vi.fn(),
    onBack: vi.fn(),
    ...extra,
  };
  return { props, ...render(<CaptureView {...props} />) };
}
const item = (text: string) => within(screen.getByText(text).closest('article') as HTMLElement);

describe('CaptureView', () => {
  it('marks a busy row and keeps the other rows usable', () => {
    view({ busyKeys: new Set(['capture:cap-2']) });
    const busy = screen.getByText('second').closest('article')!;
    expect(busy.className).toContain('is-busy');
    expect(item('second').getByText('处理中')).toBeTruthy();
    expect((item('second').getByRole('button', { name: '分拣为任务' }) as HTMLButtonElement).disabled).toBe(true);
    expect((item('first').getByRole('button', { name: '分拣为任务' }) as HTMLButtonElement).disabled).toBe(false);
    // A text that is no valid time is shown unchanged.
    expect(item('second').getByText('not a time')).toBeTruthy();
  });

  it('chooses again when the chosen column is no longer offered', () => {
    const { props, rerender } = view();
    const picker = () => item('first').getByRole('button', { name: '选择目标列' });
    expect(picker().textContent).toBe('Todo');
    const next = boardSnapshot([], { columns: [defaultColumns[2]!, { id: 'later', name: 'Later', done: false }] });
    rerender(<CaptureView {...props} snapshot={next} />);
    expect(picker().textContent).toBe('Later');
    fireEvent.click(item('first').getByRole('button', { name: '分拣为任务' }));
    expect(props.onTriage).toHaveBeenCalledWith('cap-1', 'later');
    // Only a done column: it is offered anyway.
    rerender(<CaptureView {...props} snapshot={boardSnapshot([], { columns: [defaultColumns[2]!] })} />);
    expect(picker().textContent).toBe('Done');
  });

  it('names a partial triage without a task id "no-id"', () => {
    view({ partialTriages: new Map([['cap-1', { taskId: '', message: '任务已创建，Capture 仍保留。' }]]) });
    expect(item('first').getByRole('status').textContent).toContain('Project Task no-id 已经写入。');
  });

  it('stores from the field by Meta+Enter, saving while busy, and empties it only on success', async () => {
    const answer = deferred<boolean>();
    const onAppend = vi.fn(() => answer.promise);
    const { props, rerender } = view({ onAppend });
    const field = screen.getByLabelText('记下一件还没想清楚的事') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: ' 原话 ' } });
    fireEvent.keyDown(field, { key: 'Enter', metaKey: true });
    expect(onAppend).toHaveBeenCalledWith(' 原话 ');
    rerender(<CaptureView {...props} onAppend={onAppend} busyKeys={new Set(['capture:new'])} />);
    const button = screen.getByRole('button', { name: '保存中' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
    expect(onAppend).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(true));
    expect(field.value).toBe('');
    // A plain Enter is a new line, not a save.
    fireEvent.change(field, { target: { value: 'x' } });
    rerender(<CaptureView {...props} onAppend={onAppend} />);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onAppend).toHaveBeenCalledTimes(1);
  });

  it('shows three loading bars while the list is read', () => {
    view({ capturesLoading: true });
    expect(screen.getByRole('status', { name: '正在读取随记' }).children).toHaveLength(3);
    expect(screen.queryByText('first')).toBeNull();
  });

  it('in read-only mode disables every control', () => {
    view({ readOnly: true });
    const field = screen.getByLabelText('记下一件还没想清楚的事') as HTMLTextAreaElement;
    expect(field.disabled).toBe(true);
    expect(field.placeholder).toBe('只读模式下不能新增随记');
    expect((screen.getByRole('button', { name: '只读' }) as HTMLButtonElement).disabled).toBe(true);
    for (const button of screen.getAllByRole('button', { name: /^删除 Capture：|选择目标列/ })) {
      expect((button as HTMLButtonElement).disabled).toBe(true);
    }
  });
});

function shellController(sources: TaskSource[] | undefined, selected: string | null, extra: Partial<ShellController> = {}) {
  // Columns of a project with sources name their file, as the normaliser gives them.
  const file = selected ?? 'MIRL.md';
  const columns = defaultColumns.map((c) => ({ ...c, id: JSON.stringify([file, c.id]), source_path: file, local_id: c.id }));
  const snapshot = boardSnapshot([], sources ? { sources, selected_source: selected, columns } : {});
  return fakeShellController(snapshot, { captures: notes, ...extra });
}

describe('AppShell on capture triage', { timeout: 20_000 }, () => {
  it.each([
    ['a single task file', undefined, null, false],
    ['a writable managed source', [taskSource('MIRL.md')], 'MIRL.md', false],
    // All sources shown: one managed file is the source; of two, one must be chosen.
    ['no source chosen and one managed file', [taskSource('MIRL.md')], null, false],
    ['no source chosen among two managed files', [taskSource('MIRL.md'), taskSource('docs/MIRL.md')], null, true],
    ['an unmanaged source', [taskSource('MIRL.md'), taskSource('a.md', { status: 'unmanaged' })], 'a.md', true],
    ['a read-only managed source', [taskSource('MIRL.md'), taskSource('b.md', { writable: false })], 'b.md', true],
  ])('with %s the triage follows the selected source', (_name, sources, selected, unavailable) => {
    // Every source is enrolled, so no first-run question covers the screen.
    if (sources) saveEnrollment(boardSnapshot([]).project_path, sources.map((s) => s.path), sources.map((s) => s.path));
    const controller = shellController(sources, selected);
    render(<AppShell useController={() => controller} initialView="capture" />);
    expect(screen.queryByText(NOTICE) !== null).toBe(unavailable);
    const triage = screen.getAllByRole('button', { name: '分拣为任务' }) as HTMLButtonElement[];
    expect(triage.every((b) => b.disabled)).toBe(unavailable);
  });

  it('reads the notes on entry, wires the operations, and goes back to the Inbox', async () => {
    const controller = shellController(undefined, null);
    render(<AppShell useController={() => controller} initialView="capture" />);
    expect(controller.refreshCaptures).toHaveBeenCalledTimes(1);
    fireEvent.click(item('first').getByRole('button', { name: '分拣为任务' }));
    expect(controller.triageCapture).toHaveBeenCalledWith('cap-1', 'todo');
    // Deleting asks first in the interface's own dialog; declining deletes nothing.
    fireEvent.click(item('first').getByRole('button', { name: '删除 Capture：first' }));
    fireEvent.click(within(await screen.findByRole('alertdialog', { name: DELETE_CONFIRM })).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(controller.deleteCapture).not.toHaveBeenCalled();
    fireEvent.click(item('first').getByRole('button', { name: '删除 Capture：first' }));
    fireEvent.click(within(await screen.findByRole('alertdialog', { name: DELETE_CONFIRM })).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(controller.deleteCapture).toHaveBeenCalledWith('cap-1'));
    fireEvent.click(screen.getByRole('button', { name: '返回收件箱' }));
    expect(screen.queryByTestId('capture-view')).toBeNull();
    expect(screen.getByRole('heading', { name: '收件箱' })).toBeTruthy();
  });
});

describe('migration report', () => {
  it.each([
    [{ migrated: 0, archived_to: '' }, '没有需要迁移的随记（inbox.md 不存在或为空）'],
    [{ migrated: 2, archived_to: '/home/a/.mirl/inbox.md.migrated-20250101-120000' }, '已迁移 2 条随记到收件箱，原文件改名 inbox.md.migrated-20250101-120000'],
    [{ migrated: 3, archived_to: 'C:\\Users\\a\\.mirl\\inbox.md.migrated-1' }, '已迁移 3 条随记到收件箱，原文件改名 inbox.md.migrated-1'],
    [{ migrated: 1, archived_to: 'inbox.md.old' }, '已迁移 1 条随记到收件箱，原文件改名 inbox.md.old'],
  ])('%j reads %s', (result, text) => {
    expect(migrationReport(result)).toBe(text);
  });
});
