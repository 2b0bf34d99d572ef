// The registry off the desktop host: in page memory, empty at start, with
// made-up folders that always exist and a few sample documents in each.
import { createRegistryCore, RegistryRefusal, type FolderFile, type RegistryCore } from './registryCore';
import type { RegistryError } from './types';

const SAMPLE_FILES: FolderFile[] = [
  { relative_path: 'README.md', markdown: '# 项目简介\n\n这是演示项目的简介，真实数据请使用桌面端。', modified_at: 1 },
  { relative_path: 'docs/architecture.md', markdown: '# 架构\n\n前端通过命令层读取注册表。', modified_at: 1 },
  { relative_path: 'notes/ideas.md', markdown: '# 想法\n\n记录一些还没有分类的想法。', modified_at: 1 },
];

let core: RegistryCore | null = null;
let folderSeq = 0;

function createDemoCore(): RegistryCore {
  return createRegistryCore(
    {
      emptyWorkspaceName: '请填写工作空间名称',
      unknownWorkspace: (id) => `找不到工作空间 ${id}`,
      unknownProject: (id) => `找不到项目 ${id}`,
      pathTaken: (path) => `目录 ${path} 已属于另一个项目`,
      unreachable: (path) => `目录 ${path} 不存在`,
      invalidDeclaration: '声明环境不是 JSON',
      unknownDocumentType: (type) => `没有文档类型 ${type}`,
      unknownDocument: (id) => `找不到文档 ${id}`,
      emptyGoal: '请填写会话目标',
      sessionActive: '已有会话在进行中',
      noActiveSession: '当前没有进行中的会话',
    },
    {
      exists: () => true,
      files: () => SAMPLE_FILES,
      observe: () => ({
        package_manager: 'npm',
        runtimes: ['node 20'],
        commands: [
          { name: 'build', source: 'package.json' },
          { name: 'test', source: 'package.json' },
        ],
        services: [],
        ports: ['5173'],
        env_var_names: ['NODE_ENV'],
        source_files: ['package.json'],
      }),
      task: () => null,
    },
  );
}

export function demoRegistry(): RegistryCore {
  core ??= createDemoCore();
  return core;
}

/** A made-up folder for the choose-folder dialog. */
export function demoFolder(): string {
  folderSeq += 1;
  return `/home/demo/projects/demo-project-${folderSeq}`;
}

/** Runs an operation on the demonstration registry; a refusal rejects as {name, message}. */
export function inDemo<T>(run: (registry: RegistryCore) => T): Promise<T> {
  try {
    return Promise.resolve(run(demoRegistry()));
  } catch (error) {
    if (error instanceof RegistryRefusal) {
      const failure: RegistryError = { name: error.name, message: error.message };
      return Promise.reject(failure);
    }
    return Promise.reject(error);
  }
}

/** Tests start from an empty registry. */
export function resetDemoRegistry(): void {
  core = null;
  folderSeq = 0;
}
