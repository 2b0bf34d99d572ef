#!/usr/bin/env node
// A long run of the real program on one big project: a steady mix of board
// writes from the page (a move from the task menu, a body edit, a priority, a
// partial with a note) and outside edits of MIRL.md through the file system,
// as an editor would make them (a line appended, an earlier such line removed).
// The web process's resident size is sampled every 30 s. At the end the file
// is read back: every write the page showed as answered must be in it once,
// every outside line kept must be there once and every removed one gone.
// Prints the size at 5 min, the largest after 5 min and their ratio (target
// <= 1.3), the writes done, lost and doubled.
//
//   taskset -c 4,5 xvfb-run -a -s '-screen 0 1440x900x24' node bench/web/board-soak.mjs \
//     [--tasks 5000] [--minutes 30] [--pace 1500] [--program build/release/bin/bresk]
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { web, option, checkInputs, makeEnv, openWebKit, poll, residentBelow, allowedCpus, loadLine, BOARD_PAGE_HELPERS } from './common.mjs';
import { taskFile } from './board-file.mjs';

const tasks = Number(option('tasks', '5000'));
const minutes = Number(option('minutes', '30'));
const pace = Number(option('pace', '1500'));
const repo = resolve(web, '..', '..', '..');
const program = resolve(option('program', join(repo, 'build', 'release', 'bin', 'bresk')));
checkInputs('board-soak', [['the program', program]]);

// Each write answers what it asked for: the task, and what the file must hold.
const PAGE_SCRIPT = String.raw`
window.__soak = window.__soak || (() => {
  const frame = (test, timeout = 60000) => new Promise((resolve, reject) => {
    const t0 = performance.now();
    const step = () => {
      let ok = false;
      try { ok = test(); } catch (e) { ok = false; }
      if (ok) return resolve(performance.now());
      if (performance.now() - t0 > timeout) return reject(new Error('no such frame within ' + timeout + ' ms: ' + test.toString().slice(0, 160)));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const firstTodo = () => document.querySelector('.goal-view .todo-lane article[data-task-id]:not(.is-busy)');
${BOARD_PAGE_HELPERS}
  // Answered: the card shows the change and is no longer pending. A refused
  // write puts the board back, so the change is not shown once it settles.
  async function settle(id, changed) {
    try {
      await frame(() => card(id) && !card(id).classList.contains('is-busy') && !document.querySelector('.goal-view article.is-busy'), 60000);
    } catch (e) { return false; }
    await frame(() => true);
    return Boolean(changed());
  }
  return {
    ready: boardReady,
    async move() {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      await openMenu(el);
      menuEntry('开始处理').click();
      const changed = () => document.querySelector('.goal-region--focus article[data-task-id="' + CSS.escape(id) + '"]');
      return { id, acked: await settle(id, changed) };
    },
    async body(token) {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      el.focus();
      key(el, { key: 'Enter' });
      await frame(() => document.querySelector('.body-editor__field'));
      setValue(document.querySelector('.body-editor__field'), '改过的正文 ' + token);
      await frame(() => true);
      key(document.querySelector('.body-editor__field'), { key: 'Enter' });
      const acked = await settle(id, () => card(id)?.querySelector('.task-card__body')?.textContent.includes(token));
      await frame(() => !document.querySelector('.body-editor')).catch(() => key(document.querySelector('.body-editor__field'), { key: 'Escape' }));
      return { id, acked };
    },
    async partial(token) {
      const el = firstTodo();
      const id = el.getAttribute('data-task-id');
      [...el.querySelectorAll('button.outcome-button')].find((b) => b.getAttribute('aria-label').startsWith('部分完成')).click();
      await frame(() => card(id)?.querySelector('.outcome-inline__note'));
      setValue(card(id).querySelector('.outcome-inline__note'), '做到一半 ' + token);
      await frame(() => !card(id).querySelector('.outcome-inline__submit').disabled);
      card(id).querySelector('form.outcome-inline').requestSubmit();
      const acked = await settle(id, () => card(id)?.querySelector('.task-note')?.textContent.includes(token));
      return { id, acked };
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
      menuEntry('!' + level + ' ').click();
      const acked = await settle(id, () => card(id)?.querySelector('.priority')?.getAttribute('aria-label') === '优先级 ' + level);
      return { id, level, acked };
    },
    // Whatever a failed step left open goes away before the next one.
    tidy() {
      for (let i = 0; i < 3; i++) {
        const open = document.querySelector('[role="menu"], .body-editor__field, .outcome-inline__note, .confirm-panel, [role="dialog"]');
        if (!open) break;
        key(open, { key: 'Escape' });
      }
      return true;
    },
  };
})();
`;

const env = makeEnv('soak-bench-', (dir) => writeFileSync(join(dir, 'MIRL.md'), taskFile(tasks)));
const file = join(env.project, 'MIRL.md');
const engine = await openWebKit(env, { program, pageScript: PAGE_SCRIPT });
const samples = [];
const expected = { body: new Map(), partial: [], priority: new Map(), moved: new Set() };
const outside = { kept: [], removed: [] };
const counts = { writes: 0, acked: 0, refusedOrUnshown: 0, failed: 0, outsideEdits: 0 };
console.log(`board-soak: ${tasks} tasks, ${minutes} min, pace ${pace} ms, cpus ${allowedCpus()}, load average ${loadLine()}`);
console.log(`program ${program}`);

// An editor's save: the whole text written to a new file moved over the old one.
function editorSave(edit) {
  const text = readFileSync(file, 'utf8');
  const next = edit(text);
  writeFileSync(`${file}.soak-tmp`, next);
  renameSync(`${file}.soak-tmp`, file);
}

function outsideEdit(n) {
  counts.outsideEdits += 1;
  if (n % 3 === 2 && outside.kept.length > 0) {
    const line = outside.kept.shift();
    editorSave((text) => text.split('\n').filter((l) => l !== line).join('\n'));
    outside.removed.push(line);
    return;
  }
  const line = `外部备注 ${n} ${Date.now().toString(36)}`;
  editorSave((text) => `${text.replace(/\n*$/, '\n')}\n${line}\n`);
  outside.kept.push(line);
}

try {
  await poll(() => engine.run('window.__soak.ready()'), `the board of ${tasks} tasks`, 600_000);
  const t0 = Date.now();
  const sample = () => {
    const mib = residentBelow(engine.driverPid, 'WebKitWebProces');
    samples.push({ at: (Date.now() - t0) / 1000, mib });
    console.log(`  ${((Date.now() - t0) / 60000).toFixed(1)} min: web process ${mib.toFixed(0)} MiB, writes ${counts.writes}, outside edits ${counts.outsideEdits}`);
  };
  sample();
  const timer = setInterval(sample, 30_000);
  const order = ['body', 'priority', 'partial', 'move'];
  for (let round = 0; Date.now() - t0 < minutes * 60_000; round++) {
    const kind = order[round % order.length];
    const token = `s${round}-${Date.now().toString(36)}`;
    counts.writes += 1;
    try {
      const arg = kind === 'priority' ? round : kind === 'move' ? '' : JSON.stringify(token);
      const r = await engine.run(`window.__soak.${kind}(${arg})`);
      if (r.acked) {
        counts.acked += 1;
        if (kind === 'body') expected.body.set(r.id, token);
        else if (kind === 'partial') expected.partial.push(token);
        else if (kind === 'priority') expected.priority.set(r.id, r.level);
        else expected.moved.add(r.id);
      } else counts.refusedOrUnshown += 1;
    } catch (e) {
      counts.failed += 1;
      console.log(`  step ${round} (${kind}) failed: ${String(e).slice(0, 300)}`);
      await engine.run('window.__soak.tidy()').catch(() => {});
    }
    await new Promise((r) => setTimeout(r, pace));
    if (round % 4 === 1 || round % 4 === 3) {
      outsideEdit(round);
      await new Promise((r) => setTimeout(r, pace));
    }
  }
  clearInterval(timer);
  sample();
  // Let the last writes and reloads land before the file is read back.
  await poll(() => engine.run("!document.querySelector('.goal-view article.is-busy')"), 'the board at rest', 120_000);

  const text = readFileSync(file, 'utf8');
  const lines = text.split('\n');
  const occurrences = (needle) => text.split(needle).length - 1;
  // A card names its task as [file, id].
  const own = (key) => (key.startsWith('[') ? JSON.parse(key).at(-1) : key);
  const taskLine = (key) => lines.filter((l) => l.includes(`<!--t:${own(key)}-->`));
  let lost = 0;
  let doubled = 0;
  const judge = (n, what) => {
    if (n === 0) {
      lost += 1;
      console.log(`  lost: ${what}`);
    } else if (n > 1) {
      doubled += 1;
      console.log(`  doubled (${n}x): ${what}`);
    }
  };
  for (const [id, token] of expected.body) {
    const n = occurrences(`改过的正文 ${token}`);
    judge(n === 1 && !taskLine(id).some((l) => l.includes(`改过的正文 ${token}`)) ? 0 : n, `body ${token} of ${id}`);
  }
  for (const token of expected.partial) judge(occurrences(`做到一半 ${token}`), `partial note ${token}`);
  for (const [id, level] of expected.priority) {
    const own = taskLine(id);
    judge(own.length === 1 && new RegExp(`(^|\\s)!${level}(\\s|$)`).test(own[0]) ? 1 : own.length > 1 ? own.length : 0, `priority !${level} of ${id}`);
  }
  const doing = text.indexOf('\n## Doing');
  const done = text.indexOf('\n## Done');
  for (const id of expected.moved) {
    const at = text.indexOf(`<!--t:${own(id)}-->`);
    judge(at > doing && at < done ? occurrences(`<!--t:${own(id)}-->`) : 0, `move of ${id} to Doing`);
  }
  for (const line of outside.kept) judge(lines.filter((l) => l === line).length, `outside line "${line}"`);
  for (const line of outside.removed) if (lines.includes(line)) {
    lost += 1;
    console.log(`  lost: the removal of "${line}"`);
  }

  const after = samples.filter((s) => s.at >= 300);
  const atFive = after[0]?.mib;
  const most = Math.max(...after.map((s) => s.mib));
  console.log('| figure | value |');
  console.log('|---|---|');
  console.log(`| web process at 5 min | ${atFive === undefined ? '—' : `${atFive.toFixed(0)} MiB`} |`);
  console.log(`| largest after 5 min | ${after.length ? `${most.toFixed(0)} MiB` : '—'} |`);
  console.log(`| ratio (target <= 1.3) | ${after.length ? (most / atFive).toFixed(2) : '—'} |`);
  console.log(`| smallest / largest over the run | ${Math.min(...samples.map((s) => s.mib)).toFixed(0)} / ${Math.max(...samples.map((s) => s.mib)).toFixed(0)} MiB |`);
  console.log(`| writes done (answered) | ${counts.writes} (${counts.acked}) |`);
  console.log(`| writes not shown as answered / steps failed | ${counts.refusedOrUnshown} / ${counts.failed} |`);
  console.log(`| outside edits (lines kept / removed) | ${counts.outsideEdits} (${outside.kept.length} / ${outside.removed.length}) |`);
  console.log(`| lost | ${lost} |`);
  console.log(`| doubled | ${doubled} |`);
  process.exitCode = lost || doubled ? 1 : 0;
} finally {
  await engine.close();
  env.close();
}
