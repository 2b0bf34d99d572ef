import { afterEach, describe, expect, it } from 'vitest';
import * as bridge from '../src/bridge/desktopBridge';
import { DesktopBridgeError } from '../src/bridge/errors';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

const calls = () => window.__MIRL_FAKE__!.calls;

describe('desktopBridge in the desktop host', () => {
  it('sends confirmDigest null when no digest is given', async () => {
    fakeHostInit({ label: 'main', scenario: 'multi' });
    await bridge.aiAck('claude', 'c33');
    await bridge.aiAck('claude', 'c33', 'abc');
    expect(calls()).toEqual([
      { command: 'ai_ack', args: { source: 'claude', session: 'c33', confirmDigest: null } },
      { command: 'ai_ack', args: { source: 'claude', session: 'c33', confirmDigest: 'abc' } },
    ]);
  });

  it('uses mutate alone only for a single-source snapshot without a source', async () => {
    const answer = { project_path: '/p', revision: 'r' };
    fakeHostInit({ label: 'main', results: { mutate: answer, project_mutate: answer } });
    await bridge.mutate({ type: 'set_body', id: 'a', body: 'b' }, null, false, '/p');
    await bridge.mutate({ type: 'set_body', id: 'a', body: 'b' }, 'MIRL.md', false, null);
    expect(calls().map((c) => c.command)).toEqual(['mutate', 'project_mutate']);
    expect(calls()[0]!.args).toEqual({ intent: { type: 'set_body', id: 'a', body: 'b' } });
    expect(calls()[1]!.args).toEqual({ sourcePath: 'MIRL.md', intent: { type: 'set_body', id: 'a', body: 'b' }, projectPath: null });
  });

  it('checks the answers of the column set-up and refuses another source', async () => {
    fakeHostInit({ label: 'main', scenario: 'multi' });
    const snap = await bridge.snapshot(null, []);
    const options = await bridge.columnSetupOptions('notes/inbox.md', snap.project_path);
    expect(options.headings.length).toBeGreaterThan(0);
    const preview = await bridge.previewColumns('notes/inbox.md', { mode: 'defaults' }, snap.project_path);
    window.__MIRL_FAKE__!.externalEdit('notes/inbox.md', '别处的修改');
    const stale = await bridge.applyColumns(preview, snap.project_path).catch((e: unknown) => e);
    expect(stale).toBeInstanceOf(DesktopBridgeError);
    expect((stale as DesktopBridgeError).kind).toBe('conflict');
    window.__MIRL_FAKE__!.setResult('preview_columns', { ...preview, source_path: 'MIRL.md' });
    const mismatch = await bridge.previewColumns('notes/inbox.md', { mode: 'defaults' }, snap.project_path).catch((e: unknown) => e);
    expect((mismatch as Error).message).toBe('任务列预览不完整，或来源、选择不一致；请重新预览。');
  });

  it('classifies a scripted failure and names an unknown command', async () => {
    fakeHostInit({ label: 'main' });
    await expect(bridge.contractCheck()).resolves.toMatchObject({ enforcement: 'guided' });
    window.__MIRL_FAKE__!.setFailure('contract_check', 'no project is open');
    await expect(bridge.contractCheck()).rejects.toMatchObject({ kind: 'no_project', message: 'no project is open' });
    await expect(window.__MIRL_HOST__!.invoke('nope')).rejects.toBe('unknown command: nope');
  });
});
