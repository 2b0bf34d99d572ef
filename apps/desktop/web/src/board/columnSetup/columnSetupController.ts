// State of the column set-up dialog as a plain object, so the request ordering can be tested without a DOM.
import { toBridgeError } from '../../bridge/errors';
import type { ColumnPreview, ColumnSetupOptions, ColumnSetupSelection } from '../../bridge/types';

export type ColumnSetupPhase = 'loading' | 'select' | 'previewing' | 'applying';

export interface ColumnSetupState {
  options: ColumnSetupOptions | null;
  selection: ColumnSetupSelection;
  preview: ColumnPreview | null;
  phase: ColumnSetupPhase;
  error: string | null;
  needsRepreview: boolean;
  canPreview: boolean;
}

/** What the controller needs of the bridge and the board controller. */
export interface ColumnSetupPorts {
  options(sourcePath: string, expectedProjectPath: string): Promise<ColumnSetupOptions>;
  preview(sourcePath: string, selection: ColumnSetupSelection, expectedProjectPath: string): Promise<ColumnPreview>;
  /** The board controller's applyColumns: true when written, false when the context moved. */
  apply(preview: ColumnPreview, expectedProjectPath: string): Promise<boolean>;
  close(): void;
}

export interface ColumnSetupInput {
  projectPath: string;
  sourcePath: string;
  startTask?: { localId: string; body: string } | undefined;
  readOnly: boolean;
}

export const CONTEXT_MOVED = '项目或来源已变化，请重新打开配置。';

export function conflictApplyText(message: string): string {
  return `文件已变化，本次配置未写入。${message} 请重新预览差异。`;
}

export function otherApplyText(message: string): string {
  return `未能确认配置结果。${message} 请重新读取并预览，不要重复提交旧预览。`;
}

export interface ColumnSetupController {
  getState(): ColumnSetupState;
  subscribe(listener: () => void): () => void;
  load(): Promise<void>;
  change(selection: ColumnSetupSelection): void;
  prepare(): Promise<void>;
  apply(): Promise<void>;
  close(): void;
  setReadOnly(readOnly: boolean): void;
  readonly applying: boolean;
}

export function createColumnSetupController(input: ColumnSetupInput, ports: ColumnSetupPorts): ColumnSetupController {
  const { projectPath, sourcePath, startTask } = input;
  let readOnly = input.readOnly;
  let counter = 0;
  let applying = false;
  let autoPreviewed = false;
  const listeners = new Set<() => void>();

  const initialSelection: ColumnSetupSelection = startTask
    ? { mode: 'defaults_and_start', task_id: startTask.localId }
    : { mode: 'defaults' };

  type Core = Omit<ColumnSetupState, 'canPreview'>;
  let core: Core = { options: null, selection: initialSelection, preview: null, phase: 'loading', error: null, needsRepreview: false };
  let state: ColumnSetupState = withDerived(core);

  function withDerived(c: Core): ColumnSetupState {
    const canPreview =
      c.options !== null &&
      !c.options.configured &&
      !readOnly &&
      c.phase === 'select' &&
      !(c.selection.mode === 'existing' && c.selection.headings.length === 0);
    return { ...c, canPreview };
  }

  function set(patch: Partial<Core>): void {
    core = { ...core, ...patch };
    state = withDerived(core);
    for (const listener of [...listeners]) listener();
    // The start-task form previews once by itself, as soon as it can.
    if (startTask && !autoPreviewed && state.canPreview && !applying) {
      autoPreviewed = true;
      void controller.prepare();
    }
  }

  const controller: ColumnSetupController = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    get applying() {
      return applying;
    },

    async load() {
      const request = ++counter;
      set({ phase: 'loading', error: null, options: null, preview: null });
      let options: ColumnSetupOptions | null = null;
      let error: string | null = null;
      try {
        options = await ports.options(sourcePath, projectPath);
      } catch (failure) {
        error = toBridgeError(failure).message;
      }
      if (request !== counter) return;
      set({ options, error, phase: 'select' });
    },

    change(selection) {
      if (applying || startTask) return;
      counter += 1;
      set({ selection, preview: null, phase: 'select', error: null });
    },

    async prepare() {
      if (!state.canPreview || applying) return;
      const request = ++counter;
      const selection = core.selection;
      set({ preview: null, error: null, phase: 'previewing' });
      try {
        const preview = await ports.preview(sourcePath, selection, projectPath);
        if (request !== counter) return;
        set({ preview, needsRepreview: false, phase: 'select' });
      } catch (failure) {
        if (request !== counter) return;
        set({ error: toBridgeError(failure).message, phase: 'select' });
      }
    },

    async apply() {
      const preview = core.preview;
      if (!preview || readOnly || applying) return;
      const request = ++counter;
      applying = true;
      set({ phase: 'applying', error: null });
      try {
        const ok = await ports.apply(preview, projectPath);
        if (!ok) throw new Error(CONTEXT_MOVED);
        applying = false;
        if (request === counter) {
          counter += 1;
          ports.close();
        }
        return;
      } catch (failure) {
        if (request === counter) {
          const error = toBridgeError(failure);
          set({
            preview: null,
            needsRepreview: true,
            error: error.kind === 'conflict' ? conflictApplyText(error.message) : otherApplyText(error.message),
          });
        }
      } finally {
        applying = false;
      }
      if (request === counter) set({ phase: 'select' });
    },

    close() {
      if (applying) return;
      counter += 1;
      ports.close();
    },

    setReadOnly(next) {
      if (next === readOnly) return;
      readOnly = next;
      if (next && !applying) {
        counter += 1;
        set({ preview: null, phase: 'select' });
      } else {
        set({});
      }
    },
  };
  return controller;
}
