import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface SeenRequest {
  method: string;
  url: string;
  contentType: string | undefined;
  body: string;
}

export type Reply = { status?: number; body?: string; json?: unknown; type?: string };

export interface Loopback {
  base: string;
  seen: SeenRequest[];
  /** Answers per request; the default answers /health as a writable server and 404 otherwise. */
  answer(handler: (request: SeenRequest) => Reply | undefined): void;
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

export async function startLoopback(): Promise<Loopback> {
  let handler: (request: SeenRequest) => Reply | undefined = () => undefined;
  const seen: SeenRequest[] = [];
  const server: Server = createServer(async (req, res) => {
    const request = { method: req.method ?? '', url: req.url ?? '', contentType: req.headers['content-type'], body: await readBody(req) };
    seen.push(request);
    const reply = handler(request) ?? { status: 404, body: '' };
    const body = reply.body ?? (reply.json === undefined ? '' : JSON.stringify(reply.json));
    res.writeHead(reply.status ?? 200, { 'Content-Type': reply.type ?? 'application/json' });
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v1`,
    seen,
    answer(next) {
      handler = next;
    },
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
