import { describe, expect, it, vi } from 'vitest';
import {
  createColumnSetupController,
  type ColumnSetupPorts,
} from '../src/board/columnSetup/columnSetupController';
import type { ColumnPreview, ColumnSetupOptions, ColumnSetupSelection } from '../src/bridge/types';
import { deferred, flush, type Deferred } from './support/deferred';

const CONFLICT = 'optimistic lock failed: file changed since it was read; rebase required';

function options(extra: Partial<ColumnSetupOptions> = {}): ColumnSetupOptions {
  return {
    source_path: 'notes/inbox.md',
    base_hash: 'h1',
    configured: false,
    headings: [{ name: '想法', line: 4, selectable: true, reason: null }],
    ...extra,
  };
}

function preview(selection: ColumnSetupSelection, hash = 'h1'): ColumnPreview {
  return {
    source_path: 'notes/inbox.md',
    base_hash: hash,
    selection,
    columns: [],
    proposed: '',
    diff: { hunks: [], added: 1, removed: 0 },
  };
}

/** A bridge whose every answer the test gives by hand, in any order. */
function scripted() {
  const calls = { options: [] as Deferred<ColumnSetupOptions>[], preview: [] as Array<{ selection: ColumnSetupSelection; answer: Deferred<ColumnPreview> }>, apply: [] as Deferred<boolean>[] };
  const close = vi.fn();
  const ports: ColumnSetupPorts = {
    options: () => {
      const d = deferred<ColumnSetupOptions>();
      calls.options.push(d);
      return d.promise;
    },
    preview: (_path, selection) => {
      const d = deferred<ColumnPreview>();
      calls.preview.push({ selection, answer: d });
      return d.promise;
    },
    apply: () => {
      const d = deferred<boolean>();
      calls.apply.push(d);
      return d.promise;
    },
    close,
  };
  return { calls, close, ports };
}

const input = { projectPath: '/p', sourcePath: 'notes/inbox.md', readOnly: false };

async function loaded(extra: Partial<typeof input> & { startTask?: { localId: string; body: string } } = {}) {
  const bridge = scripted();
  const c = createColumnSetupController({ ...input, ...extra }, bridge.ports);
  void c.load();
  bridge.calls.options[0]!.resolve(options());
  await flush();
  return { c, ...bridge };
}

describe('column set-up controller', () => {
  it('drops a preview answered after the selection changed, and options answered after a close', async () => {
    const { c, calls } = await loaded();
    void c.prepare();
    expect(c.getState().phase).toBe('previewing');
    c.change({ mode: 'existing', headings: [{ name: '想法', done: false }] });
    calls.preview[0]!.answer.resolve(preview({ mode: 'defaults' }));
    await flush();
    expect(c.getState().preview).toBeNull();
    expect(c.getState().selection.mode).toBe('existing');

    const late = scripted();
    const other = createColumnSetupController(input, late.ports);
    void other.load();
    other.close();
    expect(late.close).toHaveBeenCalledTimes(1);
    late.calls.options[0]!.resolve(options());
    await flush();
    expect(other.getState().options).toBeNull();
  });

  it('"existing" without a heading cannot preview; a configured source cannot either', async () => {
    const { c } = await loaded();
    expect(c.getState().canPreview).toBe(true);
    c.change({ mode: 'existing', headings: [] });
    expect(c.getState().canPreview).toBe(false);
    const bridge = scripted();
    const configured = createColumnSetupController(input, bridge.ports);
    void configured.load();
    bridge.calls.options[0]!.resolve(options({ configured: true }));
    await flush();
    expect(configured.getState().canPreview).toBe(false);
  });

  it('the start-task form previews once by itself; after a failure it waits for a click', async () => {
    const { c, calls } = await loaded({ startTask: { localId: 'ib0001', body: '离线模式' } });
    expect(calls.preview).toHaveLength(1);
    expect(calls.preview[0]!.selection).toEqual({ mode: 'defaults_and_start', task_id: 'ib0001' });
    calls.preview[0]!.answer.reject('boom');
    await flush();
    expect(c.getState().error).toBe('boom');
    expect(calls.preview).toHaveLength(1);
    void c.prepare();
    expect(calls.preview).toHaveLength(2);
    // The selection of the start-task form is fixed.
    c.change({ mode: 'defaults' });
    expect(c.getState().selection.mode).toBe('defaults_and_start');
  });

  it('a conflict on apply drops the preview and asks for a new one', async () => {
    const { c, calls, close } = await loaded();
    void c.prepare();
    calls.preview[0]!.answer.resolve(preview({ mode: 'defaults' }));
    await flush();
    void c.apply();
    expect(c.applying).toBe(true);
    c.close();
    expect(close).not.toHaveBeenCalled();
    calls.apply[0]!.reject(CONFLICT);
    await flush();
    const s = c.getState();
    expect(s.error).toBe(`文件已变化，本次配置未写入。${CONFLICT} 请重新预览差异。`);
    expect(s.needsRepreview).toBe(true);
    expect(s.preview).toBeNull();
    expect(s.phase).toBe('select');
    expect(c.applying).toBe(false);
  });

  it('an apply answered false shows the second text; true closes', async () => {
    const { c, calls, close } = await loaded();
    void c.prepare();
    calls.preview[0]!.answer.resolve(preview({ mode: 'defaults' }));
    await flush();
    void c.apply();
    calls.apply[0]!.resolve(false);
    await flush();
    expect(c.getState().error).toBe('未能确认配置结果。项目或来源已变化，请重新打开配置。 请重新读取并预览，不要重复提交旧预览。');
    void c.prepare();
    calls.preview[1]!.answer.resolve(preview({ mode: 'defaults' }, 'h2'));
    await flush();
    expect(c.getState().needsRepreview).toBe(false);
    void c.apply();
    calls.apply[1]!.resolve(true);
    await flush();
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('turning read-only drops the preview', async () => {
    const { c, calls } = await loaded();
    void c.prepare();
    calls.preview[0]!.answer.resolve(preview({ mode: 'defaults' }));
    await flush();
    c.setReadOnly(true);
    expect(c.getState().preview).toBeNull();
    expect(c.getState().canPreview).toBe(false);
  });
});
