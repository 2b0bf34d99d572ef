// The desktop program itself on a generated project, driven through
// WebKitWebDriver: what the benches that time or soak the real program share.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const taskId = (i) => `b${i.toString(36).padStart(6, '0')}`;

/** A task file of `n` tasks: 40% Todo, 30% Doing, 30% Done; nesting, priorities, dates and tags mixed in. */
export function taskFile(n) {
  const lanes = { Todo: [], Doing: [], Done: [] };
  for (let i = 0; i < n; i++) {
    const lane = i % 10 < 4 ? 'Todo' : i % 10 < 7 ? 'Doing' : 'Done';
    const box = lane === 'Done' ? 'x' : ' ';
    // A nested task follows a top-level one of its lane: a lane never opens
    // with one, so a task moved to a lane's start takes no other task along.
    const indent = i % 10 === 2 || i % 10 === 6 ? '  ' : '';
    const extra = [i % 3 === 0 ? '#batch' : '', i % 4 === 0 ? '' : `!${i % 4}`, i % 6 === 0 ? `📅2026-0${1 + (i % 9)}-1${i % 10}` : ''];
    lanes[lane].push(`${indent}- [${box}] 任务 ${i + 1}：整理第 ${i % 17} 组的 \`part-${i}\` <!--t:${taskId(i)}--> ${extra.filter(Boolean).join(' ')}`.trimEnd());
  }
  return [
    '---', 'mirl-spec: 1', 'columns:', '  - {id: todo, name: Todo}', '  - {id: doing, name: Doing}', '  - {id: done, name: Done, type: done}',
    'completion-policy: normal', '---', '', '# 基准项目', '',
    ...Object.entries(lanes).flatMap(([name, lines]) => [`## ${name}`, '', ...lines, '']),
  ].join('\n');
}

export function makeEnv(n) {
  const root = mkdtempSync(join(tmpdir(), 'writes-bench-'));
  const home = join(root, 'home');
  const project = join(root, 'project');
  mkdirSync(join(home, '.mirl'), { recursive: true });
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'MIRL.md'), taskFile(n));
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
  return { vars, project, close: () => rmSync(root, { recursive: true, force: true }) };
}

export const freePort = () =>
  new Promise((done) => {
    const s = netServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

export async function poll(test, what, timeout = 600_000) {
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

/** Resident size in MiB of the processes below `pid` whose name starts with `name`. */
export function residentBelow(pid, name) {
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
  let kib = 0;
  for (const [p, c] of comm) {
    if (!c.startsWith(name) || !below(p)) continue;
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
    if (m) kib += Number(m[1]);
  }
  return kib / 1024;
}

export async function openWebKit(env, program, pageScript) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: env.vars, stdio: 'ignore' });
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
    pageMiB: () => residentBelow(driver.pid, 'WebKitWebProces'),
    close: async () => {
      await call('DELETE', `/session/${session}`).catch(() => {});
      driver.kill();
    },
  };
}

