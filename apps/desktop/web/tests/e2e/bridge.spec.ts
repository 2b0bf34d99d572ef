import { test, expect } from './support/fixtures';
import { installFakeHost } from './fakeHost';
import type { Page } from '@playwright/test';

// The bridge modules run in Chromium on the harness page, against the fake host.

declare global {
  interface Window {
    __mirl: {
      desktopBridge: typeof import('../../src/bridge/desktopBridge');
      authApi: typeof import('../../src/bridge/authApi').authApi;
      invokeCommand: typeof import('../../src/bridge/invoke').invokeCommand;
      detectTransport: typeof import('../../src/bridge/transport').detectTransport;
      providerSettings: {
        load: typeof import('../../src/app/settings').loadProviderSettings;
        save: typeof import('../../src/app/settings').saveProviderSettings;
        deleteKey: typeof import('../../src/app/settings').deleteProviderApiKey;
      };
    };
    __events: unknown[];
  }
}

async function harness(page: Page, origin: string, query = '') {
  await page.goto(`${origin}/__harness.html${query}`);
  await page.waitForFunction(() => window.__mirl !== undefined);
}

test.describe('desktop bridge in the fake host', () => {
  test('snapshot without source or loose sources sends no arguments object', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'multi' });
    await harness(page, server.origin);
    await page.evaluate(async () => {
      await window.__mirl.desktopBridge.snapshot(null, []);
      await window.__mirl.desktopBridge.snapshot('MIRL.md', []);
    });
    expect(await host.calls()).toEqual([
      { command: 'snapshot' },
      { command: 'project_snapshot', args: { sourcePath: 'MIRL.md', looseSources: [] } },
    ]);
  });

  test('a write on a multi-source snapshot names its source, null included', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', scenario: 'multi' });
    await harness(page, server.origin);
    const message = await page.evaluate(async () => {
      const b = window.__mirl.desktopBridge;
      const snap = await b.snapshot(null, []);
      try {
        await b.mutate({ type: 'add_task', body: 'x', column: 'todo' }, null, true, snap.project_path);
        return 'sent';
      } catch (error) {
        return (error as Error).message;
      }
    });
    expect(message).toBe('operation would create an invalid task line: 请先选择来源文件');
    const calls = await host.calls();
    expect(calls[1]).toEqual({
      command: 'project_mutate',
      args: { sourcePath: null, intent: { type: 'add_task', body: 'x', column: 'todo' }, projectPath: '/home/demo/mirl-multi' },
    });
  });

  test('change events arrive normalised, failures classified', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await harness(page, server.origin);
    await page.evaluate(async () => {
      window.__events = [];
      await window.__mirl.desktopBridge.subscribe((event) =>
        window.__events.push(
          event.type === 'snapshot' ? ['snapshot', event.snapshot.revision] : ['error', event.error.message, event.error.kind],
        ),
      );
    });
    await host.emit('desktop://snapshot-changed', { project_path: '/p' });
    await host.emit('desktop://snapshot-error', 'optimistic lock failed: file changed since it was read; rebase required');
    await host.emit('desktop://snapshot-changed', { project_path: '/p', revision: 'r2' });
    expect(await page.evaluate(() => window.__events)).toEqual([
      ['error', '桌面后端返回的 Snapshot 不完整', 'unknown'],
      ['error', 'optimistic lock failed: file changed since it was read; rebase required', 'conflict'],
      ['snapshot', 'r2'],
    ]);
    expect((await host.calls()).map((c) => c.command)).toEqual(['plugin:event|listen', 'plugin:event|listen']);
  });

  test('choosing a project opens the folder dialog; cancelling invokes nothing', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main', dialogAnswers: [null, '/home/me/demo'] });
    await harness(page, server.origin);
    const results = await page.evaluate(async () => {
      const b = window.__mirl.desktopBridge;
      const first = await b.chooseAndOpenProject();
      const second = await b.chooseAndOpenProject();
      return [first, second?.project_path];
    });
    expect(results).toEqual([null, '/home/me/demo']);
    const dialog = { command: 'dialog|open', args: { directory: true, multiple: false, title: '选择项目根目录' } };
    expect(await host.calls()).toEqual([dialog, dialog, { command: 'open_project', args: { path: '/home/me/demo' } }]);
  });

  test('a host rejection reaches the caller as a classified error with its text', async ({ page, server }) => {
    await installFakeHost(page, { label: 'main', failures: { snapshot: 'no project is open' } });
    await harness(page, server.origin);
    const outcome = await page.evaluate(async () => {
      const results: unknown[] = [];
      for (const command of ['snapshot', 'no_such_command']) {
        try {
          await window.__mirl.invokeCommand(command);
        } catch (error) {
          const e = error as Error & { kind: string };
          results.push([e.name, e.message, e.kind]);
        }
      }
      return results;
    });
    expect(outcome).toEqual([
      ['DesktopBridgeError', 'no project is open', 'no_project'],
      ['DesktopBridgeError', 'unknown command: no_such_command', 'unknown'],
    ]);
  });

  test('sign-in goes to the host directly; the error is the native text', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await harness(page, server.origin);
    await host.failNext('auth_refresh', '刷新任务中断：boom');
    const outcome = await page.evaluate(async () => {
      const events: unknown[] = [];
      let changed!: () => void;
      const firstChange = new Promise<void>((resolve) => (changed = resolve));
      await window.__mirl.authApi.subscribe((s) => {
        events.push(s.signed_in);
        changed();
      });
      const login = await window.__mirl.authApi.login();
      let refresh: unknown;
      try {
        await window.__mirl.authApi.refresh();
      } catch (error) {
        refresh = error;
      }
      // The host reports the finished sign-in a moment after the login answer.
      await firstChange;
      return { pending: login.pending, refresh, events };
    });
    expect(outcome).toEqual({ pending: true, refresh: '刷新任务中断：boom', events: [true] });
  });
});

test.describe('provider key on the desktop host', () => {
  test('set, keep and remove go through the secret commands; the key never reaches local storage', async ({ page, server }) => {
    const host = await installFakeHost(page, { label: 'main' });
    await harness(page, server.origin);
    const saved = await page.evaluate(() => window.__mirl.providerSettings.save({ provider: 'openai', api_key: ' sk-live-123 ', model: 'm1' }));
    expect(saved).toMatchObject({ provider: 'openai', model: 'm1', api_key_stored: true });
    expect(JSON.stringify(saved)).not.toContain('sk-live-123');
    expect(await host.storedSecret('provider-api-key')).toBe('sk-live-123');

    // An empty key field keeps the stored key and sends nothing to the store.
    const kept = await page.evaluate(() => window.__mirl.providerSettings.save({ provider: 'openai', api_key: '', model: 'm2' }));
    expect(kept).toMatchObject({ model: 'm2', api_key_stored: true });
    expect(await page.evaluate(() => window.__mirl.providerSettings.load())).toMatchObject({ model: 'm2', api_key_stored: true });

    await page.evaluate(() => window.__mirl.providerSettings.deleteKey());
    expect(await host.storedSecret('provider-api-key')).toBeNull();
    expect(await page.evaluate(() => window.__mirl.providerSettings.load())).toMatchObject({ api_key_stored: false });

    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(storage).toContain('m2');
    expect(storage).not.toContain('sk-live-123');
    const calls = await host.calls();
    expect(JSON.stringify(calls)).not.toContain('sk-live-123');
    expect(calls.map((c) => [c.command, c.args?.name])).toEqual([
      ['secret_store', 'provider-api-key'],
      ['secret_status', 'provider-api-key'],
      ['secret_status', 'provider-api-key'],
      ['secret_status', 'provider-api-key'],
      ['secret_delete', 'provider-api-key'],
      ['secret_status', 'provider-api-key'],
    ]);
  });
});

test.describe('links outside the desktop host', () => {
  test('a new-tab link has no opener; reuse links share the one session tab', async ({ page, server, context }) => {
    await harness(page, server.origin);
    const opened = async (action: () => Promise<unknown>) => {
      const [tab] = await Promise.all([context.waitForEvent('page'), action()]);
      await tab.waitForFunction(() => document.title.startsWith('{'));
      return { tab, info: JSON.parse(await tab.title()) as { opener: string | null; name: string } };
    };
    const url = `${server.origin}/__opened.html`;
    const first = await opened(() => page.evaluate((u) => window.__mirl.desktopBridge.openSession(u, 'new-tab'), url));
    expect(first.info.opener).toBeNull();

    const reuse = await opened(() => page.evaluate((u) => window.__mirl.desktopBridge.openSession(`${u}?n=1`, 'reuse'), url));
    expect(reuse.info.name).toBe('mirl-nuvra');
    const pagesBefore = context.pages().length;
    await page.evaluate((u) => window.__mirl.desktopBridge.openSession(`${u}?n=2`, 'reuse'), url);
    await expect.poll(() => reuse.tab.url()).toContain('?n=2');
    expect(context.pages().length).toBe(pagesBefore);
  });
});
