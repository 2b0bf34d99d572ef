#!/usr/bin/env node
// Board writes in the real program's engine and in Chromium, timed inside the
// page. WebKitGTK: the desktop program itself, driven through WebKitWebDriver.
// Chromium: the same interface build over HTTP, its host calls answered by
// mirl-dispatch on a copy of the same project. For each write:
//   - "shown": from the input to the frame where the card shows the change;
//   - "answer": from the input to the frame where the card shows it and is no
//     longer marked pending (the write's answer is on screen);
//   - "status": a desktop_status sent 15 ms after the input, until its answer.
// Writes, in the order of the table: a move from the task menu (开始处理); a
// move by a real drag of a Todo card onto the focus region (WebKitGTK: the X
// pointer through GTK's drag and drop, timed from the driver's release;
// Chromium: the Playwright mouse); a quick add typed into the command bar and
// submitted (shown: the new card drawn in view; answer: it carries the
// program's id); a body edit saved with Enter (shown: the card's text, whether
// or not the editor has closed yet); a partial with a note from the card's
// 部分完成; a completion with a note (a task with a partial outcome marked
// done from its menu, the note given in the outcome dialog: shown in the done
// region with its note); a tick confirmed in its dialog (answer: the revision
// shown is the write's); a priority from the task menu (on a nested task
// through the scope dialog's "this task only").
// Each board is made at every size of --sizes, and nested (trees of ten tasks,
// three levels deep) at every size of --nested. After the rounds the page's
// process size is printed (WebKitGTK: the web process's resident size), and at
// the end the table of medians per engine with the cores and the load.
// Targets: shown <= 100 ms at 2,000 tasks and <= 200 ms at 20,000; answer
// <= 300 ms at 2,000 and <= 1,000 ms at 20,000; status <= 100 ms.
//
//   taskset -c 2,3 xvfb-run -a -s '-screen 0 1440x900x24' node bench/web/board-writes.mjs \
//     [--sizes 2000,20000] [--nested 20000|none] [--rounds 3] [--engines webkit,chromium] [--writes drag,quickAdd] \
//     [--program build/release/bin/bresk] [--dispatch build/release/bin/mirl-dispatch] [--memory-detail]
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { web, launchChromium, median, option, checkInputs, makeEnv, poll, openWebKit, openChromium, residentBelow, residentDetailBelow, allowedCpus, loadLine, BOARD_PAGE_HELPERS } from './common.mjs';
import { taskFile } from './board-file.mjs';

const sizes = option('sizes', '2000,20000').split(',').map(Number);
// Boards whose tasks are nested (trees of ten, three levels deep); 'none' for none.
const nestedSizes = option('nested', '20000') === 'none' ? [] : option('nested', '20000').split(',').map(Number);
const rounds = Number(option('rounds', '3'));
const engines = option('engines', 'webkit,chromium').split(',');
// Some of the writes only, by their calls (move, drag, quickAdd, body, partial, completeWithNote, tick, priority).
const only = option('writes', null)?.split(',') ?? null;
// With --memory-detail, at open and after each write: WebKitGTK's page process size split (anonymous,
// file, shared); Chromium's script heap after a full collection.
const memoryDetail = process.argv.includes('--memory-detail');
// With --allocation-profile N, Chromium only: what the page allocated from open to the last write (collected
// or not), sampled every 32 KiB, its N largest functions by the bytes they allocated themselves.
const allocationTop = Number(option('allocation-profile', '0'));
const repo = resolve(web, '..', '..', '..');
const program = resolve(option('program', join(repo, 'build', 'dev', 'e2e', 'bresk')));
const dispatch = resolve(option('dispatch', join(repo, 'build', 'dev', 'bin', 'mirl-dispatch')));
// --dist: another interface build for the Chromium runs (an unminified one names its functions in --allocation-profile).
const dist = resolve(option('dist', join(web, 'dist')));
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
  const firstTodo = () => document.querySelector('.goal-view .todo-lane article[data-task-id]');
${BOARD_PAGE_HELPERS}
  // A desktop_status sent shortly after the input: how long the program keeps it waiting.
  const status = () => new Promise((resolve) => setTimeout(() => {
    const host = window.__MIRL_HOST__;
    if (!host) return resolve(null);
    const t = performance.now();
    host.invoke('desktop_status').then(() => resolve(performance.now() - t), () => resolve(null));
  }, 15));
  // Times from the input to the frame where shown() holds, then to the one where answered() also does.
  async function timedBy(act, shown, answered) {
    const t0 = performance.now();
    const asked = status();
    act();
    const s = await frame(shown);
    const a = await frame(() => shown() && answered());
    const waited = await asked;
    await idle(1200);
    return { shown: s - t0, answer: a - t0, status: waited };
  }
  // Answered: the card is no longer marked pending.
  const timed = (act, changed, id) => timedBy(act, changed, () => card(id) && !card(id).classList.contains('is-busy'));
  // The write's answer is on screen once the revision shown is neither the
  // one before the input nor a drawn one still waiting for its answer.
  const revision = () => document.querySelector('.revision-chip code')?.textContent ?? '';
  const timedByRevision = (act, changed) => timedBy(act, changed, notPending(revision()));
  const notPending = (before) => () => revision() !== before && !revision().endsWith('pending');
  const inView = (el) => {
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
  };
  // A drag made by the real pointer: the page follows its events, and the
  // drop starts the clocks (wall-clock times, so that the driver's release
  // can be the start).
  let drag = null;
  return {
    ready: boardReady,
    // Where the pointer takes the first Todo card: its middle and the focus region's.
    armDrag() {
      if (drag) drag.off();
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      el.scrollIntoView({ block: 'nearest' });
      const zone = document.querySelector('[data-region="focus"]');
      const c = el.getBoundingClientRect();
      const z = zone.getBoundingClientRect();
      const state = { id, seen: false, inZone: false, run: null, dropAt: 0, endAt: 0, off: () => {} };
      const moved = (e) => {
        if (e.clientX !== 0 || e.clientY !== 0) state.seen = true;
        if (zone.contains(e.target)) state.inZone = true;
      };
      const ended = () => {
        if (!state.endAt) state.endAt = Date.now();
      };
      const dropped = () => {
        if (state.run) return;
        state.dropAt = Date.now();
        const wall = Date.now() - performance.now();
        const asked = status();
        const inFocus = () => document.querySelector('.goal-region--focus article[data-task-id="' + CSS.escape(id) + '"]');
        state.run = (async () => {
          const s = await frame(inFocus);
          const a = await frame(() => inFocus() && !inFocus().classList.contains('is-busy'));
          return { shownAt: wall + s, answerAt: wall + a, status: await asked };
        })();
      };
      for (const type of ['dragenter', 'dragover']) window.addEventListener(type, moved, true);
      window.addEventListener('drop', dropped, true);
      document.addEventListener('dragend', ended, true);
      state.off = () => {
        document.removeEventListener('dragend', ended, true);
        for (const type of ['dragenter', 'dragover']) window.removeEventListener(type, moved, true);
        window.removeEventListener('drop', dropped, true);
      };
      drag = state;
      const mid = (r) => [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      return [...mid(c), ...mid(z), id];
    },
    dragSeen: () => drag?.seen === true,
    dragInZone: () => drag?.inZone === true,
    // From the driver's release (wall-clock t0) to the frames.
    async dragResult(t0) {
      await frame(() => drag.run !== null, 30000);
      const r = await drag.run;
      drag.off();
      await idle(1200);
      return { shown: r.shownAt - t0, answer: r.answerAt - t0, status: r.status, marks: 'drop +' + (drag.dropAt - t0) + ' dragend +' + (drag.endAt - t0) };
    },
    // The quick-add bar: typed, then submitted as Enter would; the card is
    // drawn where the board shows it (brought into view), the answer gives it its id.
    async quickAdd(round) {
      // Typed while the Todo region shows its top: the card lands at the lane's end, out of view.
      // The card of the round before is held in view for a while after it arrived, and a scroll
      // made here is no move of the person's that ends the hold: set the top until it stays.
      const todo = document.querySelector('#goal-todo-region .goal-region__body');
      for (let tries = 0; todo && todo.scrollTop > 0; tries++) {
        if (tries === 20) throw new Error('the Todo region does not stay at its top');
        todo.scrollTop = 0;
        await idle(600);
      }
      const field = document.getElementById('quick-add-body');
      const form = field.closest('form');
      const text = '快速新增 ' + round + ' ' + Date.now();
      field.focus();
      setValue(field, text);
      await frame(() => !form.querySelector('button[type="submit"]').disabled);
      const added = () => [...document.querySelectorAll('.goal-view article[data-task-id]')].find((a) => a.querySelector('.task-card__body')?.textContent.includes(text));
      const before = revision();
      const t0 = performance.now();
      const drawn = frame(() => added());
      const t = await timedBy(() => form.requestSubmit(), () => inView(added()), () => !added().getAttribute('data-task-id').startsWith('pending-add') && notPending(before)());
      return { ...t, marks: 'drawn +' + ((await drawn) - t0).toFixed(0) };
    },
    // A task with a partial outcome marked done from its menu: the outcome
    // dialog asks for the note, its confirmation writes the move into Done.
    async completeWithNote(round) {
      let el = firstTodo();
      const id = el.getAttribute('data-task-id');
      if (!el.querySelector('.task-partial')) {
        // Give it the partial outcome first, as the person did earlier.
        [...el.querySelectorAll('button.outcome-button')].find((b) => b.getAttribute('aria-label').startsWith('部分完成')).click();
        await frame(() => card(id)?.querySelector('.outcome-inline__note'));
        setValue(card(id).querySelector('.outcome-inline__note'), '先做一半 ' + round);
        await frame(() => !card(id).querySelector('.outcome-inline__submit').disabled);
        card(id).querySelector('form.outcome-inline').requestSubmit();
        await frame(() => card(id)?.querySelector('.task-partial') && !card(id).classList.contains('is-busy') && !revision().endsWith('pending'));
        await idle(1200);
        el = card(id);
      }
      await openMenu(el);
      menuEntry('标为完成').click();
      await frame(() => document.querySelector('.completion-panel textarea'));
      const text = '验收通过 ' + round + ' ' + Date.now();
      setValue(document.querySelector('.completion-panel textarea'), text);
      await frame(() => !document.querySelector('.completion-panel .solid-action').disabled);
      const confirm = document.querySelector('.completion-panel .solid-action');
      const done = () => document.querySelector('[data-region="done"] article[data-task-id="' + CSS.escape(id) + '"]')?.querySelector('.task-note')?.textContent.includes(text);
      const before = revision();
      const t = await timedBy(() => confirm.click(), done, () => !card(id).classList.contains('is-busy') && notPending(before)());
      await frame(() => !document.querySelector('.completion-panel'));
      return t;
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
    // On a task with nested tasks the scope dialog follows; its "this task only" is then the input.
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
      const changed = () => card(id)?.querySelector('.priority')?.getAttribute('aria-label') === '优先级 ' + level;
      const scope = () => document.querySelector('.priority-scope-dialog .button-primary');
      let t0 = performance.now();
      let asked = status();
      entry.click();
      // The frame that shows the change is the one timed; a wait for a second frame would add one.
      let seen = false;
      let shown = await frame(() => (seen = changed()) || scope());
      if (!seen) {
        await asked;
        t0 = performance.now();
        asked = status();
        scope().click();
        shown = await frame(changed);
      }
      const answered = await frame(() => changed() && card(id) && !card(id).classList.contains('is-busy'));
      const waited = await asked;
      await frame(() => !document.querySelector('.priority-scope-dialog'));
      await idle(1200);
      return { shown: shown - t0, answer: answered - t0, status: waited };
    },
  };
})();
`;


const fmt = (values) => (values.length === 0 ? '—' : `${median(values).toFixed(0)} [${values.map((v) => v.toFixed(0)).join(' ')}]`);
const med = (values) => (values.length === 0 ? '—' : median(values).toFixed(0));

// ---- a drag by the real pointer ---------------------------------------------------------

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Drags the first Todo card onto the focus region and answers the wall-clock
 * time of the release. WebKitGTK: the X pointer, through GTK's own drag and
 * drop (WebDriver's pointer actions never start an HTML drag there; the page
 * fills the program's window, so its points are the window's). Chromium: the
 * Playwright mouse.
 */
async function pointerDrag(engine) {
  const [cx, cy, zx, zy] = await engine.run('window.__writes.armDrag()');
  if (engine.page) {
    const mouse = engine.page.mouse;
    await mouse.move(cx, cy);
    await mouse.down();
    for (let i = 1; i <= 4; i++) await mouse.move(cx + ((zx - cx) * i) / 4, cy + ((zy - cy) * i) / 4, { steps: 2 });
    await poll(() => engine.run('window.__writes.dragInZone()'), 'the drag over the focus region', 30_000);
    const t0 = Date.now();
    await mouse.up();
    return t0;
  }
  const window = xdotool('search', '--name', '^Ostrel Bresk$').split(/\s+/).filter(Boolean)[0];
  const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', window).trim().split('\n').map((l) => l.split('=')));
  const ox = Number(geometry.X);
  const oy = Number(geometry.Y);
  xdotool('mousemove', ox + cx, oy + cy, 'mousedown', 1, 'mousemove', ox + cx + 12, oy + cy - 12);
  let released = false;
  try {
    // GTK's drag runs once the page sees the pointer through it; until then, small moves near the card.
    let step = 0;
    await poll(async () => {
      if (await engine.run('window.__writes.dragSeen()')) return true;
      xdotool('mousemove', ox + cx + 12 + (step++ % 8), oy + cy - 12);
      return false;
    }, 'the drag under way', 30_000);
    const steps = [];
    for (let i = 1; i <= 4; i++) steps.push('mousemove', ox + cx + Math.round(((zx - cx) * i) / 4), oy + cy + Math.round(((zy - cy) * i) / 4), 'sleep', 0.01);
    xdotool(...steps);
    // A busy machine may leave GTK holding the last steps back until the pointer moves again.
    let n = 0;
    await poll(async () => {
      if (await engine.run('window.__writes.dragInZone()')) return true;
      if (n++ % 3 === 2) xdotool('mousemove', ox + zx + (n % 2), oy + zy);
      return false;
    }, 'the drag over the focus region', 30_000);
    await sleep(50);
    const t0 = Date.now();
    xdotool('mouseup', 1);
    released = true;
    return t0;
  } finally {
    if (!released) xdotool('mouseup', 1);
  }
}

// ---- the rounds -----------------------------------------------------------------------

// The issue's writes, in its order; `nested` false: not made on the nested board.
const WRITES = [
  { label: 'move from the menu', call: 'move' },
  { label: 'move by a real drag', drag: true },
  { label: 'quick add', call: 'quickAdd' },
  { label: 'body edit saved', call: 'body' },
  { label: 'partial with a note', call: 'partial' },
  { label: 'completion with a note', call: 'completeWithNote' },
  { label: 'tick + confirm', call: 'tick' },
  { label: 'priority from the menu (quadrant)', call: 'priority' },
];

const affinity = allowedCpus();
const load = loadLine;
const boards = [...sizes.map((n) => ({ n, nested: false })), ...nestedSizes.map((n) => ({ n, nested: true }))];
const column = (b) => `${b.n.toLocaleString('en')}${b.nested ? ' nested' : ''}`;
// results[engine][write][column] = { shown, answer, status }
const results = {};

/** The sampled allocations by function (name, file and line; a built-in one with its caller), largest first. */
function printAllocations(profile, board) {
  const bytes = new Map();
  let total = 0;
  const walk = (node, caller) => {
    const f = node.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${(f.url || '').split('/').pop()}:${f.lineNumber + 1}`;
    const where = f.url ? name : `${name} in ${caller}`;
    const self = node.selfSize ?? 0;
    if (self > 0) {
      bytes.set(where, (bytes.get(where) ?? 0) + self);
      total += self;
    }
    for (const child of node.children ?? []) walk(child, f.url ? name : caller);
  };
  walk(profile.head, '(root)');
  console.log(`| allocated from open to the last write | Chromium | ${column(board)} | ${(total / 2 ** 20).toFixed(0)} MiB | | |`);
  for (const [where, n] of [...bytes].sort((a, b) => b[1] - a[1]).slice(0, allocationTop)) {
    console.log(`|   ${where} | Chromium | ${column(board)} | ${(n / 2 ** 20).toFixed(1)} MiB | | |`);
  }
}

const browser = engines.includes('chromium') ? await launchChromium() : null;
try {
  console.log(`board-writes bench: ${rounds} rounds, cpus ${affinity} (of ${cpus().length}), load average ${load()}`);
  console.log(`program ${program}`);
  console.log('| write | engine | tasks | shown ms | answer on screen ms | desktop_status ms |');
  console.log('|---|---|---|---|---|---|');
  for (const board of boards) {
    for (const which of engines) {
      const env = makeEnv('writes-bench-', (dir) => writeFileSync(join(dir, 'MIRL.md'), taskFile(board.n, { nested: board.nested })));
      const engine = which === 'webkit' ? await openWebKit(env, { program, pageScript: PAGE_SCRIPT }) : await openChromium(env, browser, { dispatch, dist, pageScript: PAGE_SCRIPT, size: [1400, 860] });
      const table = (results[engine.name] ??= {});
      try {
        const profiler = allocationTop > 0 && engine.page ? await engine.page.context().newCDPSession(engine.page) : null;
        await profiler?.send('HeapProfiler.startSampling', {
          samplingInterval: 32768,
          includeObjectsCollectedByMajorGC: true,
          includeObjectsCollectedByMinorGC: true,
        });
        await poll(() => engine.run('window.__writes.ready()'), `the board of ${board.n} tasks in ${engine.name}`, 600_000);
        // Chromium: the script heap left after a full collection, which is what the page still holds.
        const cdp = memoryDetail && engine.page ? await engine.page.context().newCDPSession(engine.page) : null;
        const detail = async (when) => {
          if (memoryDetail && engine.driverPid !== undefined) console.log(`| page process ${when} | ${engine.name} | ${column(board)} | ${residentDetailBelow(engine.driverPid, 'WebKitWebProces')} | | |`);
          if (cdp) {
            await cdp.send('HeapProfiler.collectGarbage');
            const { usedSize } = await cdp.send('Runtime.getHeapUsage');
            console.log(`| script heap kept ${when} | ${engine.name} | ${column(board)} | ${(usedSize / 2 ** 20).toFixed(1)} MiB | | |`);
          }
        };
        await detail('at open');
        for (const write of WRITES.filter((w) => only === null || only.includes(w.call ?? 'drag'))) {
          const shown = [];
          const answer = [];
          const status = [];
          const marks = [];
          let failure = '';
          for (let r = 0; r < rounds; r++) {
            try {
              const t = write.drag
                ? await engine.run(`window.__writes.dragResult(${await pointerDrag(engine)})`)
                : await engine.run(`window.__writes.${write.call}(${r})`);
              shown.push(t.shown);
              answer.push(t.answer);
              if (typeof t.status === 'number') status.push(t.status);
              if (t.marks) marks.push(t.marks);
            } catch (e) {
              failure = String(e.message ?? e).slice(0, 300);
              break;
            }
          }
          (table[write.label] ??= {})[column(board)] = { shown, answer, status };
          console.log(`| ${write.label} | ${engine.name} | ${column(board)} | ${fmt(shown)} | ${fmt(answer)} | ${fmt(status)} |${marks.length ? ` (${marks.join('; ')})` : ''}${failure ? ` failed: ${failure}` : ''}`);
          await detail(`after ${write.label}`);
        }
        if (profiler) printAllocations((await profiler.send('HeapProfiler.stopSampling')).profile, board);
        // The page's process size: WebKitGTK's web process below the driver.
        const pageMiB = () => residentBelow(engine.driverPid, 'WebKitWebProces');
        if (engine.driverPid !== undefined) {
          const mib = pageMiB();
          console.log(`| page process after the writes | ${engine.name} | ${column(board)} | ${mib.toFixed(0)} MiB | | |`);
          (results.memory ??= {})[column(board)] = mib;
          // What the engine keeps once its collector and the allocator's scavenger have had their time.
          await new Promise((r) => setTimeout(r, 20_000));
          console.log(`| page process 20 s later | ${engine.name} | ${column(board)} | ${pageMiB().toFixed(0)} MiB | | |`);
          await detail('20 s later');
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

// The issue's table: per engine, each write's medians (shown / answer on screen / desktop_status, ms).
console.log('');
console.log(`Medians of ${rounds}, shown / answer on screen / desktop_status in ms; cpus ${affinity}, load average at the end ${load()}`);
for (const [name, table] of Object.entries(results)) {
  if (name === 'memory') continue;
  console.log('');
  console.log(`| write (${name}) | ${boards.map(column).join(' | ')} |`);
  console.log(`|---|${boards.map(() => '---').join('|')}|`);
  for (const write of WRITES) {
    const cells = boards.map((b) => {
      const r = table[write.label]?.[column(b)];
      return r && r.shown.length > 0 ? `${med(r.shown)} / ${med(r.answer)} / ${med(r.status)}` : '—';
    });
    console.log(`| ${write.label} | ${cells.join(' | ')} |`);
  }
  if (name === 'WebKitGTK' && results.memory) {
    console.log(`| page process after the writes | ${boards.map((b) => (results.memory[column(b)] === undefined ? '—' : `${results.memory[column(b)].toFixed(0)} MiB`)).join(' | ')} |`);
  }
}
