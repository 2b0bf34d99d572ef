import { desktopHost } from '../../bridge/hostContract';
import { demoFolder, inDemo } from './demoRegistry';
import { hostCall, onDesktopHost } from './hostCall';
import type { AddedProject, EnvironmentProfile, ProjectProfile, RegisteredProject, Workspace } from './types';

export const workspaceApi = {
  async pickDirectory(title: string): Promise<string | null> {
    const host = desktopHost();
    if (!host) return demoFolder();
    const chosen = await host.openDialog({ directory: true, multiple: false, title });
    if (Array.isArray(chosen)) return chosen[0] ?? null;
    return chosen ?? null;
  },

  list: (): Promise<Workspace[]> => (onDesktopHost() ? hostCall('workspace_list') : inDemo((r) => r.listWorkspaces())),

  create: (name: string, description = ''): Promise<Workspace> =>
    onDesktopHost() ? hostCall('workspace_create', { name, description }) : inDemo((r) => r.createWorkspace(name, description)),

  rename: (id: string, name: string): Promise<Workspace> =>
    onDesktopHost() ? hostCall('workspace_rename', { id, name }) : inDemo((r) => r.renameWorkspace(id, name)),

  remove: (id: string): Promise<unknown> =>
    onDesktopHost() ? hostCall('workspace_delete', { id }) : inDemo((r) => r.deleteWorkspace(id)),

  addProject: (workspaceId: string, path: string): Promise<AddedProject> =>
    onDesktopHost() ? hostCall('workspace_add_project', { workspaceId, path }) : inDemo((r) => r.addProject(workspaceId, path)),

  removeProject: (workspaceId: string, projectId: string): Promise<unknown> =>
    onDesktopHost()
      ? hostCall('workspace_remove_project', { workspaceId, projectId })
      : inDemo((r) => r.removeProject(workspaceId, projectId)),

  relinkProject: (projectId: string, path: string): Promise<RegisteredProject> =>
    onDesktopHost() ? hostCall('workspace_relink_project', { projectId, path }) : inDemo((r) => r.relinkProject(projectId, path)),

  deleteProject: (projectId: string): Promise<unknown> =>
    onDesktopHost() ? hostCall('workspace_delete_project', { projectId }) : inDemo((r) => r.deleteProject(projectId)),

  // The desktop opens registered projects through the board controller; here only the demonstration records it.
  async openProject(projectId: string): Promise<void> {
    if (onDesktopHost()) return;
    await inDemo((r) => r.openProject(projectId));
  },

  getProfile: (projectId: string): Promise<ProjectProfile> =>
    onDesktopHost() ? hostCall('project_profile_get', { projectId }) : inDemo((r) => r.getProfile(projectId)),

  setProfile: (projectId: string, profile: ProjectProfile): Promise<ProjectProfile> =>
    onDesktopHost() ? hostCall('project_profile_set', { projectId, profile }) : inDemo((r) => r.setProfile(projectId, profile)),

  getEnvironment: (projectId: string): Promise<EnvironmentProfile> =>
    onDesktopHost() ? hostCall('environment_get', { projectId }) : inDemo((r) => r.getEnvironment(projectId)),

  scanEnvironment: (projectId: string): Promise<EnvironmentProfile> =>
    onDesktopHost() ? hostCall('environment_scan', { projectId }) : inDemo((r) => r.scanEnvironment(projectId)),

  setDeclaredEnvironment: (projectId: string, declaredJson: string): Promise<EnvironmentProfile> =>
    onDesktopHost()
      ? hostCall('environment_set_declared', { projectId, declaredJson })
      : inDemo((r) => r.setDeclaredEnvironment(projectId, declaredJson)),
};

export type WorkspaceApi = typeof workspaceApi;
