import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHost } from './fakeHost';
import type { Locator, Page } from '@playwright/test';

// Boards far longer than a screen: the cards near the screen are drawn, and
// the keyboard, the moves and the drags behave as on a board drawn whole.
test.describe.configure({ timeout: 120_000 });

const TASKS = 3000;

async function open(page: Page, origin: string, view: 'goal' | 'quadrant', tasks = TASKS): Promise<FakeHost> {
  await page.setViewportSize({ width: 1280, height: 800 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'large', today: '2026-05-10', tasks });
  await page.goto(origin);
  await expect(page.getByRole('dialog', { name: '录入任务来源' })).toBeVisible({ timeout: 60_000 });
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('goal-view')).toBeVisible();
  if (view === 'quadrant') {
    await page.locator('aside.sidebar').getByRole('button', { name: '象限' }).click();
    await expect(page.getByTestId('quadrant-view')).toBeVisible();
  }
  return host;
}

const firstLane = (page: Page) => page.locator('#goal-todo-region .todo-lane').first();

/** A quick add typed (its write to be held) on a board whose lane is long enough that the stand-in
 * heights of its middle move the card by screens, with no scroll anchoring, as in WebKitGTK. */
async function typeQuickAddOnLongLane(page: Page, origin: string, text: string) {
  const host = await open(page, origin, 'goal', 15_000);
  await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
  const target = page.getByLabel('新增到来源', { exact: true });
  if (await target.count()) await target.selectOption({ index: 1 });
  await host.holdNext('project_mutate');
  const field = page.getByTestId('quick-add-body');
  await field.fill(text);
  return { host, field };
}
const ids = (list: Locator, selector: string, attribute: string) =>
  list.locator(selector).evaluateAll((els, a) => els.map((el) => el.getAttribute(a as string)!), attribute);

async function intents(host: FakeHost, type: string) {
  return (await host.calls())
    .filter((c) => c.command === 'project_mutate')
    .map((c) => c.args!.intent as Record<string, unknown>)
    .filter((i) => i.type === type);
}

test.describe('long goal board', () => {
  test('draws part of each long list; scrolling to the end draws the last card', async ({ page, server }) => {
    await open(page, server.origin, 'goal');
    const lane = firstLane(page);
    const total = Number(await lane.locator('.todo-lane__count').textContent());
    expect(total).toBeGreaterThan(200);
    await expect(lane.locator('article[data-task-id]').first()).toBeInViewport();
    expect(await page.locator('.goal-view article[data-task-id]').count()).toBeLessThan(TASKS / 4);
    expect(await page.locator('.goal-view [data-queue-id]').count()).toBeLessThan(TASKS / 4);

    const body = page.locator('#goal-todo-region .goal-region__body');
    const drawn = await ids(lane, 'article[data-task-id]', 'data-task-id');
    // The lane's end to the bottom of the region (the lanes may wrap into a second row).
    await body.evaluate((el) => {
      el.scrollTop += el.querySelector('.todo-lane')!.getBoundingClientRect().bottom - el.getBoundingClientRect().bottom;
    });
    // Every card of the lane has its place: the end of the list is the lane's last card.
    await expect.poll(async () => (await ids(lane, 'article[data-task-id]', 'data-task-id')).some((id) => !drawn.includes(id))).toBe(true);
    await expect(lane.locator('article[data-task-id]').last()).toBeInViewport();
    await expect(lane.locator('.windowed-gap').first()).toBeAttached();
  });

  test('Tab walks on from the last drawn card of a chunk into the next one', async ({ page, server }) => {
    await open(page, server.origin, 'goal');
    const lane = firstLane(page);
    const before = await ids(lane, 'article[data-task-id]', 'data-task-id');
    const last = lane.locator('article[data-task-id]').nth(before.length - 1);
    await last.focus();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement?.localName === 'article')) break;
    }
    const focused = await page.evaluate(() => document.activeElement?.getAttribute('data-task-id') ?? null);
    const after = await ids(lane, 'article[data-task-id]', 'data-task-id');
    expect(after.length).toBeGreaterThan(before.length);
    expect(focused).toBe(after[before.length]);
    // And back again.
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Shift+Tab');
      if (await page.evaluate(() => document.activeElement?.localName === 'article')) break;
    }
    await expect(last).toBeFocused();
  });

  test('a card moved to the top of a lane scrolled far away takes the focus there', async ({ page, server }) => {
    const host = await open(page, server.origin, 'goal');
    const lane = firstLane(page);
    const body = page.locator('#goal-todo-region .goal-region__body');
    const top = await lane.locator('article[data-task-id]').first().getAttribute('data-task-id');
    await body.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await expect(lane.locator(`article[data-task-id='${top}']`)).toHaveCount(0);

    const focusCard = page.locator('.goal-region--focus .focus-grid article[data-task-id]').first();
    const id = (await focusCard.getAttribute('data-task-id'))!;
    await focusCard.focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu', { name: /任务菜单$/ }).getByRole('menuitem', { name: /^移回 / }).click();
    await expect(page.getByTestId('goal-announcement')).toHaveText(/已移动到.*顶部$/);
    await expect.poll(async () => (await intents(host, 'move_task')).at(-1)).toMatchObject({ column: 'todo', target: { type: 'column_start' } });
    const moved = page.locator(`#goal-todo-region article[data-task-id='${id}']`);
    await expect(moved).toBeFocused();
    // First in its lane, where the scrolled-away lists did not draw before.
    expect(await moved.evaluate((el) => el.closest('.todo-lane__cards')!.querySelector('article') === el)).toBe(true);
    await expect(moved).toBeInViewport();
  });

  test('a quick add at the end of a long lane is drawn in view before the answer and stays there while the lane draws around it', async ({ page, server }) => {
    const { host, field } = await typeQuickAddOnLongLane(page, server.origin, '长列表末尾的新任务');
    // Where the card is in each frame from the Enter on, until sixty frames have gone: read
    // last in the frame, after the page's own frame work, as the frame is painted.
    const seen = page.evaluate(
      () =>
        new Promise<number[]>((done) => {
          const places: number[] = [];
          const next = () => setTimeout(() => requestAnimationFrame(step), 0);
          const step = () => {
            const card = [...document.querySelectorAll('#goal-todo-region article[data-task-id]')].find((a) => a.textContent!.includes('长列表末尾的新任务'));
            const r = card?.getBoundingClientRect();
            places.push(r ? (r.bottom > 0 && r.top < innerHeight ? 0 : 1) : -1);
            if (places.length < 60) next();
            else done(places);
          };
          next();
        }),
    );
    await field.press('Enter');
    const places = await seen;
    // Once in view, it stays in view.
    const first = places.indexOf(0);
    expect(first).toBeGreaterThanOrEqual(0);
    expect(places.slice(first).filter((p) => p !== 0)).toEqual([]);
    expect(await host.heldCount('project_mutate')).toBe(1);
    await host.release('project_mutate');
    await expect(firstLane(page).locator('article[data-task-id]').filter({ hasText: '长列表末尾的新任务' })).toBeInViewport();
  });

  test('a quick add at the end of a long lane is in view in the first frame that draws it, read before the page does its frame work', async ({ page, server }) => {
    const { host, field } = await typeQuickAddOnLongLane(page, server.origin, '首帧可见的新任务');
    // Where the card is at the start of each frame (this callback asks for the next frame
    // before anything the page asks for in this one), from the Enter on until thirty frames
    // after the card carries the id of the program's answer.
    const seen = page.evaluate(
      () =>
        new Promise<number[]>((done) => {
          const places: number[] = [];
          let answered = 0;
          const step = () => {
            const card = [...document.querySelectorAll<HTMLElement>('#goal-todo-region article[data-task-id]')].find((a) =>
              a.textContent!.includes('首帧可见的新任务'),
            );
            if (card && !card.dataset.taskId!.startsWith('pending-add')) answered += 1;
            if (answered > 30 || places.length > 5000) return done(places);
            requestAnimationFrame(step);
            const r = card?.getBoundingClientRect();
            places.push(r ? (r.bottom > 0 && r.top < innerHeight ? 0 : 1) : -1);
          };
          requestAnimationFrame(step);
        }),
    );
    await field.press('Enter');
    await expect(firstLane(page).locator('article[data-task-id]').filter({ hasText: '首帧可见的新任务' })).toBeInViewport();
    expect(await host.heldCount('project_mutate')).toBe(1);
    await host.release('project_mutate');
    const places = await seen;
    const drawn = places.filter((p) => p !== -1);
    expect(drawn.length).toBeGreaterThan(30);
    // Never drawn out of view, neither before it is brought there nor while the lane draws around it.
    expect(drawn.filter((p) => p !== 0)).toEqual([]);
  });

  test('the cards on screen in a long lane stay where they are while the chunks above them are drawn', async ({ page, server }) => {
    await open(page, server.origin, 'goal');
    await page.addStyleTag({ content: '* { overflow-anchor: none !important; }' });
    // Half way down, far from any chunk drawn yet; then up in small steps, each within what is
    // drawn, until one of them draws chunks above the screen in place of their standing-in heights.
    const steps = await page.locator('#goal-todo-region .goal-region__body').evaluate(async (box) => {
      const frames = () => new Promise((r) => requestAnimationFrame(r));
      const drawnIds = () => [...box.querySelectorAll('article[data-task-id]')].map((a) => a.getAttribute('data-task-id')).join('\n');
      // Until the cards drawn have not changed for five frames.
      const settled = async () => {
        let last = drawnIds();
        for (let same = 0; same < 5; ) {
          await frames();
          const now = drawnIds();
          same = now === last ? same + 1 : 0;
          last = now;
        }
        return last;
      };
      const placeOf = (card: Element) => card.getBoundingClientRect().top - box.getBoundingClientRect().top;
      box.scrollTop = box.scrollHeight / 2;
      let drawn = await settled();
      const seen: { moved: number; drewAbove: boolean }[] = [];
      for (let i = 0; i < 40 && !seen.some((s) => s.drewAbove); i++) {
        box.scrollTop -= 120;
        const outer = box.getBoundingClientRect();
        const card = [...box.querySelectorAll('article[data-task-id]')].find((a) => {
          const r = a.getBoundingClientRect();
          return r.bottom > outer.top && r.top < outer.bottom;
        });
        if (!card) throw new Error('no card on screen after a step within the drawn part');
        const place = placeOf(card);
        const ids = drawn.split('\n');
        drawn = await settled();
        const first = drawn.split('\n')[0];
        seen.push({ moved: Math.abs(placeOf(card) - place) < 1 ? 0 : Math.round(placeOf(card) - place), drewAbove: first !== ids[0] && !ids.includes(first!) });
      }
      return seen;
    });
    expect(steps.some((s) => s.drewAbove)).toBe(true);
    expect(steps.map((s) => s.moved)).toEqual(steps.map(() => 0));
  });
});

test.describe('long quadrant', () => {
  test('a drag held at the bottom of a long cell scrolls into cards drawn on the way, and the drop still lands', async ({ page, server }) => {
    const host = await open(page, server.origin, 'quadrant');
    const cell = page.locator('.quadrant-cell--1');
    const body = cell.locator('.quadrant-cell__body');
    const groups = Number((await cell.locator('.quadrant-cell__count').textContent())!.replace(/\D/g, ''));
    expect(groups).toBeGreaterThan(300);
    expect(await page.locator('.quadrant-view [data-group-id]').count()).toBeLessThan(groups);

    // Start just above the end of what is drawn, so the auto-scroll crosses into new cards soon.
    const drawn = await ids(cell, '[data-group-id]', 'data-group-id');
    await body.evaluate((el) => {
      const gap = el.querySelector('.windowed-gap') as HTMLElement;
      el.scrollTop = gap.offsetTop - el.clientHeight - 40;
    });
    await page.waitForTimeout(0);
    const tray = page.locator('.unranked-tray [data-group-id]').first();
    const dragged = (await tray.getAttribute('data-group-id'))!;
    const from = (await tray.locator('article').boundingBox())!;
    const box = (await body.boundingBox())!;
    await page.mouse.move(from.x + 20, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 30, { steps: 4 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20, { steps: 8 });
    const fresh = async () => (await ids(cell, '[data-group-id]', 'data-group-id')).some((id) => !drawn.includes(id));
    for (let i = 0; i < 200 && !(await fresh()); i++) await page.mouse.move(box.x + box.width / 2 + (i % 2), box.y + box.height - 20);
    expect(await fresh()).toBe(true);
    // The dragged card is still in the page, far from where the cell now stands.
    await expect(page.locator(`.unranked-tray [data-group-id='${dragged}']`)).toHaveCount(1);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
    await page.mouse.up();
    await expect.poll(async () => (await intents(host, 'set_priority')).length).toBe(1);
    expect((await intents(host, 'set_priority'))[0]).toMatchObject({ id: JSON.parse(dragged)[1], priority: 1, scope: 'subtree' });
  });
});
