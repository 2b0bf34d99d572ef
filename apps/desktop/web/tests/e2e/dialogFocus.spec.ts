import { test, expect } from './support/fixtures';
import type { Locator, Page } from '@playwright/test';
import { installFakeHost } from './fakeHost';

// Every modal dialog takes the focus when it opens, keeps Tab and Shift+Tab
// inside, and gives the focus back to what opened it when it closes.

const sidebarSettings = (page: Page) => page.locator('aside.sidebar').getByRole('button', { name: '设置' });

async function focusInside(dialog: Locator): Promise<boolean> {
  return dialog.evaluate((el) => el.contains(document.activeElement) && document.activeElement !== document.body);
}

/** Presses Tab well past the number of stops, then Shift+Tab, checking the focus after every key. */
async function cycle(page: Page, dialog: Locator, forward: number, backward = 6) {
  const stops = new Set<string>();
  for (let i = 0; i < forward + backward; i += 1) {
    const key = i < forward ? 'Tab' : 'Shift+Tab';
    await page.keyboard.press(key);
    expect(await focusInside(dialog), `${key} #${i + 1}`).toBe(true);
    stops.add(await page.evaluate(() => document.activeElement!.outerHTML.slice(0, 80)));
  }
  // The walk moved through the dialog rather than sitting on one element.
  expect(stops.size).toBeGreaterThan(1);
}

type Case = {
  name: string;
  opener: (page: Page) => Locator;
  open: (page: Page) => Promise<void>;
  dialog: (page: Page) => Locator;
  close: (page: Page) => Promise<void>;
  /** Where the focus lands after closing; the opener unless given. */
  returnsTo?: (page: Page) => Locator;
  tabs: number;
};

const cases: Case[] = [
  {
    name: 'settings dialog',
    opener: sidebarSettings,
    open: async (page) => sidebarSettings(page).click(),
    dialog: (page) => page.getByRole('dialog', { name: '设置', exact: true }),
    close: async (page) => page.keyboard.press('Escape'),
    tabs: 40,
  },
  {
    name: 'onboarding wizard opened from the settings',
    opener: (page) => page.getByRole('dialog', { name: '设置', exact: true }).getByRole('button', { name: '打开引导向导' }),
    open: async (page) => {
      await sidebarSettings(page).click();
      await page.getByRole('dialog', { name: '设置', exact: true }).getByRole('button', { name: '打开引导向导' }).click();
    },
    dialog: (page) => page.getByRole('dialog', { name: '引导向导' }),
    close: async (page) => page.getByRole('dialog', { name: '引导向导' }).getByRole('button', { name: '关闭引导向导' }).click(),
    // The settings dialog is gone by then, so the focus goes back to what opened it.
    returnsTo: sidebarSettings,
    tabs: 8,
  },
  {
    name: 'model provider dialog',
    opener: (page) => page.getByRole('button', { name: '模型设置' }),
    open: async (page) => page.getByRole('button', { name: '模型设置' }).click(),
    dialog: (page) => page.getByRole('dialog', { name: '模型提供方设置' }),
    close: async (page) => page.keyboard.press('Escape'),
    tabs: 14,
  },
  {
    name: 'complete confirmation',
    opener: (page) => page.locator('article[data-task-id]').first().locator('.task-check'),
    open: async (page) => page.locator('article[data-task-id]').first().locator('.task-check').click(),
    dialog: (page) => page.getByRole('dialog', { name: '标为完成？' }),
    close: async (page) => page.keyboard.press('Escape'),
    tabs: 5,
  },
];

test.describe('focus in modal dialogs', () => {
  for (const c of cases) {
    test(`${c.name}: takes the focus, keeps Tab inside, gives it back`, async ({ page, server }) => {
      await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
      await page.setViewportSize({ width: 1280, height: 900 });
      await page.goto(server.origin);
      await expect(page.getByTestId('goal-view')).toBeVisible();
      await c.open(page);
      const dialog = c.dialog(page);
      await expect(dialog).toBeVisible();
      await expect(dialog).toHaveAttribute('aria-modal', 'true');
      await expect.poll(() => focusInside(dialog)).toBe(true);
      await cycle(page, dialog, c.tabs);
      await c.close(page);
      await expect(dialog).toHaveCount(0);
      await expect(c.returnsTo ? c.returnsTo(page) : c.opener(page)).toBeFocused();
    });
  }
});
