// Loaded by the browser tests' harness page: the real bridge modules, reachable from page.evaluate.
import * as desktopBridge from '../../../src/bridge/desktopBridge';
import { authApi } from '../../../src/bridge/authApi';
import { invokeCommand } from '../../../src/bridge/invoke';
import { detectTransport } from '../../../src/bridge/transport';
import { deleteProviderApiKey, loadProviderSettings, saveProviderSettings } from '../../../src/app/settings';
import { createProjectBoardController, type ProjectBoardController } from '../../../src/board/projectBoardController';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from '../../../src/shell/AppShell';
import { useProjectBoardController } from '../../../src/shell/shellController';
import type { ViewId } from '../../../src/shell/navigation';

/** Starts a board controller and lists its tasks in the page, one line per task. */
function mountBoard(): ProjectBoardController {
  const controller = createProjectBoardController();
  const list = document.createElement('ul');
  list.id = 'board';
  document.body.append(list);
  let states = 0;
  const draw = () => {
    states += 1;
    const snapshot = controller.getState().snapshot;
    list.dataset.states = String(states);
    list.dataset.revision = snapshot?.revision ?? '';
    list.replaceChildren(
      ...(snapshot?.tasks ?? []).map((task) => {
        const item = document.createElement('li');
        item.textContent = task.body;
        item.dataset.id = task.id ?? '';
        return item;
      }),
    );
  };
  controller.subscribe(draw);
  draw();
  return controller;
}

/** Renders the app shell opened on a view that has no entry point of its own yet. */
async function mountShell(view: ViewId): Promise<void> {
  // The built style sheet, as the host page names it: pickers and menus need their layout.
  const page = new DOMParser().parseFromString(await (await fetch('/')).text(), 'text/html');
  const href = page.querySelector('link[rel="stylesheet"]')?.getAttribute('href');
  if (href) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    await new Promise((resolve) => {
      link.onload = link.onerror = resolve;
      document.head.append(link);
    });
  }
  const choice = await detectTransport();
  const element = document.createElement('div');
  element.id = 'root';
  document.body.append(element);
  createRoot(element).render(createElement(AppShell, { transport: choice.kind, useController: useProjectBoardController, initialView: view }));
}

(globalThis as Record<string, unknown>).__mirl = {
  mountShell,
  desktopBridge,
  authApi,
  invokeCommand,
  detectTransport,
  mountBoard,
  providerSettings: { load: loadProviderSettings, save: saveProviderSettings, deleteKey: deleteProviderApiKey },
};
