import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { BatchAdoptDialog, PREVIEW_SOURCE_MISMATCH } from '../src/board/sources/BatchAdoptDialog';
import { tabStops } from '../src/board/focusTrap';
import type { RewriteProposal, TaskSource } from '../src/bridge/types';

afterEach(cleanup);

const source = (path: string, extra: Partial<TaskSource> = {}): TaskSource => ({
  path,
  status: 'unmanaged',
  writable: false,
  preview: '',
  preview_truncated: false,
  loose_candidates: 0,
  loose: false,
  error: null,
  revision: 'r',
  task_count: 2,
  completion_policy: 'normal',
  ...extra,
});

const proposal = (path: string, added: number): RewriteProposal => ({
  source_path: path,
  proposed: '',
  base_hash: `hash-${path}`,
  diff: { hunks: [{ kind: 'added', text: 'x', left_line: null, right_line: 1 }], added, removed: 0 },
});

const lead = () => screen.getByTestId('batch-adopt-lead').textContent;

describe('BatchAdoptDialog', () => {
  it('previews loosely read sources loosely and refuses a preview that names another file', async () => {
    const loadPreview = vi.fn(async (path: string) => proposal(path === 'b.md' ? 'other.md' : path, 3));
    render(
      <BatchAdoptDialog
        sources={[source('a.md', { loose: true }), source('b.md')]}
        readOnly={false}
        loadPreview={loadPreview}
        onAdopt={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '预览差异（2）' })));
    expect(loadPreview.mock.calls).toEqual([
      ['a.md', true],
      ['b.md', false],
    ]);
    expect(lead()).toBe('已生成 1 个文件的差异，共新增 3 行。1 个文件无法预览，将被跳过。文件若在确认前被外部改动，服务会拒绝写入并停止。');
    const row = within(document.querySelector('[data-path="b.md"]') as HTMLElement);
    expect(row.getByText(PREVIEW_SOURCE_MISMATCH)).toBeTruthy();
    expect(row.getByText('无法预览')).toBeTruthy();
    expect(screen.getByRole('button', { name: '确认接管并写入（1）' })).toBeTruthy();
  });

  it('sends only the previewed sources with their hashes; a run that breaks off names the next file', async () => {
    const onAdopt = vi.fn(async (_list: unknown, progress: (p: string, o: 'adopted' | 'failed', m?: string) => void) => {
      progress('a.md', 'adopted');
      throw new Error('connection lost');
    });
    render(
      <BatchAdoptDialog
        sources={[source('a.md'), source('b.md'), source('c.md')]}
        readOnly={false}
        loadPreview={async (path) => proposal(path, 1)}
        onAdopt={onAdopt}
        onClose={vi.fn()}
      />,
    );
    fireEvent.click(screen.getByLabelText('接管 b.md'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '预览差异（2）' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '确认接管并写入（2）' })));
    expect(onAdopt.mock.calls[0]![0]).toEqual([
      { path: 'a.md', baseHash: 'hash-a.md' },
      { path: 'c.md', baseHash: 'hash-c.md' },
    ]);
    expect(lead()).toBe('已接管 1 个文件；在「c.md」停止：connection lost 未接管的文件保持原样，重新预览后可再试。');
  });

  it('read-only offers no preview', () => {
    render(<BatchAdoptDialog sources={[source('a.md')]} readOnly loadPreview={vi.fn()} onAdopt={vi.fn()} onClose={vi.fn()} />);
    expect((screen.getByRole('button', { name: '预览差异（1）' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('tabStops', () => {
  it('keeps enabled controls and the checked radio only', () => {
    const root = document.createElement('div');
    root.innerHTML = `
      <button id="ok">a</button><button disabled>b</button>
      <input type="radio" name="m" id="on" checked><input type="radio" name="m">
      <fieldset disabled><input id="in-disabled"></fieldset>
      <div hidden><button>hidden</button></div>
      <span tabindex="0" id="span"></span><button tabindex="-1">skipped</button>
      <a href="#x" id="link">x</a><a>no href</a>`;
    expect(tabStops(root).map((el) => el.id)).toEqual(['ok', 'on', 'span', 'link']);
  });
});
