import { vi } from 'vitest';
import type { ShellController, ShellSnapshot } from '../../src/shell/shellController';

/** A shell controller whose operations are mocks that succeed; its state is given. */
export function fakeShellController(snapshot: ShellSnapshot | null, extra: Partial<ShellController> = {}): ShellController {
  const ok = async () => true;
  const none = async () => undefined;
  return {
    phase: snapshot ? 'ready' : 'loading',
    snapshot,
    status: { projectPath: snapshot?.project_path ?? null, syncState: 'watching', shortcutState: 'registered', startupMs: null },
    banner: null,
    busyKeys: new Set(),
    newTaskSource: null,
    looseSources: [],
    sourceBusy: false,
    writeNotice: null,
    captures: [],
    capturesLoading: false,
    partialTriages: new Map(),
    refreshSnapshot: vi.fn(none),
    refreshCaptures: vi.fn(none),
    selectSource: vi.fn(none),
    setNewTaskSource: vi.fn(),
    setLooseSources: vi.fn(none),
    adoptSource: vi.fn(ok),
    chooseProject: vi.fn(none),
    openRegisteredProject: vi.fn(none),
    createProject: vi.fn(none),
    createTaskFile: vi.fn(none),
    clearBanner: vi.fn(),
    addTask: vi.fn(ok),
    setCompleted: vi.fn(ok),
    setPartial: vi.fn(ok),
    setFailed: vi.fn(ok),
    setBody: vi.fn(ok),
    setPriority: vi.fn(ok),
    moveTask: vi.fn(ok),
    applyColumns: vi.fn(ok),
    adoptSources: vi.fn(async () => ({ adopted: [], failed: null })),
    applySnapshot: vi.fn(),
    appendCapture: vi.fn(ok),
    deleteCapture: vi.fn(ok),
    triageCapture: vi.fn(async () => null),
    ...extra,
  };
}
