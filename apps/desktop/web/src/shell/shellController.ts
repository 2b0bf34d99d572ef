import type { Banner } from '../bridge/errors';
import type { BoardTask, Snapshot } from '../bridge/types';
import type { EvidenceRange, PriorityScope, PriorityValue } from './completionFlow';
import type { SidebarStatus } from './Sidebar';

// What the shell needs of the board controller.

export type ShellTask = BoardTask;
export type ShellSnapshot = Snapshot;

export interface ShellController {
  phase: 'loading' | 'ready' | 'no-project' | 'load-error';
  snapshot: ShellSnapshot | null;
  status: SidebarStatus;
  banner: Banner | null;
  busyKeys: ReadonlySet<string>;
  newTaskSource: string | null;
  looseSources: string[];
  sourceBusy: boolean;
  refreshSnapshot(): Promise<void>;
  refreshCaptures(): Promise<void>;
  selectSource(path: string | null): Promise<void>;
  setNewTaskSource(path: string | null): void;
  setLooseSources(paths: string[]): Promise<void>;
  chooseProject(): Promise<void>;
  createProject(): Promise<void>;
  clearBanner(): void;
  addTask(body: string, column: string | null): Promise<boolean>;
  setCompleted(id: string, completed: boolean, note?: string, evidence?: EvidenceRange): Promise<boolean>;
  setPartial(id: string, percent: number, note: string): Promise<boolean>;
  setFailed(id: string, note: string): Promise<boolean>;
  setBody(id: string, body: string): Promise<boolean>;
  setPriority(id: string, priority: PriorityValue, scope?: PriorityScope): Promise<boolean>;
  moveTask(id: string, column: string, extra?: { note?: string; evidence?: EvidenceRange }): Promise<boolean>;
}
