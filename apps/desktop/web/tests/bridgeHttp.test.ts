import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import * as bridge from '../src/bridge/desktopBridge';
import { DesktopBridgeError, HttpError } from '../src/bridge/errors';
import { detectTransport, resetTransportForTests, usingProjectServer } from '../src/bridge/transport';
import { createDemoModel } from '../src/demo/model';
import type { ColumnPreview, RewriteProposal } from '../src/bridge/types';
import { startLoopback, type Loopback } from './support/loopback';

let server: Loopback;
const single = JSON.stringify(createDemoModel({ today: '2026-03-10' }).snapshot());

beforeAll(async () => {
  server = await startLoopback();
});
afterAll(() => server.close());

async function connect(readOnly: boolean) {
  resetTransportForTests();
  window.history.replaceState(null, '', `/?api=${encodeURIComponent(server.base)}`);
  server.answer((r) => {
    if (r.url === '/api/v1/health') return { json: { ok: true, read_only: readOnly, project: 'demo' } };
    if (r.url.startsWith('/api/v1/ai/sessions/')) {
      return { json: { source: 'claude', session_id: 'a b', state: 'seen' } };
    }
    return { body: single };
  });
  await detectTransport();
  server.seen.length = 0;
  expect(usingProjectServer()).toBe(true);
}

const path = (i = 0) => decodeURIComponent(server.seen[i]!.url);

describe('desktopBridge over a writable project server', () => {
  beforeEach(() => connect(false));

  it('sends a single-source move as POST /tasks/{id}/move with only the column', async () => {
    const snap = await bridge.mutate(
      { type: 'move_task', id: 'k3m9x2', column: 'doing', target: { type: 'column_start' } },
      null,
      false,
      '/p',
    );
    expect(snap.project_path).toBe('/home/demo/mirl-demo');
    expect(server.seen).toEqual([
      { method: 'POST', url: '/api/v1/tasks/k3m9x2/move', contentType: 'application/json', body: '{"column":"doing"}' },
    ]);
  });

  it('sends completion details only when the intent has them', async () => {
    await bridge.mutate({ type: 'set_completed', id: 'a', completed: true, note: null }, null, false);
    await bridge.mutate({ type: 'set_priority', id: 'a', priority: null }, null, false);
    await bridge.mutate({ type: 'set_completed', id: 'a', completed: true, note: 'n', evidence: { from: 'x', to: 'y' } }, null, false);
    expect(server.seen.map((r) => `${r.url} ${r.body}`)).toEqual([
      '/api/v1/tasks/a/completed {"completed":true}',
      '/api/v1/tasks/a/priority {"priority":null,"scope":"task"}',
      '/api/v1/tasks/a/completed {"completed":true,"note":"n","evidence":{"from":"x","to":"y"}}',
    ]);
  });

  it('sends a multi-source write whole to /mutate', async () => {
    const intent = { type: 'add_task' as const, body: 'x', column: 'todo' };
    await bridge.mutate(intent, 'docs/a.md', true, '/p');
    expect(server.seen[0]).toMatchObject({ url: '/api/v1/mutate', body: JSON.stringify({ source_path: 'docs/a.md', intent }) });
  });

  it('asks for a source and two loose paths joined by an encoded line feed', async () => {
    await bridge.snapshot('docs/a.md', ['notes/x.md', 'notes/y.md']);
    expect(server.seen[0]!.url).toBe('/api/v1/snapshot?source=docs%2Fa.md&loose=notes%2Fx.md%0Anotes%2Fy.md');
  });

  it('refuses a restore without a version before sending', async () => {
    const proposal: RewriteProposal = { proposed: 'x', base_hash: 'h', diff: { hunks: [], added: 0, removed: 0 } };
    const error = await bridge.applyRewrite(proposal, 'restore', null).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopBridgeError);
    expect((error as Error).message).toBe('请从历史列表发起恢复');
    await bridge.applyRewrite(proposal, 'restore', 'a.md', null, 3);
    expect(server.seen.map((r) => `${r.url} ${r.body}`)).toEqual([
      '/api/v1/history/3/restore?source=a.md {"column":"todo","source_path":"a.md","confirm_base_hash":"h"}',
    ]);
  });

  it('posts {} for an acknowledgement without a digest and encodes the session', async () => {
    await bridge.aiAck('claude', 'a b');
    await bridge.aiAck('claude', 'a b', 'D1');
    expect(server.seen.map((r) => `${r.url} ${r.body}`)).toEqual([
      '/api/v1/ai/sessions/claude/a%20b/ack {}',
      '/api/v1/ai/sessions/claude/a%20b/ack {"confirm_digest":"D1"}',
    ]);
  });

  it('passes server failures on unconverted, except for column set-up', async () => {
    server.answer(() => ({ status: 409, json: { error: 'file changed' } }));
    const plain = await bridge.snapshot().catch((e: unknown) => e);
    expect(plain).toBeInstanceOf(HttpError);
    const columns = await bridge.columnSetupOptions('a.md', '/p').catch((e: unknown) => e);
    expect(columns).toBeInstanceOf(DesktopBridgeError);
    expect((columns as DesktopBridgeError).kind).toBe('conflict');
    expect(path(1)).toBe('/api/v1/sources/columns?source=a.md&expected_project_path=/p');
  });

  it('reads the alignment prompt as text and fails outside 2xx', async () => {
    server.answer((r) => (r.url.startsWith('/api/v1/align/prompt') ? { body: '核对每个任务', type: 'text/plain' } : undefined));
    await expect(bridge.alignmentPrompt('a.md')).resolves.toBe('核对每个任务');
    server.answer(() => ({ status: 500 }));
    await expect(bridge.alignmentPrompt(null)).rejects.toThrow('读取对齐提示词失败');
  });

  it('offers no captures and no global shortcut', async () => {
    await expect(bridge.captureList()).resolves.toEqual([]);
    await expect(bridge.captureAppend('x')).rejects.toThrow('HTTP 项目服务不开放个人随记，请使用桌面版。');
    await expect(bridge.status()).resolves.toEqual({
      startup_ms: null,
      shortcut_status: { status: 'error', message: '浏览器不提供全局快捷键，请使用桌面版。' },
    });
    expect(server.seen).toEqual([]);
  });
});

describe('desktopBridge over a read-only project server', () => {
  beforeEach(() => connect(true));

  const preview: ColumnPreview = {
    source_path: 'a.md',
    base_hash: 'h',
    selection: { mode: 'defaults' },
    columns: [{ id: 'todo', name: 'Todo', done: false, created: true }],
    proposed: '',
    diff: { hunks: [], added: 0, removed: 0 },
  };

  it.each([
    ['mutate', () => bridge.mutate({ type: 'add_task', body: 'x' }, null, false), '服务端处于只读模式，无法修改任务'],
    ['multi-source mutate', () => bridge.mutate({ type: 'add_task', body: 'x' }, 'a.md', true), '服务端处于只读模式，无法修改任务'],
    ['applyColumns', () => bridge.applyColumns(preview, '/p'), '服务端只读，不能配置任务列。'],
    ['previewColumns', () => bridge.previewColumns('a.md', { mode: 'defaults' }, '/p'), '服务端只读，不能配置任务列。'],
    ['previewAdopt', () => bridge.previewAdopt('a.md'), '服务端只读，不能接管文件'],
    ['applyAdopt', () => bridge.applyAdopt('a.md', 'h', null), '服务端只读，不能接管文件'],
    ['aiAck', () => bridge.aiAck('c', 's'), '服务端处于只读模式，无法标记会话'],
    ['aiRemove', () => bridge.aiRemove('c', 's'), '服务端处于只读模式，无法移除会话'],
    ['aiLink', () => bridge.aiLink('c', 's', 't'), '服务端处于只读模式，无法关联任务'],
    ['aiToTask', () => bridge.aiToTask('c', 's', null, null, null), '服务端处于只读模式，无法创建任务'],
  ])('%s fails before sending', async (_name, call, message) => {
    const error = await call().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopBridgeError);
    expect((error as Error).message).toBe(message);
    expect(server.seen).toEqual([]);
  });

  it('still reads', async () => {
    await bridge.snapshot();
    expect(server.seen.map((r) => r.url)).toEqual(['/api/v1/snapshot']);
  });
});
