import { test, expect } from './support/fixtures';
import type { Locator, Page } from '@playwright/test';
import { installFakeHost } from './fakeHost';
import { textContrasts } from './support/contrast';
import { aiRecord } from '../support/ai';

// A disabled button looks disabled whatever its kind, in both schemes.

const KINDS = ['solid-action', 'button-primary', 'line-action', 'text-action', 'icon-action', 'capture-save', 'tab-pool__add'];

type Look = { color: string; background: string; border: string };
const look = (button: Locator): Promise<Look> =>
  button.evaluate((el) => {
    const s = getComputedStyle(el);
    return { color: s.color, background: s.backgroundColor, border: s.borderTopColor };
  });

/** The tokens of the disabled look as the page resolves them. */
function tokens(page: Page): Promise<Look> {
  return page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.cssText = 'color: var(--ink-3); background-color: var(--panel-2); border: 1px solid var(--hairline)';
    document.body.append(probe);
    const s = getComputedStyle(probe);
    const out = { color: s.color, background: s.backgroundColor, border: s.borderTopColor };
    probe.remove();
    return out;
  });
}

for (const scheme of ['light', 'dark'] as const) {
  test(`${scheme}: every button kind has the one disabled look, unlike its enabled look, and still reads`, async ({ page, server }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await installFakeHost(page, { label: 'main', scenario: 'basic', today: '2026-05-10' });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(server.origin);
    await expect(page.getByTestId('goal-view')).toBeVisible();
    // Each kind twice, on the panel ground that cards and dialogs give them.
    await page.evaluate((kinds) => {
      const box = document.createElement('div');
      box.id = 'kinds';
      box.style.cssText = 'position: fixed; inset: 20px auto auto 20px; z-index: 999; padding: 12px; background: var(--panel); display: grid; gap: 6px';
      for (const kind of kinds)
        for (const disabled of [false, true]) {
          const b = document.createElement('button');
          b.type = 'button';
          b.className = kind;
          b.textContent = `${kind} 加入`;
          b.disabled = disabled;
          b.dataset.kind = kind;
          b.dataset.state = disabled ? 'off' : 'on';
          box.append(b);
        }
      document.body.append(box);
    }, KINDS);
    const want = await tokens(page);
    for (const kind of KINDS) {
      const on = page.locator(`#kinds [data-kind="${kind}"][data-state="on"]`);
      const off = page.locator(`#kinds [data-kind="${kind}"][data-state="off"]`);
      const [enabled, disabled] = [await look(on), await look(off)];
      expect(disabled, kind).toEqual(want);
      expect(enabled.color !== disabled.color || enabled.background !== disabled.background, `${kind} looks the same enabled`).toBe(true);
      for (const { text, ratio } of await textContrasts(off)) expect(ratio, `${scheme} ${kind}: "${text}"`).toBeGreaterThanOrEqual(3);
    }
  });
}

test('the disabled buttons people met: "分拣为任务", "打开会话" without a link, "加入…" at six views', async ({ page, server }) => {
  await installFakeHost(page, {
    label: 'main',
    scenario: 'basic',
    today: '2026-05-10',
    results: {
      ai_list: { connected: true, records: [aiRecord({ workspace: '/home/demo/mirl-demo', state: 'running', title: '没有链接的会话', open_url: null })] },
    },
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(server.origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  const want = await tokens(page);

  // Triage while the one task file cannot be written.
  await page.evaluate(async () => {
    const snapshot = (await window.__MIRL_HOST__!.invoke('snapshot')) as { revision: string; sources: Array<{ writable: boolean }> };
    for (const source of snapshot.sources) source.writable = false;
    snapshot.revision = `${snapshot.revision}-read-only`;
    window.__MIRL_FAKE__!.setResult('snapshot', snapshot);
    window.__MIRL_FAKE__!.setResult('project_snapshot', snapshot);
    window.__MIRL_FAKE__!.emit('desktop://snapshot-changed', snapshot);
  });
  await page.locator('aside.sidebar').getByRole('button', { name: '收件箱', exact: true }).click();
  await page.getByRole('button', { name: '随记分拣' }).click();
  await expect(page.getByText('分拣依赖单个可写来源，请先在「任务来源」选择已管理文件。个人随记仍可记录。')).toBeVisible();
  const triage = page.getByRole('button', { name: '分拣为任务' }).first();
  await expect(triage).toBeDisabled();
  expect(await look(triage)).toEqual(want);

  // An agent record without a session link.
  await page.locator('aside.sidebar').getByRole('button', { name: 'AI', exact: true }).click();
  const open = page.getByRole('button', { name: /打开会话/ }).first();
  await expect(open).toBeDisabled();
  expect(await look(open)).toEqual(want);

  // Six views in the tab bar: the pool's buttons are disabled.
  await page.evaluate(() =>
    localStorage.setItem(
      'mirl.app-settings.v1',
      JSON.stringify({ mobileTabBar: { order: ['overview', 'reading', 'workspaces', 'goal', 'quadrant', 'ai'], version: 1 } }),
    ),
  );
  await page.setViewportSize({ width: 700, height: 900 });
  await page.reload();
  await page.getByRole('navigation', { name: '底部导航' }).getByRole('button', { name: '我的', exact: true }).click();
  const add = page.getByRole('button', { name: /^加入/ }).first();
  await expect(add).toBeDisabled();
  expect(await look(add)).toEqual(want);
});
