import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { HttpError } from '../src/bridge/errors';
import { apiBase, serverRequest } from '../src/bridge/transport';

interface Seen {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

type Reply = { status: number; body: string; type?: string };

let server: Server;
let base = '';
let reply: Reply = { status: 200, body: '' };
const seen: Seen[] = [];

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let data = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (data += chunk));
    req.on('end', () => resolve(data));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    seen.push({ method: req.method ?? '', url: req.url ?? '', contentType: req.headers['content-type'], body: await readBody(req) });
    res.writeHead(reply.status, { 'Content-Type': reply.type ?? 'application/json' });
    res.end(reply.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v1`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

beforeEach(() => {
  seen.length = 0;
  window.history.replaceState(null, '', `/?api=${encodeURIComponent(`${base}/`)}`);
});

async function failure(promise: Promise<unknown>): Promise<HttpError> {
  try {
    await promise;
  } catch (error) {
    return error as HttpError;
  }
  throw new Error('request did not fail');
}

describe('apiBase', () => {
  it('drops exactly one trailing slash of ?api=', () => {
    window.history.replaceState(null, '', '/?api=http://h/x//');
    expect(apiBase()).toBe('http://h/x/');
  });

  it('defaults to the page origin and /api/v1', () => {
    window.history.replaceState(null, '', '/board');
    expect(apiBase()).toBe(`${window.location.origin}/api/v1`);
  });
});

describe('serverRequest on a loopback server', () => {
  it('gives null for an empty 2xx answer', async () => {
    reply = { status: 200, body: '' };
    await expect(serverRequest('/snapshot')).resolves.toBeNull();
    expect(seen[0]).toMatchObject({ method: 'GET', url: '/api/v1/snapshot', contentType: undefined, body: '' });
  });

  it('returns the parsed JSON of a 2xx answer', async () => {
    reply = { status: 201, body: '{"ok":true,"list":[1,2]}' };
    await expect(serverRequest('/x?source=a%2Fb')).resolves.toEqual({ ok: true, list: [1, 2] });
    expect(seen[0]?.url).toBe('/api/v1/x?source=a%2Fb');
  });

  it('turns the error field into text', async () => {
    reply = { status: 400, body: '{"error":42}' };
    const error = await failure(serverRequest('/tasks', { method: 'POST', body: {} }));
    expect(error).toBeInstanceOf(HttpError);
    expect(error.message).toBe('42');
    expect(error.status).toBe(400);
  });

  it.each([
    ['empty 500', { status: 500, body: '' }, '请求失败（HTTP 500）', 500],
    ['HTML 502', { status: 502, body: '<html><body>Bad gateway</body></html>', type: 'text/html' }, '请求失败（HTTP 502）', 502],
    ['JSON without error', { status: 404, body: '{"message":"gone"}' }, '请求失败（HTTP 404）', 404],
    ['JSON list', { status: 409, body: '["error"]' }, '请求失败（HTTP 409）', 409],
  ])('%s keeps the status', async (_name, r, message, status) => {
    reply = r;
    const error = await failure(serverRequest('/snapshot'));
    expect(error).toBeInstanceOf(HttpError);
    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
  });

  it('fails with the parser error for a 2xx answer that is not JSON', async () => {
    reply = { status: 200, body: '<html></html>', type: 'text/html' };
    const error = await failure(serverRequest('/snapshot'));
    expect(error).toBeInstanceOf(SyntaxError);
  });

  it('sends an empty object as "{}" with its content type, and nothing without a body', async () => {
    reply = { status: 200, body: 'null' };
    await serverRequest('/ai/sessions/a/b/remove', { method: 'POST', body: {} });
    await serverRequest('/ai/sessions/a/b/remove', { method: 'POST' });
    expect(seen[0]).toMatchObject({ method: 'POST', contentType: 'application/json', body: '{}' });
    expect(seen[1]).toMatchObject({ method: 'POST', contentType: undefined, body: '' });
  });
});
