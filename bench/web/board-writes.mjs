#!/usr/bin/env node
// Board writes in the real program's engine and in Chromium, timed inside the
// page. WebKitGTK: the desktop program itself, driven through WebKitWebDriver.
// Chromium: the same interface build over HTTP, its host calls answered by
// mirl-dispatch on a copy of the same project. For each write:
//   - "shown": from the input to the frame where the card shows the change;
//   - "answer": from the input to the frame where the card shows it and is no
//     longer marked pending (the write's answer is on screen);
//   - "status": a desktop_status sent 15 ms after the input, until its answer.
// Writes: a move from the task menu (开始处理), a body edit saved with Enter
// (shown: the card's text, whether or not the editor has closed yet), a
// partial with a note from the card's 部分完成, a tick confirmed in its dialog
// (answer: the revision shown is the write's), a priority from the task menu.
// After the rounds the page's process size is printed (WebKitGTK: the web
// process's resident size).
// Targets: shown <= 100 ms at 2,000 tasks and <= 200 ms at 20,000; answer
// <= 300 ms at 2,000 and <= 1,000 ms at 20,000; status <= 100 ms.
//
//   taskset -c 0,1 xvfb-run -a -s '-screen 0 1440x900x24' node bench/web/board-writes.mjs \
//     [--sizes 2000,20000] [--rounds 3] [--program build/release/bin/bresk] [--dispatch build/dev/bin/mirl-dispatch]
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { web, launchChromium, median } from './common.mjs';
import { makeEnv, openWebKit, poll } from './program.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const sizes = option('sizes', '2000,20000').split(',').map(Number);
const rounds = Number(option('rounds', '3'));
const engines = option('engines', 'webkit,chromium').split(',');
const repo = resolve(web, '..', '..', '..');
const program = resolve(option('program', join(repo, 'build', 'dev', 'e2e', 'bresk')));
const dispatch = resolve(option('dispatch', join(repo, 'build', 'dev', 'bin', 'mirl-dispatch')));
const dist = join(web, 'dist');
for (const [what, path] of [['the program', program], ['mirl-dispatch', dispatch], ['the interface build', join(dist, 'index.html')]]) {
  if (!existsSync(path)) throw new Error(`board-writes bench: ${what} not found at ${path}`);
}
if (!process.env.DISPLAY) throw new Error('board-writes bench: no DISPLAY; run it under xvfb-run -a');

// ---- in-page timing (the same text in both engines) -----------------------------------

const PAGE_SCRIPT = String.raw`
window.__writes = window.__writes || (() => {
  const frame = (test, timeout = 120000) => new Promise((resolve, reject) => {
    const t0 = performance.now();
    const step = () => {
      let ok = false;
      try { ok = test(); } catch (e) { ok = false; }
      if (ok) {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
        return;
      }
      if (performance.now() - t0 > timeout) { reject(new Error('no such frame within ' + timeout + ' ms: ' + test.toString().slice(0, 200) + ' / ' + onScreen())); return; }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const idle = (ms) => new Promise((r) => setTimeout(r, ms));
  // What a run that timed out saw: the menu, the busy cards, the banner.
  const onScreen = () => [
    'menu ' + Boolean(document.querySelector('[role="menu"]')),
    'busy ' + [...document.querySelectorAll('.goal-view article.is-busy')].map((a) => a.getAttribute('data-task-id')).join(','),
    'banner ' + (document.querySelector('[role="alert"]')?.textContent ?? '').slice(0, 200),
  ].join('; ');
  const key = (el, init) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const card = (id) => document.querySelector('.goal-view article[data-task-id="' + CSS.escape(id) + '"]');
  const firstTodo = () => document.querySelector('.goal-view .todo-lane article[data-task-id]');
  const menuEntry = (text) => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((b) => b.textContent.includes(text));
  // A desktop_status sent shortly after the input: how long the program keeps it waiting.
  const status = () => new Promise((resolve) => setTimeout(() => {
    const host = window.__MIRL_HOST__;
    if (!host) return resolve(null);
    const t = performance.now();
    host.invoke('desktop_status').then(() => resolve(performance.now() - t), () => resolve(null));
  }, 15));
  async function timed(act, changed, id) {
    const t0 = performance.now();
    const asked = status();
    act();
    const shown = await frame(changed);
    const answered = await frame(() => changed() && card(id) && !card(id).classList.contains('is-busy'));
    const waited = await asked;
    await idle(1200);
    return { shown: shown - t0, answer: answered - t0, status: waited };
  }
  // The write's answer is on screen once the revision shown is neither the
  // one before the input nor a drawn one still waiting for its answer.
  const revision = () => document.querySelector('.revision-chip code')?.textContent ?? '';
  async function timedByRevision(act, changed) {
    const before = revision();
    const t0 = performance.now();
    const asked = status();
    act();
    const shown = await frame(changed);
    const answered = await frame(() => changed() && revision() !== before && !revision().endsWith('pending'));
    const waited = await asked;
    await idle(1200);
    return { shown: shown - t0, answer: answered - t0, status: waited };
  }
  async function openMenu(el) {
    el.focus();
    key(el, { key: 'F10', shiftKey: true });
    await frame(() => document.querySelector('[role="menu"]'));
  }
  return {
    ready: () => {
      const dialog = document.querySelector('.enroll-panel');
      if (dialog) key(dialog, { key: 'Escape' });
      return !dialog && Boolean(firstTodo());
    },
    async move() {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      await openMenu(el);
      const entry = menuEntry('开始处理');
      return timed(() => entry.click(), () => document.querySelector('.goal-region--focus article[data-task-id="' + CSS.escape(id) + '"]'), id);
    },
    async body(round) {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      el.focus();
      key(el, { key: 'Enter' });
      await frame(() => document.querySelector('.body-editor__field'));
      const field = document.querySelector('.body-editor__field');
      const text = '改过的正文 ' + round + ' ' + Date.now();
      const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await frame(() => true);
      // The card shows the text; the editor itself closes once the write has answered.
      const t = await timed(() => key(document.querySelector('.body-editor__field'), { key: 'Enter' }), () => card(id)?.querySelector('.task-card__body')?.textContent.includes(text), id);
      await frame(() => !document.querySelector('.body-editor'));
      return t;
    },
    async partial(round) {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      [...el.querySelectorAll('button.outcome-button')].find((b) => b.getAttribute('aria-label').startsWith('部分完成')).click();
      await frame(() => card(id)?.querySelector('.outcome-inline__note'));
      const field = card(id).querySelector('.outcome-inline__note');
      const text = '做到一半 ' + round + ' ' + Date.now();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await frame(() => !card(id).querySelector('.outcome-inline__submit').disabled);
      const form = card(id).querySelector('form.outcome-inline');
      const t = await timed(() => form.requestSubmit(), () => card(id)?.querySelector('.task-note')?.textContent.includes(text), id);
      await frame(() => !card(id)?.querySelector('form.outcome-inline'));
      return t;
    },
    async tick() {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      el.querySelector('button.task-check').click();
      await frame(() => document.querySelector('.confirm-panel .solid-action'));
      const confirm = document.querySelector('.confirm-panel .solid-action');
      // Shown once the card reads as complete or has left the open lanes.
      const done = () => !document.querySelector('.goal-view .todo-lane article[data-task-id="' + CSS.escape(id) + '"]:not(.is-complete)');
      return timedByRevision(() => confirm.click(), done);
    },
    async priority(round) {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      await openMenu(el);
      menuEntry('优先级').click();
      const own = card(id).querySelector('.priority')?.getAttribute('aria-label');
      let level = 1 + (round % 3);
      if (own === '优先级 ' + level) level = level === 3 ? 1 : level + 1;
      await frame(() => menuEntry('!' + level + ' '));
      const entry = menuEntry('!' + level + ' ');
      return timed(() => entry.click(), () => card(id)?.querySelector('.priority')?.getAttribute('aria-label') === '优先级 ' + level, id);
    },
  };
})();
`;

function startDispatch(env, onEvent) {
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
  return { call, close: () => child.stdin.end() };
}

const HOST_SHIM = `(() => {
  const handlers = new Map();
  const post = (cmd, args) => fetch('/__host', { method: 'POST', body: JSON.stringify({ cmd: String(cmd), args: args ?? {} }) })
    .then((r) => r.text()).then((text) => { const reply = JSON.parse(text); if ('err' in reply) throw reply.err; return reply.ok; });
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

async function openChromium(env, browser) {
  const streams = new Set();
  const d = startDispatch(env, (line) => {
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
        res.writeHead(200, { 'content-type': 'application/json' }).end(await d.call(cmd, args));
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
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  await context.addInitScript({ content: HOST_SHIM });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  return {
    name: 'Chromium',
    run: (expression) => page.evaluate(`${PAGE_SCRIPT};Promise.resolve().then(() => ${expression})`),
    pageMiB: () => null,
    close: async () => {
      await context.close();
      for (const s of streams) s.end();
      server.close();
      d.close();
    },
  };
}

const fmt = (values) => (values.length === 0 ? '—' : `${median(values).toFixed(0)} [${values.map((v) => v.toFixed(0)).join(' ')}]`);

const browser = engines.includes('chromium') ? await launchChromium() : null;
try {
  let affinity = cpus().length;
  try {
    const m = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'));
    if (m) affinity = m[1];
  } catch {
    // not Linux
  }
  console.log(`board-writes bench: ${rounds} rounds, cpus ${affinity}, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`program ${program}`);
  console.log('| write | engine | tasks | shown ms | answer on screen ms | desktop_status ms |');
  console.log('|---|---|---|---|---|---|');
  for (const n of sizes) {
    for (const which of engines) {
      const env = makeEnv(n);
      const engine = which === 'webkit' ? await openWebKit(env, program, PAGE_SCRIPT) : await openChromium(env, browser);
      try {
        await poll(() => engine.run('window.__writes.ready()'), `the board of ${n} tasks in ${engine.name}`);
        for (const [label, call] of [
          ['move from the menu', 'move'],
          ['body edit saved', 'body'],
          ['partial with a note', 'partial'],
          ['tick + confirm', 'tick'],
          ['priority from the menu', 'priority'],
        ]) {
          const shown = [];
          const answer = [];
          const status = [];
          for (let r = 0; r < rounds; r++) {
            const t = await engine.run(`window.__writes.${call}(${r})`);
            shown.push(t.shown);
            answer.push(t.answer);
            if (typeof t.status === 'number') status.push(t.status);
          }
          console.log(`| ${label} | ${engine.name} | ${n} | ${fmt(shown)} | ${fmt(answer)} | ${fmt(status)} |`);
        }
        const mib = engine.pageMiB();
        if (mib !== null) {
          console.log(`| page process after the writes | ${engine.name} | ${n} | ${mib.toFixed(0)} MiB | | |`);
          // What the engine keeps once its collector and the allocator's scavenger have had their time.
          await new Promise((r) => setTimeout(r, 20_000));
          console.log(`| page process 20 s later | ${engine.name} | ${n} | ${engine.pageMiB().toFixed(0)} MiB | | |`);
        }
      } finally {
        await engine.close();
        env.close();
      }
    }
  }
} finally {
  await browser?.close();
}
