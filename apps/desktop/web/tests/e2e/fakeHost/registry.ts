/**
 * The fake host's workspace registry: the in-memory registry over folders the
 * test names, refusing with the native texts. Folders missing from the map do
 * not exist, so moving a folder away is removing it here.
 */
import { createRegistryCore, RegistryRefusal, taskOfMirlText, type FolderFile } from '../../../src/workspaces/api/registryCore';
import { distinctProjects, overviewTotals, projectOverview } from '../../../src/workspaces/api/overviewApi';
import type { ProjectProfile, SessionFinishInput } from '../../../src/workspaces/api/types';

export type { FolderFile } from '../../../src/workspaces/api/registryCore';

const INVALID = '工作空间注册表无效: ';

type Args = Record<string, unknown>;
const str = (v: unknown): string => String(v ?? '');

export function createFakeRegistry(initial: Record<string, FolderFile[]>, openFolder: (path: string) => unknown) {
  const folders = new Map<string, FolderFile[]>(Object.entries(initial).map(([path, files]) => [path, [...files]]));
  const core = createRegistryCore(
    {
      emptyWorkspaceName: INVALID + '工作空间名称不能为空',
      unknownWorkspace: (id) => `工作空间不存在: ${id}`,
      unknownProject: (id) => `注册项目不存在: ${id}`,
      pathTaken: (path) => `路径已被其他项目注册: ${path}`,
      unreachable: (path) => `项目目录不可达：${path}。请重新关联目录。`,
      invalidDeclaration: INVALID + '声明环境必须是合法 JSON',
      unknownDocumentType: (type) => `${INVALID}未知文档类型: ${type}`,
      unknownDocument: (id) => `${INVALID}文档不存在: ${id}`,
      emptyGoal: INVALID + '会话目标不能为空',
      sessionActive: INVALID + '已有进行中的会话；先完成或中断它再开始新会话',
      noActiveSession: INVALID + '没有进行中的会话',
    },
    {
      exists: (path) => folders.has(path),
      files: (path) => folders.get(path) ?? [],
      observe: (path) => {
        const names = (folders.get(path) ?? []).map((f) => f.relative_path);
        const node = names.includes('package.json');
        return {
          package_manager: node ? 'npm' : null,
          runtimes: node ? ['node'] : [],
          commands: node ? [{ name: 'test', source: 'package.json' }] : [],
          services: [],
          ports: [],
          env_var_names: names.includes('.env.example') ? ['DATABASE_URL'] : [],
          source_files: names.filter((n) => !/\.(md|markdown)$/i.test(n)),
        };
      },
      task: (path, id) => {
        const file = folders.get(path)?.find((f) => f.relative_path === 'MIRL.md');
        return file ? taskOfMirlText(file.markdown, id) : null;
      },
    },
  );

  // Native failures are plain texts.
  const native =
    <T>(run: (a: Args) => T) =>
    (a: Args): T => {
      try {
        return run(a);
      } catch (error) {
        if (error instanceof RegistryRefusal) throw error.message;
        throw error;
      }
    };

  const commands: Record<string, (a: Args) => unknown> = {
    workspace_list: native(() => core.listWorkspaces()),
    workspace_create: native((a) => core.createWorkspace(str(a.name), str(a.description))),
    workspace_rename: native((a) => core.renameWorkspace(str(a.id), str(a.name))),
    workspace_delete: native((a) => core.deleteWorkspace(str(a.id))),
    workspace_add_project: native((a) => core.addProject(str(a.workspaceId), str(a.path))),
    workspace_remove_project: native((a) => core.removeProject(str(a.workspaceId), str(a.projectId))),
    workspace_relink_project: native((a) => core.relinkProject(str(a.projectId), str(a.path))),
    workspace_delete_project: native((a) => core.deleteProject(str(a.projectId))),
    workspace_open_project: native((a) => openFolder(core.openProject(str(a.projectId)))),
    project_profile_get: native((a) => core.getProfile(str(a.projectId))),
    project_profile_set: native((a) => core.setProfile(str(a.projectId), a.profile as ProjectProfile)),
    environment_get: native((a) => core.getEnvironment(str(a.projectId))),
    environment_scan: native((a) => core.scanEnvironment(str(a.projectId))),
    environment_set_declared: native((a) => core.setDeclaredEnvironment(str(a.projectId), str(a.declaredJson))),
    knowledge_search: native((a) => core.searchKnowledge(str(a.projectId), str(a.query))),
    knowledge_scan: native((a) => core.scanKnowledge(str(a.projectId))),
    knowledge_list: native((a) => core.listKnowledge(str(a.projectId))),
    knowledge_confirm: native((a) => core.confirmKnowledge(str(a.documentId), str(a.logicalType))),
    knowledge_read: native((a) => core.readKnowledge(str(a.documentId))),
    session_begin: native((a) => core.beginSession(str(a.projectId), str(a.goal))),
    session_finish: native((a) => core.finishSession(str(a.projectId), a.input as SessionFinishInput)),
    session_interrupt: native((a) => core.interruptSession(str(a.projectId))),
    session_list: native((a) => core.listSessions(str(a.projectId))),
    session_resume: native((a) => core.resumeSession(str(a.projectId))),
    overview_summary: native(() =>
      overviewTotals(
        distinctProjects(core.listWorkspaces()).map((project) =>
          projectOverview(project, {
            profile: core.getProfile(project.id),
            resume: core.resumeSession(project.id),
            documents: core.listKnowledge(project.id),
          }),
        ),
      ),
    ),
  };

  const controls = {
    addFolder(path: string, files: FolderFile[]) {
      folders.set(path, [...files]);
    },
    removeFolder(path: string) {
      folders.delete(path);
    },
    /** Writes (or with null deletes) one file of a folder. */
    writeFile(path: string, file: FolderFile | string) {
      const list = folders.get(path) ?? [];
      const relative = typeof file === 'string' ? file : file.relative_path;
      const rest = list.filter((f) => f.relative_path !== relative);
      folders.set(path, typeof file === 'string' ? rest : [...rest, file]);
    },
  };

  return { commands, controls };
}
