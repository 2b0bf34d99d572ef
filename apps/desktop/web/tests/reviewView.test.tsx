import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

afterEach(cleanup);
import { importColumn, ReviewView, type ReviewBridge } from '../src/agents/review/ReviewView';
import type { RewriteProposal, Snapshot } from '../src/bridge/types';
import { boardSnapshot } from './support/board';
import { deferred } from './support/deferred';

describe('import column', () => {
  it.each<[string, Snapshot, string]>([
    ['first column local id', boardSnapshot([], { columns: [{ id: '["a.md","next"]', local_id: 'next', name: 'N', done: false }] }), 'next'],
    ['first column id', boardSnapshot([], { columns: [{ id: 'doing', name: 'Doing', done: false }] }), 'doing'],
    ['no columns', boardSnapshot([], { columns: [] }), 'todo'],
  ])('%s', (_name, snapshot, expected) => {
    expect(importColumn(snapshot)).toBe(expected);
  });
});

describe('ReviewView', () => {
  const proposal: RewriteProposal = {
    proposed: 'x',
    base_hash: 'h1',
    diff: { hunks: [{ kind: 'added', text: '- [ ] x', left_line: null, right_line: 1 }], added: 1, removed: 0 },
  };

  function bridge(): ReviewBridge & { applyRewrite: ReturnType<typeof vi.fn> } {
    return {
      scanRepository: vi.fn(async () => ({
        report: { loose_checkboxes: [{ path: 'a.md', line: 1, text: 'x', completed: false }], code_comments: [], stats: { files_scanned: 1, files_skipped: 0, duplicates_filtered: 0 } },
        rewrite: proposal,
      })),
      historyList: vi.fn(async () => []),
      historyPreview: vi.fn(async () => proposal),
      applyRewrite: vi.fn(),
      alignmentPrompt: vi.fn(async () => 'p'),
    } as unknown as ReviewBridge & { applyRewrite: ReturnType<typeof vi.fn> };
  }

  it('without a snapshot asks for a project', () => {
    render(<ReviewView snapshot={null} readOnly={false} onSnapshot={vi.fn()} bridge={bridge()} />);
    expect(screen.getByText('请先打开一个项目。')).toBeTruthy();
  });

  it('a write that lands after the screen was left is not applied', async () => {
    const b = bridge();
    const written = deferred<Snapshot>();
    b.applyRewrite.mockReturnValue(written.promise);
    const onSnapshot = vi.fn();
    const view = render(<ReviewView snapshot={boardSnapshot([])} readOnly={false} onSnapshot={onSnapshot} bridge={b} />);
    fireEvent.click(screen.getByRole('button', { name: '扫描' }));
    await screen.findByTestId('scan-summary');
    fireEvent.click(screen.getByRole('button', { name: '预览导入' }));
    await screen.findByRole('heading', { name: '导入扫描结果' });
    fireEvent.click(screen.getByRole('button', { name: '确认并写入' }));
    expect(screen.getByRole('button', { name: '写入中…' })).toBeTruthy();
    expect(b.applyRewrite).toHaveBeenCalledWith(proposal, 'scan-import', null, 'todo', null, '/home/u/demo/MIRL.md');
    view.unmount();
    await act(async () => written.resolve(boardSnapshot([])));
    expect(onSnapshot).not.toHaveBeenCalled();
    expect(b.historyList).not.toHaveBeenCalled();
  });
});
