import { useEffect, useState, useSyncExternalStore } from 'react';
import type { BoardTask, Snapshot } from '../bridge/types';
import {
  createProjectBoardController,
  type BoardState,
  type ProjectBoardController,
} from '../board/projectBoardController';

// What the shell needs of the board controller: its state and its operations in one value.

export type ShellTask = BoardTask;
export type ShellSnapshot = Snapshot;

type Operations = Pick<
  ProjectBoardController,
  | 'refreshSnapshot'
  | 'refreshCaptures'
  | 'selectSource'
  | 'setNewTaskSource'
  | 'setLooseSources'
  | 'adoptSource'
  | 'chooseProject'
  | 'openRegisteredProject'
  | 'createProject'
  | 'createTaskFile'
  | 'clearBanner'
  | 'addTask'
  | 'setCompleted'
  | 'setPartial'
  | 'setFailed'
  | 'setBody'
  | 'setPriority'
  | 'moveTask'
  | 'applyColumns'
  | 'adoptSources'
  | 'appendCapture'
  | 'deleteCapture'
  | 'triageCapture'
  | 'applySnapshot'
>;

export type ShellController = Omit<BoardState, 'looseSources'> & {
  looseSources: readonly string[];
} & Operations;

/** The window's one board controller, created with the shell and torn down with it. */
export function useProjectBoardController(): ShellController {
  const [controller] = useState(() => createProjectBoardController());
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  useEffect(() => () => controller.dispose(), [controller]);
  return {
    ...state,
    refreshSnapshot: controller.refreshSnapshot,
    refreshCaptures: controller.refreshCaptures,
    selectSource: controller.selectSource,
    setNewTaskSource: controller.setNewTaskSource,
    setLooseSources: controller.setLooseSources,
    adoptSource: controller.adoptSource,
    chooseProject: controller.chooseProject,
    openRegisteredProject: controller.openRegisteredProject,
    createProject: controller.createProject,
    createTaskFile: controller.createTaskFile,
    clearBanner: controller.clearBanner,
    addTask: controller.addTask,
    setCompleted: controller.setCompleted,
    setPartial: controller.setPartial,
    setFailed: controller.setFailed,
    setBody: controller.setBody,
    setPriority: controller.setPriority,
    moveTask: controller.moveTask,
    applyColumns: controller.applyColumns,
    adoptSources: controller.adoptSources,
    appendCapture: controller.appendCapture,
    deleteCapture: controller.deleteCapture,
    triageCapture: controller.triageCapture,
    applySnapshot: controller.applySnapshot,
  };
}
