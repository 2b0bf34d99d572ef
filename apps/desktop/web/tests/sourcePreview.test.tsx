import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import {
  ADOPT_UNCONFIRMED,
  PREVIEW_MISMATCH,
  adoptFailedText,
  createSourcePreviewController,
  type PreviewedSource,
} from '../src/board/sources/sourcePreviewController';
import { SourcePreview, type SourcePreviewProps } from '../src/board/sources/SourcePreview';
import type { RewriteProposal } from '../src/bridge/types';
import { deferred, flush, type Deferred } from './support/deferred';
import { taskSource } from './support/board';

afterEach(cleanup);

const PATH = 'notes/checklist.md';
const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

function proposal(path = PATH, hash = 'h1'): RewriteProposal {
  return {
    source_path: path,
    base_hash: hash,
    proposed: '---\nmirl-spec: 1\n---\n- [ ] a <!--t:ad0001-->\n',
    diff: {
      hunks: [
        { kind: 'added', text: '---', left_line: null, right_line: 1 },
        { kind: 'removed', text: '- [ ] a', left_line: 1, right_line: null },
        { kind: 'added', text: '- [ ] a <!--t:ad0001-->', left_line: null, right_line: 2 },
      ],
      added: 2,
      removed: 1,
    },
  };
}

/** Ports whose answers the test gives by hand. */
function scripted() {
  const previews: Array<{ path: string; loose: boolean; answer: Deferred<RewriteProposal> }> = [];
  const adopts: Array<{ path: string; hash: string; answer: Deferred<boolean> }> = [];
  return {
    previews,
    adopts,
    ports: {
      previewAdopt: (path: string, loose: boolean) => {
        const answer = deferred<RewriteProposal>();
        previews.push({ path, loose, answer });
        return answer.promise;
      },
      adopt: (path: string, hash: string) => {
        const answer = deferred<boolean>();
        adopts.push({ path, hash, answer });
        return answer.promise;
      },
    },
  };
}

const unmanaged: PreviewedSource = { path: PATH, status: 'unmanaged', loose: false };

async function previewed(source: PreviewedSource = unmanaged) {
  const s = scripted();
  const c = createSourcePreviewController(source, { readOnly: false }, s.ports);
  void c.prepare();
  s.previews[0]!.answer.resolve(proposal());
  await flush();
  return { ...s, c };
}

describe('source preview controller', () => {
  it('previews with the loose flag, once while busy, and adopts with the preview base hash', async () => {
    const s = scripted();
    const c = createSourcePreviewController({ ...unmanaged, loose: true }, { readOnly: false }, s.ports);
    void c.prepare();
    void c.prepare();
    expect(s.previews).toHaveLength(1);
    expect(s.previews[0]).toMatchObject({ path: PATH, loose: true });
    expect(c.getState().busy).toBe(true);
    s.previews[0]!.answer.resolve(proposal(PATH, 'base-7'));
    await flush();
    expect(c.getState()).toMatchObject({ busy: false, error: null });
    expect(c.getState().preview?.base_hash).toBe('base-7');

    void c.adopt();
    void c.adopt();
    expect(s.adopts).toEqual([expect.objectContaining({ path: PATH, hash: 'base-7' })]);
    s.adopts[0]!.answer.resolve(true);
    await flush();
    expect(c.getState()).toMatchObject({ busy: false, error: null });
  });

  it('refuses a preview that names another source', async () => {
    const s = scripted();
    const c = createSourcePreviewController(unmanaged, { readOnly: false }, s.ports);
    void c.prepare();
    s.previews[0]!.answer.resolve(proposal('notes/other.md'));
    await flush();
    expect(c.getState()).toMatchObject({ preview: null, busy: false, error: PREVIEW_MISMATCH });
    void c.adopt();
    expect(s.adopts).toHaveLength(0);
  });

  it.each([
    ['a failed preview', 'preview'],
    ['a conflict on adopt', 'adopt'],
  ] as const)('%s keeps the failure text', async (_name, where) => {
    if (where === 'preview') {
      const s = scripted();
      const c = createSourcePreviewController(unmanaged, { readOnly: false }, s.ports);
      void c.prepare();
      s.previews[0]!.answer.reject('only an unmanaged valid source can be adopted');
      await flush();
      expect(c.getState()).toMatchObject({ preview: null, busy: false, error: 'only an unmanaged valid source can be adopted' });
      return;
    }
    const { c, adopts } = await previewed();
    void c.adopt();
    adopts[0]!.answer.reject(CONFLICT);
    await flush();
    // The old preview is gone: only a new one can be confirmed.
    expect(c.getState()).toMatchObject({ preview: null, busy: false, error: adoptFailedText(CONFLICT) });
    expect(c.getState().error).toBe(`接管未完成，文件未按此预览写入。${CONFLICT} 请重新读取并预览。`);
  });

  it('an adopt answered false keeps the preview and says the write was not confirmed', async () => {
    const { c, adopts } = await previewed();
    void c.adopt();
    adopts[0]!.answer.resolve(false);
    await flush();
    expect(c.getState().error).toBe(ADOPT_UNCONFIRMED);
    expect(c.getState().preview).not.toBeNull();
  });

  it('read-only, an error source or a cancel while busy do nothing', async () => {
    const s = scripted();
    const error = createSourcePreviewController({ path: 'broken.md', status: 'error', loose: false }, { readOnly: false }, s.ports);
    void error.prepare();
    const ro = createSourcePreviewController(unmanaged, { readOnly: true }, s.ports);
    void ro.prepare();
    expect(s.previews).toHaveLength(0);
    ro.setReadOnly(false);
    void ro.prepare();
    expect(s.previews).toHaveLength(1);

    const { c, adopts } = await previewed();
    c.setReadOnly(true);
    void c.adopt();
    expect(adopts).toHaveLength(0);
    c.setReadOnly(false);
    void c.adopt();
    c.cancel();
    expect(c.getState().preview).not.toBeNull();
    adopts[0]!.answer.reject(CONFLICT);
    await flush();
    expect(c.getState().preview).toBeNull();
  });

  it('drops answers that arrive after the view has gone', async () => {
    const s = scripted();
    const c = createSourcePreviewController(unmanaged, { readOnly: false }, s.ports);
    const seen = vi.fn();
    c.subscribe(seen);
    void c.prepare();
    seen.mockClear();
    c.dispose();
    s.previews[0]!.answer.resolve(proposal());
    await flush();
    expect(seen).not.toHaveBeenCalled();
    expect(c.getState()).toMatchObject({ preview: null, busy: true });
  });
});

function view(extra: Partial<SourcePreviewProps> = {}) {
  const s = scripted();
  const props: SourcePreviewProps = {
    source: taskSource(PATH, { status: 'unmanaged', writable: false, preview: '- [ ] a\n', task_count: 1 }),
    readOnly: false,
    loadPreview: s.ports.previewAdopt,
    onAdopt: s.ports.adopt,
    onSetLoose: vi.fn(async () => undefined),
    onBack: vi.fn(),
    ...extra,
  };
  return { ...s, props, ...render(<SourcePreview {...props} />) };
}

const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;

describe('SourcePreview', () => {
  it('shows the raw text, then the adoption diff labelled 接管后, and back to the raw text on cancel', async () => {
    const { previews } = view({ source: taskSource(PATH, { status: 'unmanaged', preview: '- [ ] a\n', preview_truncated: true }) });
    expect(screen.getByRole('region', { name: '来源只读预览' })).toBeTruthy();
    expect(screen.getByLabelText('来源原文').textContent).toBe('- [ ] a\n');
    expect(screen.getByText('原文只显示前 16 KB；接管差异与写入使用完整文件。')).toBeTruthy();
    expect(screen.getByText('发现普通任务清单，当前只读。先查看接管 diff，确认后才加入工具管理。')).toBeTruthy();
    fireEvent.click(button('预览接管差异')!);
    expect(button('生成预览…')!.disabled).toBe(true);
    await act(async () => {
      previews[0]!.answer.resolve(proposal());
    });
    expect(screen.getByRole('heading', { name: '接管差异预览' })).toBeTruthy();
    expect([...document.querySelectorAll('.diff-head__label')].map((e) => e.textContent)).toEqual([PATH, '接管后']);
    expect(screen.queryByLabelText('来源原文')).toBeNull();
    fireEvent.click(button('取消接管')!);
    expect(screen.getByLabelText('来源原文')).toBeTruthy();
  });

  it('an error source shows its error and raw text but offers neither adoption nor loose reading', () => {
    view({
      source: taskSource('broken.md', {
        status: 'error',
        writable: false,
        preview: '<<<<<<< HEAD\n',
        error: 'git conflict marker found on line 4; file is read-only',
        loose_candidates: 3,
      }),
    });
    expect(screen.getByRole('alert').textContent).toBe('git conflict marker found on line 4; file is read-only');
    expect(screen.getByLabelText('来源原文').textContent).toBe('<<<<<<< HEAD\n');
    expect(screen.getByText('此来源读取或解析失败；仅展示原文，不写入。')).toBeTruthy();
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(['返回任务看板', '任务看板']);
  });

  it.each([
    ['offered', { task_count: 0, loose_candidates: 4 }, true, true],
    ['not without candidates', { task_count: 0, loose_candidates: 0 }, true, false],
    ['not with checkboxes', { task_count: 2, loose_candidates: 4 }, true, false],
    ['not without a setter', { task_count: 0, loose_candidates: 4 }, false, false],
  ] as const)('loose offer: %s', (_name, counts, setter, offered) => {
    view({
      source: taskSource('notes/list.md', { status: 'unmanaged', writable: false, ...counts }),
      ...(setter ? {} : { onSetLoose: undefined }),
    });
    expect(Boolean(screen.queryByText(`这个文件里没有复选框，但有 ${counts.loose_candidates} 个「- 」列表项。`))).toBe(offered);
    expect(Boolean(button('启用宽松解析'))).toBe(offered);
  });

  it('switching loose reading on and off goes through the setter; a loose source names the items it converts', () => {
    const list = taskSource('notes/list.md', { status: 'unmanaged', writable: false, task_count: 0, loose_candidates: 4 });
    const first = view({ source: list });
    fireEvent.click(button('启用宽松解析')!);
    expect(first.props.onSetLoose).toHaveBeenCalledWith('notes/list.md', true);
    cleanup();

    const second = view({ source: { ...list, loose: true, task_count: 4 } });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toContain('宽松解析 · Beta');
    expect(screen.queryByText(/这个文件里没有复选框/)).toBeNull();
    fireEvent.click(button('关闭宽松解析')!);
    expect(second.props.onSetLoose).toHaveBeenCalledWith('notes/list.md', false);
    fireEvent.click(button('预览接管差异（转换 4 个列表项）')!);
    expect(second.previews[0]).toMatchObject({ path: 'notes/list.md', loose: true });
  });

  it('read-only disables adoption and says why', () => {
    view({ readOnly: true });
    expect(screen.getByText('服务当前只读，不能接管文件。')).toBeTruthy();
    expect(button('预览接管差异')!.disabled).toBe(true);
  });
});
