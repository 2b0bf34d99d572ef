import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HARNESS_PAGE, OPENED_PAGE, harnessScript } from './harness';

export const distDir = fileURLToPath(new URL('../../../dist/', import.meta.url));

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
};

export interface ApiRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  contentType: string | undefined;
  body: string;
  /** Date.now() when the request arrived. */
  at: number;
}

/** What a scripted endpoint answers; `hang` keeps the request open until the server closes. */
export type ApiReply = { status?: number; json?: unknown; text?: string; type?: string } | { hang: true };

export type ApiHandler = (request: ApiRequest) => ApiReply | undefined;

export interface TestServer {
  origin: string;
  /** Every request outside the built files, in order. */
  apiLog: ApiRequest[];
  /** Replaces the script of the API; undefined answers are a 404. */
  script(handler: ApiHandler): void;
  close(): Promise<void>;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let data = '';
    req.setEncoding('utf8');
    req.on('data', (chunk: string) => (data += chunk));
    req.on('end', () => resolve(data));
  });
}

async function serveFile(path: string, res: ServerResponse): Promise<boolean> {
  const relative = path === '/' ? 'index.html' : decodeURIComponent(path.slice(1));
  const full = normalize(join(distDir, relative));
  if (!full.startsWith(distDir.endsWith(sep) ? distDir : distDir + sep)) return false;
  try {
    const bytes = await readFile(full);
    res.writeHead(200, { 'Content-Type': TYPES[extname(full)] ?? 'application/octet-stream' });
    res.end(bytes);
    return true;
  } catch {
    return false;
  }
}

/** Serves dist/ on 127.0.0.1 with a free port; everything else goes to the scripted API. */
export async function startTestServer(prefix = '/api/'): Promise<TestServer> {
  let handler: ApiHandler = () => undefined;
  const apiLog: ApiRequest[] = [];
  const hanging = new Set<ServerResponse>();

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const fixed: Record<string, [string, () => string]> = {
      '/__harness.html': ['text/html; charset=utf-8', () => HARNESS_PAGE],
      '/__harness.js': ['text/javascript; charset=utf-8', harnessScript],
      '/__opened.html': ['text/html; charset=utf-8', () => OPENED_PAGE],
    };
    const page = fixed[url.pathname];
    if (page) {
      res.writeHead(200, { 'Content-Type': page[0] });
      res.end(page[1]());
      return;
    }
    if (!url.pathname.startsWith(prefix) && req.method === 'GET' && (await serveFile(url.pathname, res))) return;
    const request: ApiRequest = {
      method: req.method ?? 'GET',
      path: url.pathname,
      query: url.searchParams,
      contentType: req.headers['content-type'],
      body: await readBody(req),
      at: Date.now(),
    };
    apiLog.push(request);
    const reply = handler(request);
    if (reply && 'hang' in reply) {
      hanging.add(res);
      return;
    }
    if (!reply) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const text = reply.text ?? (reply.json === undefined ? '' : JSON.stringify(reply.json));
    res.writeHead(reply.status ?? 200, {
      'Content-Type': reply.type ?? 'application/json',
      'Access-Control-Allow-Origin': '*',
    });
    res.end(text);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    origin: `http://127.0.0.1:${port}`,
    apiLog,
    script(next) {
      handler = next;
    },
    close() {
      for (const res of hanging) res.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
