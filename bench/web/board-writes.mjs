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
import { writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { web, launchChromium, median, option, checkInputs, makeEnv, poll, openWebKit, openChromium, residentBelow } from './common.mjs';
import { taskFile } from './board-file.mjs';

const sizes = option('sizes', '2000,20000').split(',').map(Number);
const rounds = Number(option('rounds', '3'));
const engines = option('engines', 'webkit,chromium').split(',');
const repo = resolve(web, '..', '..', '..');
const program = resolve(option('program', join(repo, 'build', 'dev', 'e2e', 'bresk')));
const dispatch = resolve(option('dispatch', join(repo, 'build', 'dev', 'bin', 'mirl-dispatch')));
const dist = join(web, 'dist');
checkInputs('board-writes', [['the program', program], ['mirl-dispatch', dispatch], ['the interface build', join(dist, 'index.html')]]);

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
      const env = makeEnv('writes-bench-', (dir) => writeFileSync(join(dir, 'MIRL.md'), taskFile(n)));
      const engine = which === 'webkit' ? await openWebKit(env, { program, pageScript: PAGE_SCRIPT }) : await openChromium(env, browser, { dispatch, dist, pageScript: PAGE_SCRIPT, size: [1400, 860] });
      try {
        await poll(() => engine.run('window.__writes.ready()'), `the board of ${n} tasks in ${engine.name}`, 600_000);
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
        // The page's process size: WebKitGTK's web process below the driver.
        const pageMiB = () => residentBelow(engine.driverPid, 'WebKitWebProces');
        if (engine.driverPid !== undefined) {
          const mib = pageMiB();
          console.log(`| page process after the writes | ${engine.name} | ${n} | ${mib.toFixed(0)} MiB | | |`);
          // What the engine keeps once its collector and the allocator's scavenger have had their time.
          await new Promise((r) => setTimeout(r, 20_000));
          console.log(`| page process 20 s later | ${engine.name} | ${n} | ${pageMiB().toFixed(0)} MiB | | |`);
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
