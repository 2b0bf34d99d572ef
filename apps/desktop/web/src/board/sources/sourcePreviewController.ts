// State of the read-only source view as a plain object, so its request rules can be tested without a DOM.
import { toBridgeError } from '../../bridge/errors';
import type { RewriteProposal, TaskSource } from '../../bridge/types';

export interface SourcePreviewState {
  preview: RewriteProposal | null;
  busy: boolean;
  error: string | null;
}

export interface SourcePreviewPorts {
  previewAdopt(path: string, loose: boolean): Promise<RewriteProposal>;
  /** The board controller's adoptSource: true when written, false when the context moved. */
  adopt(path: string, baseHash: string): Promise<boolean>;
}

export type PreviewedSource = Pick<TaskSource, 'path' | 'status' | 'loose'>;

export const PREVIEW_MISMATCH = '预览来源不一致，未写入文件。';
export const ADOPT_UNCONFIRMED = '项目或来源已变化，请重新预览；未确认当前文件的写入结果。';

export function adoptFailedText(message: string): string {
  return `接管未完成，文件未按此预览写入。${message} 请重新读取并预览。`;
}

export interface SourcePreviewController {
  getState(): SourcePreviewState;
  subscribe(listener: () => void): () => void;
  prepare(): Promise<void>;
  adopt(): Promise<void>;
  /** Drops the preview and shows the raw text again. */
  cancel(): void;
  setReadOnly(readOnly: boolean): void;
  /** The view has gone: later answers are dropped. */
  dispose(): void;
}

export function createSourcePreviewController(
  source: PreviewedSource,
  input: { readOnly: boolean },
  ports: SourcePreviewPorts,
): SourcePreviewController {
  let readOnly = input.readOnly;
  let shown = true;
  let state: SourcePreviewState = { preview: null, busy: false, error: null };
  const listeners = new Set<() => void>();

  function set(patch: Partial<SourcePreviewState>): void {
    if (!shown) return;
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    async prepare() {
      if (source.status !== 'unmanaged' || readOnly || state.busy) return;
      set({ busy: true, error: null });
      try {
        const preview = await ports.previewAdopt(source.path, source.loose === true);
        // A preview of another file must never be confirmed for this one.
        if (preview?.source_path !== source.path) throw new Error(PREVIEW_MISMATCH);
        set({ preview, busy: false });
      } catch (failure) {
        set({ error: toBridgeError(failure).message, busy: false });
      }
    },

    async adopt() {
      const preview = state.preview;
      if (!preview || readOnly || state.busy) return;
      set({ busy: true, error: null });
      try {
        const ok = await ports.adopt(String(preview.source_path), preview.base_hash);
        set(ok ? { busy: false } : { busy: false, error: ADOPT_UNCONFIRMED });
      } catch (failure) {
        set({ preview: null, busy: false, error: adoptFailedText(toBridgeError(failure).message) });
      }
    },

    cancel() {
      if (state.busy) return;
      set({ preview: null });
    },

    setReadOnly(next) {
      if (next === readOnly) return;
      readOnly = next;
      set({});
    },

    dispose() {
      shown = false;
      listeners.clear();
    },
  };
}
