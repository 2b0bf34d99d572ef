#!/usr/bin/env node
// Board load cost: a multi-source snapshot of 2,000 tasks in 4 sources, from the
// bridge's answer to the controller's notified state (normalise + accept),
// against JSON.parse of the same payload text. Target: at most 3x JSON.parse.
//
//   node bench/web/board-load.mjs [tasks] [rounds]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { web, requireWeb, median } from './common.mjs';

const { buildSync } = requireWeb('esbuild');

const tasks = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 40);

const dir = mkdtempSync(join(tmpdir(), 'board-bench-'));
try {
  const entry = join(dir, 'entry.ts');
  writeFileSync(
    entry,
    [
      `export { createDemoModel } from ${JSON.stringify(join(web, 'src/demo/model.ts'))};`,
      `export { normalizeSnapshot } from ${JSON.stringify(join(web, 'src/bridge/normalize.ts'))};`,
      `export { createProjectBoardController } from ${JSON.stringify(join(web, 'src/board/projectBoardController.ts'))};`,
    ].join('\n'),
  );
  const out = join(dir, 'bundle.mjs');
  buildSync({ entryPoints: [entry], bundle: true, format: 'esm', platform: 'node', target: 'node20', outfile: out, logLevel: 'error' });
  const { createDemoModel, normalizeSnapshot, createProjectBoardController } = await import(pathToFileURL(out).href);

  const model = createDemoModel({ scenario: 'large', tasks, today: '2026-03-10' });
  const base = model.snapshot();
  const payloads = Array.from({ length: rounds + 1 }, (_, i) => JSON.stringify({ ...base, revision: `rev-${i}` }));
  const sources = new Set(base.tasks.map((t) => t.source_path));

  // JSON.parse of the same text, as the webview does before the bridge sees it.
  const parseTimes = payloads.map((text) => {
    const t0 = performance.now();
    JSON.parse(text);
    return performance.now() - t0;
  });

  let next = null;
  const bridge = {
    isDesktop: true,
    status: async () => ({ startup_ms: 1, shortcut_status: { status: 'registered' } }),
    subscribe: async () => () => {},
    captureList: async () => [],
    snapshot: async () => normalizeSnapshot(next),
  };
  next = JSON.parse(payloads[0]);
  const controller = createProjectBoardController(bridge, null);
  await new Promise((resolve) => {
    const off = controller.subscribe(() => {
      if (controller.getState().snapshot) {
        off();
        resolve();
      }
    });
  });

  const loadTimes = [];
  for (let i = 1; i <= rounds; i++) {
    next = JSON.parse(payloads[i]);
    const notified = new Promise((resolve) => {
      const off = controller.subscribe(() => {
        off();
        resolve(performance.now());
      });
    });
    const t0 = performance.now();
    void controller.refreshSnapshot();
    loadTimes.push((await notified) - t0);
  }
  controller.dispose();

  const parse = median(parseTimes);
  const load = median(loadTimes);
  const ratio = load / parse;
  console.log(`payload: ${base.tasks.length} tasks in ${sources.size} sources, ${(payloads[0].length / 1024).toFixed(0)} KiB`);
  console.log(`JSON.parse median: ${parse.toFixed(2)} ms`);
  console.log(`controller load median (normalise + accept + notify): ${load.toFixed(2)} ms`);
  console.log(`ratio: ${ratio.toFixed(2)}x (target <= 3x) ${ratio <= 3 ? 'OK' : 'OVER'}`);
  process.exitCode = ratio <= 3 ? 0 : 1;
} finally {
  rmSync(dir, { recursive: true, force: true });
}
