import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost, type FakeHost } from './fakeHost';

const sid = (id: string) => JSON.stringify(['MIRL.md', id]);
const failButton = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(id)}']`).locator('button[title="记录失败"], button[data-tip-title="记录失败"]');
const tooltip = (page: Page) => page.getByTestId('page-tooltip');

async function hoverFail(page: Page, origin: string): Promise<FakeHost> {
  await page.setViewportSize({ width: 1280, height: 800 });
  const host = await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  await failButton(page, 'a1s2d3').hover();
  await expect(tooltip(page)).toHaveText('记录失败');
  // The webview finds no title to draw a second tooltip of its own.
  await expect(failButton(page, 'a1s2d3')).not.toHaveAttribute('title', /./);
  await expect(failButton(page, 'a1s2d3')).toHaveAccessibleName(/^记录“.+”的失败$/);
  return host;
}

test.describe('tooltips', () => {
  const cardTitled = (page: Page, id: string) => page.locator(`article[data-task-id='${sid(id)}'] .task-card__body`).first();
  // What makes the tooltip leave while the pointer rests, and where the pointer rests.
  const cases: Array<{ what: string; hover: 'fail' | 'body'; act: (page: Page, host: FakeHost) => Promise<void>; moves: boolean }> = [
    { what: 'its card is replaced by an outside change', hover: 'fail', act: (_p, host) => host.externalRemove(null, 'a1s2d3'), moves: false },
    { what: 'an outside change moves its card', hover: 'body', act: (_p, host) => host.externalRemove(null, 'k3m9x2'), moves: true },
    { what: 'the window is made narrow', hover: 'fail', act: (page) => page.setViewportSize({ width: 700, height: 800 }), moves: true },
    { what: 'the pointer leaves', hover: 'fail', act: (page) => page.mouse.move(5, 5), moves: false },
    { what: 'the button is pressed', hover: 'fail', act: (page) => page.mouse.down().then(() => page.mouse.up()), moves: false },
  ];
  for (const { what, hover, act, moves } of cases) {
    test(`the tooltip leaves when ${what}`, async ({ page, server }) => {
      const host = await hoverFail(page, server.origin);
      const target = hover === 'fail' ? failButton(page, 'a1s2d3') : cardTitled(page, 'q8w1e5');
      if (hover === 'body') {
        await target.hover();
        await expect(tooltip(page)).toHaveText('点击编辑正文（Enter / F2）');
      }
      const title = hover === 'fail' ? '记录失败' : '点击编辑正文（Enter / F2）';
      const before = (await target.boundingBox())!;
      const at = { x: before.x + before.width / 2, y: before.y + before.height / 2 };
      await act(page, host);
      await expect(tooltip(page)).toHaveCount(0);
      // Every title is back, but that of an element the browser now finds under the pointer.
      const held = () =>
        page.evaluate(({ x, y }) => {
          const under = document.elementFromPoint(x, y);
          return [...document.querySelectorAll('[data-tip-title]')].filter((el) => !el.contains(under)).length;
        }, at);
      await expect.poll(held).toBe(0);
      if (what.includes('replaced')) {
        await expect(target).toHaveCount(0);
        return;
      }
      await expect(target).toHaveAttribute('title', title);
      if (moves) expect(JSON.stringify(await target.boundingBox())).not.toBe(JSON.stringify(before));
    });
  }

  test('a tooltip shows again once the pointer moves onto another titled element', async ({ page, server }) => {
    await hoverFail(page, server.origin);
    await page.locator(`article[data-task-id='${sid('a1s2d3')}'] button[title="记录部分完成"]`).hover();
    await expect(tooltip(page)).toHaveText('记录部分完成');
    await expect(failButton(page, 'a1s2d3')).toHaveAttribute('title', '记录失败');
  });
});
