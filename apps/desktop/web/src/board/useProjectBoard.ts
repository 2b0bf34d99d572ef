import { useSyncExternalStore } from 'react';
import type { BoardState, ProjectBoardController } from './projectBoardController';

/** The board state of the one controller the shell owns; re-renders only when the state object changes. */
export function useProjectBoard(controller: ProjectBoardController): BoardState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}
