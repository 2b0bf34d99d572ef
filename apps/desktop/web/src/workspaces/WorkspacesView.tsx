import { Fragment, useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { useAskDialog } from '../shell/ask/AskDialog';
import { Icon } from '../shell/Icon';
import { registryErrorText, type RegisteredProject, type Workspace } from './api/types';
import { workspaceApi } from './api/workspaceApi';
import { busyRun } from './busyRun';
import { ensureDefaultWorkspace } from './defaultWorkspace';
import { ProjectDetail } from './ProjectDetail';
import './workspaces.css';

export interface WorkspacesViewProps {
  /** Opens a registered project as the board's project. */
  onOpenProject: (projectId: string) => Promise<void> | void;
  /** The open project's path, or null. */
  openProjectPath: string | null;
  /** The open project's folder is gone: the registry is read again, so its card says so. */
  openProjectMissing?: boolean;
}

export function WorkspacesView({ onOpenProject, openProjectPath, openProjectMissing = false }: WorkspacesViewProps) {
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [newName, setNewName] = useState('');
  const [createOpen, setCreateOpen] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const mounted = useRef(true);
  const ask = useAskDialog();

  // Throws, so that an operation whose reload fails reports it.
  const load = useCallback(async () => {
    let list = await workspaceApi.list();
    if (!mounted.current) return;
    setWorkspaces(list);
    setError(null);
    if (list.length === 0) {
      await ensureDefaultWorkspace();
      list = await workspaceApi.list();
      if (!mounted.current) return;
      setWorkspaces(list);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    load().catch((failure: unknown) => {
      if (mounted.current) setError(registryErrorText(failure));
    });
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const missingSeen = useRef(openProjectMissing);
  useEffect(() => {
    if (missingSeen.current === openProjectMissing) return;
    missingSeen.current = openProjectMissing;
    load().catch((failure: unknown) => {
      if (mounted.current) setError(registryErrorText(failure));
    });
  }, [openProjectMissing, load]);

  const run = (key: string, operation: () => Promise<void>) => busyRun({ live: mounted, setBusy, setError }, key, operation);

  const submitCreate = (event: FormEvent) => {
    event.preventDefault();
    const name = newName.trim();
    if (name === '') return;
    void run('create', async () => {
      await workspaceApi.create(name);
      setNewName('');
      setCreateOpen(false);
      await load();
    });
  };

  const addProject = (workspace: Workspace) =>
    run(`add:${workspace.id}`, async () => {
      const path = await workspaceApi.pickDirectory('选择项目根目录');
      if (path === null) return;
      const added = await workspaceApi.addProject(workspace.id, path);
      await load();
      if (added.created) await onOpenProject(added.project.id);
    });

  const relink = (project: RegisteredProject) =>
    run(`relink:${project.id}`, async () => {
      const path = await workspaceApi.pickDirectory('重新关联项目目录');
      if (path === null) return;
      await workspaceApi.relinkProject(project.id, path);
      await load();
    });

  const removeWorkspace = async (workspace: Workspace) => {
    if (!(await ask.confirm(`删除工作空间「${workspace.name}」？项目记录与目录都会保留。`, { confirmLabel: '删除', danger: true }))) return;
    void run(`del:${workspace.id}`, async () => {
      await workspaceApi.remove(workspace.id);
      await load();
    });
  };

  const removeFromWorkspace = (workspace: Workspace, project: RegisteredProject) =>
    run(`rmws:${project.id}`, async () => {
      await workspaceApi.removeProject(workspace.id, project.id);
      await load();
    });

  const deleteProject = async (project: RegisteredProject) => {
    if (!(await ask.confirm(`从注册表删除「${project.name}」？磁盘目录不会被删除。`, { confirmLabel: '删除', danger: true }))) return;
    void run(`delproj:${project.id}`, async () => {
      await workspaceApi.deleteProject(project.id);
      await load();
    });
  };

  // The listing carries no memberships, so they are counted over the workspaces shown.
  const memberships = new Map<string, number>();
  for (const w of workspaces ?? []) for (const p of new Set(w.projects.map((project) => project.id))) memberships.set(p, (memberships.get(p) ?? 0) + 1);

  if (workspaces === null) {
    return (
      <section className="reading-view ws-view" data-testid="workspaces-view">
        <p className="ws-status" role="status">
          {error ?? '正在载入工作空间…'}
        </p>
      </section>
    );
  }

  return (
    <section className="reading-view ws-view" data-testid="workspaces-view">
      <div className="ws-toolbar">
        <h1>工作空间</h1>
        <button type="button" className="line-action" onClick={() => setCreateOpen((open) => !open)}>
          <Icon name="plus" />
          新建工作空间
        </button>
      </div>
      {createOpen ? (
        <form className="ws-create" onSubmit={submitCreate}>
          <input
            autoFocus
            value={newName}
            placeholder="工作空间名称，例如 Personal、Client Work"
            aria-label="工作空间名称"
            onChange={(event) => setNewName(event.target.value)}
          />
          <button type="submit" className="button-primary" disabled={newName.trim() === ''}>
            创建
          </button>
        </form>
      ) : null}
      {error !== null ? (
        <p className="ws-alert" role="alert">
          {error}
        </p>
      ) : null}
      {workspaces.map((workspace) => (
        <section key={workspace.id} className="ws-workspace" data-workspace-id={workspace.id} aria-label={workspace.name}>
          <div className="ws-workspace__head">
            <h2>{workspace.name}</h2>
            <button
              type="button"
              className="line-action"
              title="添加项目目录"
              disabled={busy !== null}
              onClick={() => void addProject(workspace)}
            >
              <Icon name="plus" />
              添加项目
            </button>
            <button
              type="button"
              className="icon-action ws-danger"
              title="删除工作空间（项目保留）"
              aria-label="删除工作空间（项目保留）"
              disabled={busy !== null}
              onClick={() => void removeWorkspace(workspace)}
            >
              <Icon name="trash" />
            </button>
          </div>
          {workspace.projects.length === 0 ? (
            <p className="ws-empty">还没有项目。添加一个真实目录，或从其他工作空间共享项目。</p>
          ) : (
            workspace.projects.map((project) => {
              const missing = project.path_status !== 'reachable';
              const isExpanded = expanded === project.id;
              return (
                <Fragment key={project.id}>
                  <article
                    className={missing ? 'reading-card ws-project ws-project--missing' : 'reading-card ws-project'}
                    data-project-id={project.id}
                    aria-label={project.name}
                  >
                    <div className="ws-project__main">
                      <div className="ws-project__title">
                        <strong>{project.name}</strong>
                        {missing ? (
                          <span className="ws-badge ws-badge--missing">目录缺失</span>
                        ) : (
                          <span className="ws-badge ws-badge--reachable">正常</span>
                        )}
                        {openProjectPath !== null && project.root_path === openProjectPath ? (
                          <span className="ws-badge ws-badge--open">当前打开</span>
                        ) : null}
                      </div>
                      <div className="ws-project__path" title={project.root_path}>
                        {project.root_path}
                      </div>
                      <div className="ws-project__id">
                        ID <code>{project.id}</code>
                        {(memberships.get(project.id) ?? 0) > 1 ? ` · 属于 ${memberships.get(project.id)} 个工作空间` : null}
                      </div>
                    </div>
                    <div className="ws-project__actions">
                      <button
                        type="button"
                        className="line-action"
                        aria-expanded={isExpanded}
                        onClick={() => setExpanded(isExpanded ? null : project.id)}
                      >
                        <Icon name="panel-right" />
                        档案
                      </button>
                      {missing ? (
                        <button type="button" className="button-primary" onClick={() => void relink(project)}>
                          <Icon name="refresh" />
                          重新关联
                        </button>
                      ) : (
                        <button
                          type="button"
                          className="button-primary"
                          disabled={busy !== null}
                          onClick={() => void onOpenProject(project.id)}
                        >
                          打开
                        </button>
                      )}
                      <button
                        type="button"
                        className="icon-action"
                        title="从该工作空间移除（项目记录保留）"
                        aria-label="从该工作空间移除（项目记录保留）"
                        onClick={() => void removeFromWorkspace(workspace, project)}
                      >
                        <Icon name="close" />
                      </button>
                      {missing ? (
                        <button
                          type="button"
                          className="icon-action"
                          title="重新关联项目目录"
                          aria-label="重新关联项目目录"
                          onClick={() => void relink(project)}
                        >
                          <Icon name="refresh" />
                        </button>
                      ) : null}
                      <button
                        type="button"
                        className="icon-action ws-danger"
                        title="从注册表删除项目（目录不受影响）"
                        aria-label="从注册表删除项目（目录不受影响）"
                        onClick={() => void deleteProject(project)}
                      >
                        <Icon name="trash" />
                      </button>
                    </div>
                  </article>
                  {isExpanded ? <ProjectDetail key={project.id} projectId={project.id} projectName={project.name} /> : null}
                </Fragment>
              );
            })
          )}
        </section>
      ))}
      {ask.dialog}
    </section>
  );
}
