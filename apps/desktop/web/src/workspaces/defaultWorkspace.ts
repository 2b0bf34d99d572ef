import { workspaceApi, type WorkspaceApi } from './api/workspaceApi';

export const DEFAULT_WORKSPACE_NAME = '默认工作空间';

let running: Promise<void> | null = null;

/**
 * Creates the default workspace when the registry has none. Overlapping loads
 * (a double mount, a quick revisit) share one run, and the run lists afresh
 * first, so a load that saw an empty list a moment ago creates no second one.
 */
export function ensureDefaultWorkspace(api: Pick<WorkspaceApi, 'list' | 'create'> = workspaceApi): Promise<void> {
  running ??= (async () => {
    try {
      const current = await api.list();
      if (current.length === 0) await api.create(DEFAULT_WORKSPACE_NAME);
    } finally {
      running = null;
    }
  })();
  return running;
}
