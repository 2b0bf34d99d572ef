import { test, expect } from './support/fixtures';
import { installFakeHost, type FakeHostConfig } from './fakeHost';
import type { Page } from '@playwright/test';

const view = (page: Page) => page.getByTestId('contract-view');

async function openContract(page: Page, origin: string, config: Partial<FakeHostConfig> = {}) {
  const host = await installFakeHost(page, { label: 'main', ...config });
  await page.goto(origin);
  await expect(page.getByTestId('goal-view')).toBeVisible();
  await page.locator('aside.sidebar').getByRole('button', { name: '规范' }).click();
  await expect(view(page)).toBeVisible();
  return host;
}

const finding = (severity: string, rule: string, path: string | null = null) => ({ rule, severity, message: `${rule} 的说明`, path });

test.describe('contract view', () => {
  test('info findings only: no blocking, zero warnings, each tagged 提示', async ({ page, server }) => {
    await openContract(page, server.origin, {
      results: {
        contract_check: {
          contract_path: '.bresk/project.yaml',
          enforcement: 'observe',
          findings: [finding('info', 'VPC001', 'docs/a.md'), finding('info', 'VPC002')],
        },
      },
    });
    const pills = view(page).locator('.contract-view__pills > *');
    await expect(pills).toHaveText(['无阻断发现', '0 项警告', '策略：observe', '.bresk/project.yaml']);
    await expect(view(page).locator('.contract-finding .contract-tag')).toHaveText(['提示', '提示']);
    await expect(view(page).locator('.contract-finding').first().locator('code')).toHaveText(['VPC001', 'docs/a.md']);
    await expect(view(page).locator('.contract-view__closing')).toHaveCount(0);
  });

  test('no contract file: the closing line and no path pill', async ({ page, server }) => {
    await openContract(page, server.origin, {
      results: {
        contract_check: { contract_path: null, enforcement: 'observe', findings: [finding('error', 'VPC000')] },
      },
    });
    await expect(view(page).locator('.contract-view__pills > *')).toHaveText(['1 项阻断', '0 项警告', '策略：observe']);
    await expect(view(page).locator('.contract-view__closing')).toHaveText(
      '当前项目没有 .bresk/project.yaml。在项目目录运行 mirl project adopt 可以扫描文档并生成提案。',
    );
    await expect(view(page).locator('.contract-finding .contract-tag')).toHaveText(['阻断']);
  });

  test('the reconciliation note shows with a completed task and goes for good', async ({ page, server }) => {
    await openContract(page, server.origin, {
      results: {
        contract_check: {
          contract_path: '.bresk/project.yaml',
          enforcement: 'guided',
          findings: [finding('warning', 'A'), finding('info', 'B'), finding('error', 'C')],
        },
      },
    });
    const note = view(page).getByRole('note');
    await expect(note).toContainText('对账发现 3 处不一致。');
    await note.getByRole('button', { name: '知道了' }).click();
    await expect(view(page).getByRole('note')).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem('mirl.onboarding.reconcile-revealed.v1'))).toBe('1');
    await page.reload();
    await page.locator('aside.sidebar').getByRole('button', { name: '规范' }).click();
    await expect(view(page).locator('.contract-view__pills > *').first()).toHaveText('1 项阻断');
    await expect(view(page).getByRole('note')).toHaveCount(0);
  });

  test('重新检查 runs one check at a time', async ({ page, server }) => {
    const host = await openContract(page, server.origin);
    await expect(view(page).locator('.contract-finding')).toHaveCount(2);
    const checks = async () => (await host.calls()).filter((c) => c.command === 'contract_check').length;
    expect(await checks()).toBe(1);
    await host.holdNext('contract_check');
    const button = view(page).getByRole('button', { name: /^(重新检查|检查中…)$/ });
    await button.click();
    await expect(button).toHaveText('检查中…');
    await expect(button).toBeDisabled();
    await button.click({ force: true });
    expect(await checks()).toBe(2);
    await host.release('contract_check');
    await expect(button).toHaveText('重新检查');
    expect(await checks()).toBe(2);
  });
});
