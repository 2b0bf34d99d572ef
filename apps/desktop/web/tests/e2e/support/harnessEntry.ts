// Loaded by the browser tests' harness page: the real bridge modules, reachable from page.evaluate.
import * as desktopBridge from '../../../src/bridge/desktopBridge';
import { authApi } from '../../../src/bridge/authApi';
import { invokeCommand } from '../../../src/bridge/invoke';
import { detectTransport } from '../../../src/bridge/transport';
import { deleteProviderApiKey, loadProviderSettings, saveProviderSettings } from '../../../src/app/settings';
import { createProjectBoardController, type ProjectBoardController } from '../../../src/board/projectBoardController';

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

(globalThis as Record<string, unknown>).__mirl = {
  desktopBridge,
  authApi,
  invokeCommand,
  detectTransport,
  mountBoard,
  providerSettings: { load: loadProviderSettings, save: saveProviderSettings, deleteKey: deleteProviderApiKey },
};
