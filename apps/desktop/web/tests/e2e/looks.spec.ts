import { test, expect } from './support/fixtures';
import type { Page } from '@playwright/test';
import { installFakeHost } from './fakeHost';
import { textContrasts } from './support/contrast';
import { blankArticle } from '../../src/reading/demoLibrary';

// Looks a new user meets: controls drawn in the scheme, placeholders that read
// as hints, bold that reads bold, readable links, and views that start at the top.

/** A resolved token of the page's style sheet. */
const token = (page: Page, name: string) =>
  page.evaluate((n) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${n})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, name);

test.describe('looks', () => {
  for (const scheme of ['light', 'dark'] as const) {
    test(`${scheme}: inputs and selects take the scheme, placeholders are hints, strong is bold`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme });
      await installFakeHost(page, { label: 'main', scenario: 'multi' });
      await page.goto(server.origin);
      await page.keyboard.press('Escape');
      const select = page.getByLabel('任务来源', { exact: true });
      await expect(select).toBeVisible();
      const [panel, ink, hint] = [await token(page, '--panel'), await token(page, '--ink'), await token(page, '--ink-3')];
      const paint = (sel: string) =>
        page.locator(sel).first().evaluate((el) => {
          const s = getComputedStyle(el);
          return { ground: s.backgroundColor, ink: s.color };
        });
      expect(await paint('select[aria-label="任务来源"]')).toEqual({ ground: panel, ink });
      // In the dark the system theme would paint it grey: the page draws it itself.
      const appearance = await page.locator('select[aria-label="任务来源"]').evaluate((el) => getComputedStyle(el).appearance);
      expect(appearance).toBe(scheme === 'dark' ? 'none' : 'auto');
      const placeholder = await page.getByTestId('quick-add-body').evaluate((el) => getComputedStyle(el, '::placeholder').color);
      expect(placeholder).toBe(hint);
      const weight = await page.evaluate(() => {
        const b = document.createElement('strong');
        document.body.append(b);
        const w = Number(getComputedStyle(b).fontWeight);
        b.remove();
        return w;
      });
      expect(weight).toBeGreaterThanOrEqual(600);
    });

    test(`${scheme}: links in the white knowledge page are readable`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme });
      await installFakeHost(page, { label: 'main' });
      await page.goto(server.origin);
      await expect(page.getByTestId('goal-view')).toBeVisible();
      // The page's own rule for the reader of a knowledge document, on a sample of it.
      await page.evaluate(() => {
        const box = document.createElement('article');
        box.className = 'ws-reader';
        box.id = 'probe';
        box.innerHTML = '<p>见 <a href="https://example.com/x">这篇说明</a>。</p>';
        document.body.append(box);
      });
      const ratios = await textContrasts(page.locator('#probe a'));
      expect(Math.min(...ratios.map((r) => r.ratio))).toBeGreaterThanOrEqual(4.5);
    });
  }

  test('a new view starts at its top', async ({ page, server }) => {
    const many = Array.from({ length: 30 }, (_, i) => ({
      ...blankArticle(`m${i}`, `https://a.example/m${i}`, `文章 ${i}`, Date.now() - 60_000),
      site_name: 'a.example',
      parse_status: 'ok',
    }));
    // A low window, so the next view is taller than it too and could keep an offset.
    await page.setViewportSize({ width: 1280, height: 320 });
    await installFakeHost(page, { label: 'main', results: { reading_list: many } });
    await page.goto(server.origin);
    const nav = page.getByRole('navigation', { name: '主要视图' });
    await nav.getByRole('button', { name: '收件箱' }).click();
    await expect(page.getByTestId('reading-card').first()).toBeVisible();
    const content = page.locator('.workspace__content');
    await content.evaluate((el) => el.scrollTo(0, 60));
    await expect.poll(() => content.evaluate((el) => el.scrollTop)).toBe(60);
    await nav.getByRole('button', { name: '扫描与历史' }).click();
    await expect(page.getByRole('region', { name: '版本历史' })).toBeAttached();
    expect(await content.evaluate((el) => el.scrollHeight - el.clientHeight)).toBeGreaterThan(60);
    await expect.poll(() => content.evaluate((el) => el.scrollTop)).toBe(0);
  });
});

test.describe('dialog footers', () => {
  for (const width of [1280, 700]) {
    test(`${width} px: the wizard's footer stays put between steps, its buttons of one height`, async ({ page, server }) => {
      await page.setViewportSize({ width, height: 800 });
      await installFakeHost(page, { label: 'main' });
      await page.goto(server.origin);
      await expect(page.getByTestId('goal-view')).toBeVisible();
      await page.evaluate(() => (document.querySelector('aside.sidebar button[aria-label="设置"], .mobile-tab-bar button[aria-label="我的"]') as HTMLElement | null)?.click());
      await page.getByRole('dialog', { name: '设置', exact: true }).getByRole('button', { name: '打开引导向导' }).click();
      const wizard = page.getByRole('dialog', { name: '引导向导' });
      const footer = wizard.locator('footer.dialog-actions');
      const places: number[] = [];
      for (let step = 0; step < 5; step += 1) {
        await expect(wizard).toContainText(`第 ${step + 1} 步`);
        // Measured once the page's finite movements (the dialog's opening among
        // them, wherever it is set) have ended and two frames agree.
        const y = await footer.evaluate(async (el) => {
          await Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished));
          const frame = () => new Promise<number>((done) => requestAnimationFrame(() => done(el.getBoundingClientRect().y)));
          let last = await frame();
          for (let i = 0; i < 60; i += 1) {
            const now = await frame();
            if (Math.abs(now - last) < 0.5) return now;
            last = now;
          }
          return last;
        });
        places.push(Math.round(y));
        const heights = await footer.locator('button').evaluateAll((bs) => bs.map((b) => Math.round(b.getBoundingClientRect().height)));
        expect(new Set(heights).size, `button heights ${heights}`).toBe(1);
        if (step < 4) await wizard.getByRole('button', { name: '下一步' }).click();
      }
      expect(new Set(places).size, `footer at ${places}`).toBe(1);
    });
  }
});

test('the heading ribbon fades out at both ends', async ({ page, server }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await installFakeHost(page, { label: 'main' });
  await page.goto(server.origin);
  const ribbon = page.locator('.goal-view__heading .ribbon').first();
  await expect(ribbon).toBeVisible();
  const mask = await ribbon.evaluate((el) => getComputedStyle(el).maskImage || getComputedStyle(el).webkitMaskImage);
  // Transparent at 0 % and at 100 %: no hard edge at either side.
  expect(mask).toMatch(/^linear-gradient\(90deg, (transparent|rgba\(0, 0, 0, 0\)) 0%,.*(transparent|rgba\(0, 0, 0, 0\)) 100%\)$/);
});

for (const width of [1280, 700]) {
  test(`${width} px: the welcome ribbon lies wholly inside what its clipping boxes show, so its faded ends show`, async ({ page, server }) => {
    await page.setViewportSize({ width, height: 800 });
    await installFakeHost(page, { label: 'main', scenario: 'no-project' });
    await page.goto(server.origin);
    const ribbon = page.locator('.project-empty .ribbon--hero');
    await expect(ribbon).toBeVisible();
    const { box, shown } = await ribbon.evaluate((el) => {
      const box = el.getBoundingClientRect();
      let shown = { left: 0, right: window.innerWidth };
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX === 'visible') continue;
        const r = up.getBoundingClientRect();
        shown = { left: Math.max(shown.left, r.left), right: Math.min(shown.right, r.right) };
      }
      return { box: { left: box.left, right: box.right }, shown };
    });
    expect(box.left, `ribbon ${JSON.stringify(box)} in ${JSON.stringify(shown)}`).toBeGreaterThanOrEqual(shown.left - 0.5);
    expect(box.right, `ribbon ${JSON.stringify(box)} in ${JSON.stringify(shown)}`).toBeLessThanOrEqual(shown.right + 0.5);
    expect(box.right - box.left).toBeGreaterThan((shown.right - shown.left) * 0.8);
    const mask = await ribbon.evaluate((el) => getComputedStyle(el).maskImage || getComputedStyle(el).webkitMaskImage);
    expect(mask).toMatch(/^linear-gradient\(90deg, (transparent|rgba\(0, 0, 0, 0\)) 0%,.*(transparent|rgba\(0, 0, 0, 0\)) 100%\)$/);
  });
}

test('dark: every drop-down on the board keeps its chevron', async ({ page, server }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await installFakeHost(page, { label: 'main', scenario: 'multi' });
  await page.goto(server.origin);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('goal-view')).toBeVisible();
  const looks = await page.locator('select').evaluateAll((all) =>
    all
      .filter((el) => el.getBoundingClientRect().width > 0)
      .map((el) => `${el.getAttribute('aria-label')}: ${getComputedStyle(el).backgroundImage.startsWith('url(') && parseFloat(getComputedStyle(el).paddingRight) >= 20}`),
  );
  expect(looks.length).toBeGreaterThan(1);
  expect(looks.every((l) => l.endsWith(': true')), looks.join(', ')).toBe(true);
});
