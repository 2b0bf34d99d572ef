import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { ProjectBoardController } from '../../src/board/projectBoardController';
import { AFTER_PAINT_FALLBACK_MS } from '../../src/board/afterPaint';

declare global {
  interface Window {
    __board: ProjectBoardController;
  }
}

test('the board follows writes and external edits in the fake host', async ({ page, server }) => {
  const host = await installFakeHost(page, { label: 'main', scenario: 'multi', today: '2026-03-10', watchDelayMs: 100 });
  // The watcher's event comes on the page's clock, which moves only when told below.
  await page.clock.install();
  await page.goto(`${server.origin}/__harness.html`);
  await page.waitForFunction(() => (window as unknown as { __mirl?: unknown }).__mirl !== undefined);
  await page.evaluate(() => {
    window.__board = (window as unknown as { __mirl: { mountBoard: () => ProjectBoardController } }).__mirl.mountBoard();
  });
  const board = page.locator('#board');
  await expect(board.locator('li').first()).toBeVisible();
  await expect.poll(async () => (await host.calls()).filter((c) => c.command === 'snapshot').length).toBe(1);

  const commands = async () => (await host.calls()).map((c) => c.command).filter((c) => !c.startsWith('plugin:'));
  await page.clock.pauseAt(Date.now() + 60_000);
  const before = (await commands()).length;
  // A write drawn ahead of its answer is sent once a frame has drawn it: the
  // page's clock moves on to that frame (or the wait's end in a window drawing none).
  const [moved] = await Promise.all([
    page.evaluate(() => window.__board.moveTask(JSON.stringify(['MIRL.md', 'k3m9x2']), JSON.stringify(['MIRL.md', 'doing']))),
    page.clock.runFor(AFTER_PAINT_FALLBACK_MS),
  ]);
  expect(moved).toBe(true);
  // One board per write: the write's answer is the view on screen; no load
  // follows it, and the program's own write is not announced again, also
  // after every later timer of the page has run.
  expect((await commands()).slice(before)).toEqual(['project_mutate']);
  const states = await board.getAttribute('data-states');
  await page.clock.runFor(5_000);
  expect((await commands()).slice(before)).toEqual(['project_mutate']);
  expect(await board.getAttribute('data-states')).toBe(states);

  // A second write, the same: one answer, nothing after it.
  const [edited] = await Promise.all([
    page.evaluate(() => window.__board.setBody(JSON.stringify(['MIRL.md', 'k3m9x2']), '改过的正文')),
    page.clock.runFor(AFTER_PAINT_FALLBACK_MS),
  ]);
  expect(edited).toBe(true);
  await expect(board.getByText('改过的正文')).toBeVisible();
  await page.clock.runFor(5_000);
  expect((await commands()).slice(before)).toEqual(['project_mutate', 'project_mutate']);

  // An edit from outside right after is still announced and shown.
  await host.externalEdit('backend/MIRL.md', '别的程序加的任务');
  await page.clock.runFor(100);
  await expect(board.getByText('别的程序加的任务')).toBeVisible();
});
