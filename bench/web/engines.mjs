#!/usr/bin/env node
// The board at the sizes the program allows, in the real program's engine and
// in Chromium, in the same run. WebKitGTK: the desktop program itself (its
// build that embeds the interface), driven through WebKitWebDriver. Chromium:
// the same interface build over HTTP, its host calls answered by mirl-dispatch
// (the program's command layer, headless) on a copy of the same project. Each
// figure is timed inside the page, from the event to the frame that shows its
// result (style, layout and paint included), median over rounds:
//   - a click on 目标 / 象限 in the sidebar to the first full screen of cards
//     (as many cards on screen as the view shows once settled); the first
//     象限 after opening on its own (target at 5,000 tasks: <= 300 ms);
//   - on a card of the 20,000-task board: Enter to the painted body editor;
//     Shift+F10 to the painted task menu; its "开始处理" entry to the frame
//     where the card stands first in the focus region;
//   - a restore preview to its first screen with both buttons in view, on a
//     restore point of 1,900 tasks whose every task differs from the current
//     file (the core's line diff refuses larger pairs for now);
//   - a scan of a 5,000-file tree: the click on 扫描 to the painted progress line.
// Targets: 20,000 tasks: switches <= 1,000 ms, card actions <= 200 ms; 5,000
// tasks: switches <= 300 ms; the restore preview <= 1,000 ms; scan progress
// <= 1,000 ms. Run on two cores under an X server:
//
//   taskset -c 0,1 xvfb-run -a -s '-screen 0 1440x900x24' node bench/web/engines.mjs [--sizes 2000,5000,20000] [--rounds 5] [--build build/dev] [--program build/release/bin/bresk]
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import * as common from './common.mjs';
import { web, launchChromium, median, option, checkInputs, poll, startDispatch as dispatchOn } from './common.mjs';
import { taskFile } from './board-file.mjs';

const sizes = option('sizes', '2000,5000,20000').split(',').map(Number);
const rounds = Number(option('rounds', '5'));
const engines = option('engines', 'webkit,chromium').split(',');
const openers = () => [...(engines.includes('webkit') ? [openWebKit] : []), ...(engines.includes('chromium') ? [openChromium] : [])];
const parts = new Set(option('parts', 'board,preview,scan').split(','));
const buildDir = resolve(option('build', join(web, '..', '..', '..', 'build', 'dev')));
const program = resolve(option('program', join(buildDir, 'e2e', 'bresk')));
const dispatch = resolve(option('dispatch', join(buildDir, 'bin', 'mirl-dispatch')));
const dist = join(web, 'dist');
checkInputs('engines', [['the program embedding the interface build', program], ['mirl-dispatch', dispatch], ['the interface build', join(dist, 'index.html')]], ' (build the dev preset first)');

// ---- projects -----------------------------------------------------------------

/** A source tree of `files` small code files, one in ten with a TODO comment. */
function writeTree(root, files) {
  for (let i = 0; i < files; i++) {
    const dir = join(root, 'src', `m${Math.floor(i / 100)}`);
    if (i % 100 === 0) mkdirSync(dir, { recursive: true });
    const body = [`export const value${i} = ${i};`, i % 10 === 0 ? `// TODO: 第 ${i} 个模块的说明` : '', `export function f${i}(x: number) {`, '  return x + 1;', '}', ''];
    writeFileSync(join(dir, `f${i}.ts`), body.join('\n'));
  }
}

/** A temporary HOME whose desktop.json reopens a project made by `fill`. */
const makeEnv = (fill) => common.makeEnv('engines-bench-', fill);

// ---- the command layer, headless ---------------------------------------------------

const startDispatch = (env, onEvent) => dispatchOn(dispatch, env, onEvent);

/** One restore point of a file of 1,900 open tasks; the current file has every one of them done. */
async function seedRestorePoint(env) {
  const d = startDispatch(env);
  try {
    await d.value('snapshot', {});
    const proposed = taskFile(1900, { allDone: true });
    // The import proposal of a scan carries the current text's hash.
    writeFileSync(join(env.project, 'notes.md'), '# 笔记\n\n- [ ] 一条散落的待办\n');
    const scan = await d.value('scan_repository', { markdown: true, comments: false, importInto: 'todo', sourcePath: 'MIRL.md' });
    if (!scan.rewrite) throw new Error('seed: the scan found nothing to import');
    await d.value('apply_rewrite', { proposed, baseHash: scan.rewrite.base_hash, op: 'restore', sourcePath: 'MIRL.md', projectPath: env.project });
    const list = await d.value('history_list', { sourcePath: 'MIRL.md' });
    if (list.length === 0) throw new Error('seed: no restore point');
  } finally {
    d.close();
  }
}

// ---- in-page timing (the same text in both engines) -----------------------------------

const PAGE_SCRIPT = String.raw`
window.__bench = window.__bench || (() => {
  const painted = (test, timeout = 180000) => new Promise((resolve, reject) => {
    const t0 = performance.now();
    const step = () => {
      let ok = false;
      try { ok = test(); } catch (e) { ok = false; }
      if (ok) {
        // Queued from the frame's callback: runs once that frame is drawn.
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
        return;
      }
      if (performance.now() - t0 > timeout) { reject(new Error('no such frame within ' + timeout + ' ms')); return; }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const onScreen = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
  };
  const roots = { goal: '[data-testid="goal-view"]', quadrant: '[data-testid="quadrant-view"]' };
  const screenCards = (view) => {
    const root = document.querySelector(roots[view]);
    if (!root) return -1;
    let n = 0;
    for (const el of root.querySelectorAll('[data-task-id]')) if (onScreen(el)) n++;
    return n;
  };
  const idle = (ms) => new Promise((r) => setTimeout(r, ms));
  const key = (el, init) => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const firstTodo = () => document.querySelector('.goal-view .todo-lane article[data-task-id]');
  const nav = (view) => document.querySelector('aside.sidebar [data-view="' + view + '"]');
  return {
    ready: () => {
      // The first visit of a project with several sources asks which to enrol: Escape enrols all.
      const dialog = document.querySelector('.enroll-panel');
      if (dialog) key(dialog, { key: 'Escape' });
      return !dialog && Boolean(nav('goal')) && screenCards('goal') > 0;
    },
    size: () => [innerWidth, innerHeight],
    /** Cards on the settled screen of a view (shown first if needed). */
    async settle(view) {
      if (screenCards(view) < 0) { nav(view).click(); await painted(() => screenCards(view) > 0); }
      let last = -2;
      for (;;) { await idle(400); const n = screenCards(view); if (n === last) return n; last = n; }
    },
    /** The first visit of a view since the page opened: the click to the frame whose cards are those of the settled screen. */
    async firstVisit(view) {
      const t0 = performance.now();
      nav(view).click();
      const seen = [];
      let last = -2;
      let still = performance.now();
      await new Promise((resolve) => {
        const step = () => {
          const n = screenCards(view);
          const now = performance.now();
          if (n !== last) { seen.push({ at: now, n }); last = n; still = now; }
          if (n > 0 && now - still > 1500) return resolve();
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      return { ms: seen[seen.length - 1].at - t0, n: last };
    },
    async switchTo(view, need) {
      const t0 = performance.now();
      nav(view).click();
      return (await painted(() => screenCards(view) >= need)) - t0;
    },
    async enter() {
      const card = firstTodo();
      card.focus();
      const t0 = performance.now();
      key(card, { key: 'Enter' });
      const t1 = await painted(() => document.querySelector('.body-editor'));
      key(document.querySelector('.body-editor__field'), { key: 'Escape' });
      await painted(() => !document.querySelector('.body-editor'));
      return t1 - t0;
    },
    async menu() {
      const card = firstTodo();
      card.focus();
      const t0 = performance.now();
      key(card, { key: 'F10', shiftKey: true });
      const t1 = await painted(() => document.querySelector('[role="menu"]'));
      key(document.activeElement, { key: 'Escape' });
      await painted(() => !document.querySelector('[role="menu"]'));
      return t1 - t0;
    },
    async move() {
      const card = firstTodo();
      const id = card.getAttribute('data-task-id');
      card.focus();
      key(card, { key: 'F10', shiftKey: true });
      await painted(() => document.querySelector('[role="menu"]'));
      const entry = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((b) => b.textContent.startsWith('开始处理'));
      const t0 = performance.now();
      entry.click();
      const t1 = await painted(() => document.querySelector('.goal-region--focus article[data-task-id]')?.getAttribute('data-task-id') === id);
      await idle(1500); // the watcher's reload of the written file
      // Where the host lets the page see its answers (Chromium here): the write's answer, and the
      // last answer before the frame (the board reloads the view after a write).
      const answers = (window.__answers ?? []).filter((a) => a.at >= t0 && a.at <= t1);
      const write = answers.find((a) => a.cmd === 'project_mutate');
      if (!write) return t1 - t0;
      return { ms: t1 - t0, answer: write.at - t0, page: t1 - answers.at(-1).at, calls: answers.map((a) => a.cmd).join(' ') };
    },
    async openReview() {
      nav('review').click();
      await painted(() => document.querySelector('[data-testid="review-view"]') || document.querySelector('select[aria-label="任务来源"] option[value="MIRL.md"]'));
      if (!document.querySelector('[data-testid="review-view"]')) {
        // Scan and history work on one source: choose the task file.
        const select = document.querySelector('select[aria-label="任务来源"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'MIRL.md');
        select.dispatchEvent(new Event('change', { bubbles: true }));
        await painted(() => document.querySelector('[data-testid="review-view"]'), 60000).catch((e) => {
          throw new Error(e.message + ': ' + select.value + ' ' + document.body.textContent.slice(0, 800));
        });
      }
    },
    async restorePreview() {
      const refresh = [...document.querySelectorAll('[data-testid="review-view"] button')].find((b) => b.textContent === '刷新历史');
      refresh.click();
      // The list of an earlier round stays on screen while the refresh runs, its buttons disabled.
      await painted(() => refresh.textContent === '刷新历史' && document.querySelector('.review-history__list li button:not(:disabled)'));
      const button = document.querySelector('.review-history__list li button');
      const inView = (text) => {
        const b = [...document.querySelectorAll('.review-preview button')].find((x) => x.textContent === text);
        return b && onScreen(b);
      };
      const t0 = performance.now();
      button.click();
      const t1 = await painted(() => inView('取消') && inView('确认并写入') && document.querySelector('.review-preview .diff-row'), 60000).catch((e) => {
        const b = [...document.querySelectorAll('.review-preview button')].map((x) => x.textContent + ' ' + JSON.stringify(x.getBoundingClientRect()));
        throw new Error(e.message + ': ' + innerWidth + 'x' + innerHeight + ' ' + b.join('; ') + ' ' + (document.querySelector('[role="alert"]')?.textContent ?? ''));
      });
      const rows = document.querySelector('.review-preview [role="table"]').getAttribute('aria-rowcount');
      [...document.querySelectorAll('.review-preview button')].find((x) => x.textContent === '取消').click();
      await painted(() => !document.querySelector('.review-preview'));
      return { ms: t1 - t0, rows: Number(rows) };
    },
    async scan() {
      const button = [...document.querySelectorAll('[data-testid="review-view"] button')].find((b) => b.textContent === '扫描');
      const t0 = performance.now();
      button.click();
      const t1 = await painted(() => document.querySelector('[data-testid="scan-progress"]'), 60000).catch((e) => {
        throw new Error(e.message + ' (progress): ' + document.querySelector('[data-testid="review-view"]').textContent.slice(0, 400));
      });
      const t2 = await painted(() => !document.querySelector('[data-testid="scan-progress"]') && document.querySelector('[data-testid="scan-summary"], [role="alert"]'), 120000).catch((e) => {
        throw new Error(e.message + ' (end): ' + document.querySelector('[data-testid="review-view"]').textContent.slice(0, 400));
      });
      const alert = document.querySelector('[data-testid="review-view"] [role="alert"]');
      if (alert) throw new Error('scan failed: ' + alert.textContent);
      return { ms: t1 - t0, total: t2 - t0, summary: document.querySelector('[data-testid="scan-summary"]').textContent };
    },
  };
})();
`;

// ---- the two engines ----------------------------------------------------------------

/** The desktop program under WebKitWebDriver. */
const openWebKit = (env) => common.openWebKit(env, { program, pageScript: PAGE_SCRIPT });

/** The same interface build in Chromium, its host calls answered by mirl-dispatch on `env`. */
const openChromium = (env, browser, size) => common.openChromium(env, browser, { dispatch, dist, pageScript: PAGE_SCRIPT, size, recordAnswers: true });

// ---- the run ----------------------------------------------------------------------------

const results = [];
const note = (what, engine, values, target) => {
  const m = median(values);
  results.push({ what, engine, m, values, target });
  console.log(`  ${engine.padEnd(9)} ${what}: median ${m.toFixed(0)} ms [${values.map((v) => v.toFixed(0)).join(' ')}]${target ? ` (target <= ${target} ms) ${m <= target ? 'OK' : 'OVER'}` : ''}`);
};

const browser = await launchChromium();
let viewport = [1400, 860];
try {
  console.log(`engines bench: ${rounds} rounds, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}, cpus allowed by the caller's affinity`);
  for (const n of parts.has('board') ? sizes : []) {
    console.log(`${n} tasks (MIRL.md of ${(Buffer.byteLength(taskFile(n)) / 1024).toFixed(0)} KiB)`);
    for (const open of openers()) {
      const env = makeEnv((dir) => writeFileSync(join(dir, 'MIRL.md'), taskFile(n)));
      const engine = open === openWebKit ? await openWebKit(env) : await openChromium(env, browser, viewport);
      try {
        await poll(() => engine.run('window.__bench.ready()'), `the board of ${n} tasks in ${engine.name}`, 600_000);
        if (engine.name === 'WebKitGTK') viewport = await engine.run('window.__bench.size()');
        // As a person would: 象限 clicked as soon as the board shows.
        const first = await engine.run("window.__bench.firstVisit('quadrant')");
        note(`first switch to 象限 after opening (${first.n} cards on screen)`, engine.name, [first.ms], n >= 5000 && n < 20000 ? 300 : undefined);
        const need = { quadrant: await engine.run("window.__bench.settle('quadrant')"), goal: await engine.run("window.__bench.settle('goal')") };
        await engine.run("window.__bench.settle('goal')");
        const times = { goal: [], quadrant: [] };
        for (let r = 0; r < rounds; r++) {
          times.quadrant.push(await engine.run(`window.__bench.switchTo('quadrant', ${need.quadrant})`));
          times.goal.push(await engine.run(`window.__bench.switchTo('goal', ${need.goal})`));
        }
        const target = n >= 20000 ? 1000 : n >= 5000 ? 300 : undefined;
        note(`switch to 象限 (${need.quadrant} cards on screen)`, engine.name, times.quadrant, target);
        note(`switch to 目标 (${need.goal} cards on screen)`, engine.name, times.goal, target);
        if (n === Math.max(...sizes)) {
          const enter = [];
          const menu = [];
          const move = [];
          const answers = [];
          const tails = [];
          let calls = '';
          for (let r = 0; r < rounds; r++) {
            enter.push(await engine.run('window.__bench.enter()'));
            menu.push(await engine.run('window.__bench.menu()'));
            const moved = await engine.run('window.__bench.move()');
            move.push(typeof moved === 'number' ? moved : moved.ms);
            if (typeof moved !== 'number') {
              answers.push(moved.answer);
              tails.push(moved.page);
              calls = moved.calls;
            }
          }
          note('Enter on a card to the body editor', engine.name, enter, 200);
          note('Shift+F10 on a card to its menu', engine.name, menu, 200);
          note('menu move to the card first in the focus region', engine.name, move, 200);
          if (answers.length > 0) {
            note('  of which until the write\'s answer (project_mutate)', engine.name, answers);
            note(`  of which the page after the last answer (answers in between: ${calls})`, engine.name, tails);
          }
        }
      } finally {
        await engine.close();
        env.close();
      }
    }
  }

  console.log('restore preview (restore point of 1,900 tasks, every task changed)');
  for (const open of parts.has('preview') ? openers() : []) {
    const env = makeEnv((dir) => writeFileSync(join(dir, 'MIRL.md'), taskFile(1900)));
    await seedRestorePoint(env);
    const engine = open === openWebKit ? await openWebKit(env) : await openChromium(env, browser, viewport);
    try {
      await poll(() => engine.run('window.__bench.ready()'), `the board in ${engine.name}`);
      await engine.run('window.__bench.openReview()');
      const times = [];
      let rows = 0;
      for (let r = 0; r < rounds; r++) {
        const result = await engine.run('window.__bench.restorePreview()');
        times.push(result.ms);
        rows = result.rows;
      }
      note(`preview of ${rows} diff rows, buttons in view`, engine.name, times, 1000);
    } finally {
      await engine.close();
      env.close();
    }
  }

  console.log('scan of a 5,000-file tree');
  for (const open of parts.has('scan') ? openers() : []) {
    const env = makeEnv((dir) => {
      writeFileSync(join(dir, 'MIRL.md'), taskFile(20));
      writeTree(dir, 5000);
    });
    const engine = open === openWebKit ? await openWebKit(env) : await openChromium(env, browser, viewport);
    try {
      await poll(() => engine.run('window.__bench.ready()'), `the board in ${engine.name}`);
      await engine.run('window.__bench.openReview()');
      const shown = [];
      const total = [];
      let summary = '';
      for (let r = 0; r < Math.min(rounds, 3); r++) {
        const result = await engine.run('window.__bench.scan()');
        shown.push(result.ms);
        total.push(result.total);
        summary = result.summary;
      }
      note('click on 扫描 to the painted progress line', engine.name, shown, 1000);
      note(`whole scan (${summary})`, engine.name, total);
    } finally {
      await engine.close();
      env.close();
    }
  }
  const over = results.filter((r) => r.target !== undefined && r.engine === 'WebKitGTK' && r.m > r.target);
  console.log(over.length === 0 ? 'all WebKitGTK targets met' : `over target in WebKitGTK: ${over.map((r) => r.what).join('; ')}`);
  process.exitCode = over.length === 0 ? 0 : 1;
} finally {
  await browser.close();
}
