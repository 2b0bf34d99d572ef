// What every browser benchmark shares: the web package's dependencies, the
// Chromium of the test machine with the project's flags, and the median.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, openSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as netServer } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'apps', 'desktop', 'web');
export const requireWeb = createRequire(join(web, 'package.json'));

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

export function launchChromium(extraFlags = []) {
  const { chromium } = requireWeb('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_FLAGS, ...extraFlags] });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Bundles a bench page's entry source (a production React build) into `outfile`.
export function bundleForBrowser(entry, outfile, options = {}) {
  const { buildSync } = requireWeb('esbuild');
  buildSync({
    entryPoints: [entry], bundle: true, format: 'iife', target: 'es2022', outfile, logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"' }, nodePaths: [join(web, 'node_modules')], minify: true,
    ...options,
  });
}

// A blank page of `browser` running the bundled script.
export async function openScriptPage(browser, script) {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
  await page.addScriptTag({ content: script });
  return page;
}

// ---- what the two-engine benchmarks share -------------------------------------------
// (the desktop program under WebKitWebDriver, the same interface build in Chromium
// with its host calls answered by mirl-dispatch)

/** The value after `--name` on the command line, or `fallback`. */
export const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};

/** Stops the bench `name` early when an input is missing or there is no X server. */
export function checkInputs(name, files, hint = '') {
  for (const [what, path] of files) {
    if (!existsSync(path)) throw new Error(`${name} bench: ${what} not found at ${path}${hint}`);
  }
  if (!process.env.DISPLAY) throw new Error(`${name} bench: no DISPLAY; run it under xvfb-run -a`);
}

/** A temporary HOME (under a directory named after `prefix`) whose desktop.json reopens a project made by `fill`. */
export function makeEnv(prefix, fill) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const home = join(root, 'home');
  const project = join(root, 'project');
  mkdirSync(join(home, '.mirl'), { recursive: true });
  mkdirSync(project, { recursive: true });
  fill(project);
  writeFileSync(join(home, '.mirl', 'desktop.json'), JSON.stringify({ last_project: project }));
  const vars = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    MIRL_AI_STORE: join(root, 'ai', 'sessions.json'),
    MIRL_WORKSPACE_STORE: join(root, 'workspace'),
    MIRL_READING_STORE: join(root, 'reading'),
    GIO_USE_VFS: 'local',
  };
  return { root, project, vars, close: () => rmSync(root, { recursive: true, force: true }) };
}

const freePort = () =>
  new Promise((done) => {
    const s = netServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

/** `test` every 200 ms until it gives a true value (which it returns) or `timeout` ms have passed. */
export async function poll(test, what, timeout = 180_000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const value = await test();
      if (value) return value;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** `dispatch` (mirl-dispatch) on `env`: one request at a time, answers as the host passes them on; events to `onEvent`. */
export function startDispatch(dispatch, env, onEvent = () => {}) {
  const child = spawn(dispatch, [], { env: env.vars, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = [];
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    if (line.startsWith('{"event"')) onEvent(line);
    else waiting.shift()?.(line);
  });
  let chain = Promise.resolve();
  const call = (cmd, args) => {
    const answer = chain.then(
      () =>
        new Promise((done) => {
          waiting.push(done);
          child.stdin.write(`${JSON.stringify({ cmd, args: args ?? {} })}\n`);
        }),
    );
    chain = answer.catch(() => undefined);
    return answer;
  };
  const value = async (cmd, args) => {
    const reply = JSON.parse(await call(cmd, args));
    if ('err' in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  };
  return { call, value, close: () => child.stdin.end() };
}

/** The desktop program `program` under WebKitWebDriver; `run` evaluates an expression after `pageScript`. */
export async function openWebKit(env, { program, pageScript }) {
  const port = await freePort();
  // BENCH_PROGRAM_LOG=FILE keeps what the program and its page process print (JSC_logGC=1 and the like).
  const log = process.env.BENCH_PROGRAM_LOG ? openSync(process.env.BENCH_PROGRAM_LOG, 'a') : 'ignore';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: env.vars, stdio: ['ignore', log, log] });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, { method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const json = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  await poll(() => fetch(`${base}/status`).then((r) => r.ok), 'WebKitWebDriver');
  const session = (await call('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } } })).sessionId;
  await call('POST', `/session/${session}/timeouts`, { script: 600_000 });
  const run = async (expression) => {
    const value = await call('POST', `/session/${session}/execute/async`, {
      script: `${pageScript};const done = arguments[arguments.length - 1]; Promise.resolve().then(() => ${expression}).then((v) => done({ v }), (e) => done({ e: String(e) }));`,
      args: [],
    });
    if (value.e) throw new Error(value.e);
    return value.v;
  };
  return {
    name: 'WebKitGTK',
    run,
    driverPid: driver.pid,
    close: async () => {
      await call('DELETE', `/session/${session}`).catch(() => {});
      driver.kill();
    },
  };
}

// The page's host: calls posted to the bench's server, events from its event
// stream. With `recordAnswers` each answer's command and time go to window.__answers.
const hostShim = (recordAnswers) => `(() => {
  const handlers = new Map();
  const post = (cmd, args) => fetch('/__host', { method: 'POST', body: JSON.stringify({ cmd: String(cmd), args: args ?? {} }) })
    .then((r) => r.text()).then((text) => {
      ${recordAnswers ? '(window.__answers ??= []).push({ cmd: String(cmd), at: performance.now() });' : ''}
      const reply = JSON.parse(text); if ('err' in reply) throw reply.err; return reply.ok;
    });
  new EventSource('/__events').onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    for (const h of [...(handlers.get(event) ?? [])]) h(payload);
  };
  const host = {
    label: 'main',
    invoke: (command, args) => post(command, args),
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    hideWindow: async () => undefined,
    openDialog: async () => null,
    assetUrl: (path) => '/__asset/' + encodeURIComponent(path),
    _emit: () => {},
  };
  Object.defineProperty(window, '__MIRL_HOST__', { value: Object.freeze(host) });
})();`;

/** The interface build in `dist` in a Chromium page of `size`, its host calls answered by `dispatch` on `env`. */
export async function openChromium(env, browser, { dispatch, dist, pageScript, size, recordAnswers = false }) {
  const streams = new Set();
  const d = startDispatch(dispatch, env, (line) => {
    for (const s of streams) s.write(`data: ${line}\n\n`);
  });
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/__host' && req.method === 'POST') {
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', async () => {
        const { cmd, args } = JSON.parse(Buffer.concat(parts).toString());
        const line = await d.call(cmd, args);
        res.writeHead(200, { 'content-type': 'application/json' }).end(line);
      });
      return;
    }
    if (path === '/__events') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    try {
      const file = join(dist, path === '/' ? 'index.html' : path);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const context = await browser.newContext({ viewport: { width: size[0], height: size[1] } });
  await context.addInitScript({ content: hostShim(recordAnswers) });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  return {
    name: 'Chromium',
    page,
    run: (expression) => page.evaluate(`${pageScript};Promise.resolve().then(() => ${expression})`),
    close: async () => {
      await context.close();
      for (const s of streams) s.end();
      server.close();
      d.close();
    },
  };
}

/** Resident size in MiB of the processes below `pid` whose name starts with `name`. */
export function residentBelow(pid, name) {
  return processesBelow(pid, name).reduce((kib, p) => kib + (statusKiB(p).VmRSS ?? 0), 0) / 1024;
}

/** The memory lines of /proc/<pid>/status (VmRSS, RssAnon, RssFile, RssShmem, ...) in KiB. */
export function statusKiB(pid) {
  const out = {};
  try {
    for (const m of readFileSync(`/proc/${pid}/status`, 'utf8').matchAll(/^(\w+):\s+(\d+) kB$/gm)) out[m[1]] = Number(m[2]);
  } catch {
    // gone
  }
  return out;
}

/** Resident size of the processes below `pid` whose name starts with `name`, split: "rss 812 (anon 640, file 150, shmem 22) MiB". */
export function residentDetailBelow(pid, name) {
  const sum = { VmRSS: 0, RssAnon: 0, RssFile: 0, RssShmem: 0 };
  for (const p of processesBelow(pid, name)) {
    const s = statusKiB(p);
    for (const k of Object.keys(sum)) sum[k] += s[k] ?? 0;
  }
  const mib = (k) => (sum[k] / 1024).toFixed(0);
  return `rss ${mib('VmRSS')} (anon ${mib('RssAnon')}, file ${mib('RssFile')}, shmem ${mib('RssShmem')}) MiB`;
}

function processesBelow(pid, name) {
  const parent = new Map();
  const comm = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
      comm.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    } catch {
      // gone
    }
  }
  const below = (p) => {
    for (let q = parent.get(p); q !== undefined && q > 1; q = parent.get(q)) if (q === pid) return true;
    return false;
  };
  return [...comm].filter(([p, c]) => c.startsWith(name) && below(p)).map(([p]) => p);
}

// In-page helpers of the board benches, set into their page scripts after
// each script's own `frame(test)` and `firstTodo()`.
export const BOARD_PAGE_HELPERS = String.raw`
  const key = (el, init) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const card = (id) => document.querySelector('.goal-view article[data-task-id="' + CSS.escape(id) + '"]');
  const menuEntry = (text) => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((b) => b.textContent.includes(text));
  const setValue = (field, text) => {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  async function openMenu(el) {
    el.focus();
    key(el, { key: 'F10', shiftKey: true });
    await frame(() => document.querySelector('[role="menu"]'));
  }
  // The board is up once the enrolment dialog is gone and a Todo card shows.
  const boardReady = () => {
    const dialog = document.querySelector('.enroll-panel');
    if (dialog) key(dialog, { key: 'Escape' });
    return !dialog && Boolean(firstTodo());
  };
`;

/** The cores this process may run on, as the kernel lists them (all of them off Linux). */
export function allowedCpus() {
  try {
    const m = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'));
    if (m) return m[1];
  } catch {
    // not Linux
  }
  return String(cpus().length);
}

/** The load averages over 1, 5 and 15 minutes, as a bench prints them. */
export const loadLine = () => loadavg().map((x) => x.toFixed(2)).join(' ');
