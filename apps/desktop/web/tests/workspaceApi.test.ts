import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { knowledgeApi } from '../src/workspaces/api/knowledgeApi';
import { overviewApi } from '../src/workspaces/api/overviewApi';
import { sessionApi } from '../src/workspaces/api/sessionApi';
import { resetDemoRegistry } from '../src/workspaces/api/demoRegistry';
import { emptyProfile } from '../src/workspaces/api/registryCore';
import type { KnowledgeDocument, ProjectProfile, RegisteredProject, SessionResume, Workspace } from '../src/workspaces/api/types';
import { workspaceApi } from '../src/workspaces/api/workspaceApi';
import { DEFAULT_WORKSPACE_NAME, ensureDefaultWorkspace } from '../src/workspaces/defaultWorkspace';
import { fakeHostInit } from './e2e/fakeHost/init';
import { deferred, flush } from './support/deferred';

beforeEach(() => resetDemoRegistry());
afterEach(() => {
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

const calls = () => window.__MIRL_FAKE__!.calls.filter((c) => !c.command.startsWith('plugin:'));

describe('registry modules on the desktop host', () => {
  it('create with a name only sends the description ""', async () => {
    fakeHostInit({ label: 'main' });
    const created = await workspaceApi.create('W');
    expect(calls()).toEqual([{ command: 'workspace_create', args: { name: 'W', description: '' } }]);
    expect(created.name).toBe('W');
  });

  it('memberships come as the native runner gives them: in an added or relinked project, never in a listing', async () => {
    fakeHostInit({ label: 'main', folders: { '/srv/a': [], '/srv/b': [] } });
    const [w1, w2] = [await workspaceApi.create('W1'), await workspaceApi.create('W2')];
    expect((await workspaceApi.addProject(w1.id, '/srv/a')).project.workspace_ids).toEqual([w1.id]);
    expect((await workspaceApi.addProject(w2.id, '/srv/a')).project.workspace_ids).toEqual([w1.id, w2.id]);
    const listed = await workspaceApi.list();
    expect(listed.map((w) => w.projects.map((p) => p.workspace_ids))).toEqual([[[]], [[]]]);
    const moved = await workspaceApi.relinkProject(listed[0]!.projects[0]!.id, '/srv/b');
    expect(moved.workspace_ids).toEqual([w1.id, w2.id]);
  });

  it('openProject sends no command; the other methods send their argument objects', async () => {
    fakeHostInit({ label: 'main', folders: { '/srv/a': [] } });
    await workspaceApi.openProject('p1');
    expect(calls()).toEqual([]);
    await workspaceApi.list();
    const w = await workspaceApi.create('W', 'd');
    const { project } = await workspaceApi.addProject(w.id, '/srv/a');
    await knowledgeApi.search(project.id, '');
    await sessionApi.finish(project.id, {
      completed: [],
      decisions: [],
      validation: [],
      unresolved: [],
      next_actions: [],
      context_for_next: '',
      task_ids: [],
    }).catch(() => undefined);
    expect(calls().map((c) => [c.command, c.args])).toEqual([
      ['workspace_list', undefined],
      ['workspace_create', { name: 'W', description: 'd' }],
      ['workspace_add_project', { workspaceId: w.id, path: '/srv/a' }],
      ['knowledge_search', { projectId: project.id, query: '' }],
      ['session_finish', { projectId: project.id, input: expect.objectContaining({ context_for_next: '' }) }],
    ]);
  });

  it('a refusal reaches the caller as the native text', async () => {
    fakeHostInit({ label: 'main' });
    await expect(workspaceApi.create('  ')).rejects.toBe('工作空间注册表无效: 工作空间名称不能为空');
  });

  it('pickDirectory asks for one folder with the title and gives null when cancelled', async () => {
    fakeHostInit({ label: 'main', dialogAnswers: ['/srv/x', null] });
    expect(await workspaceApi.pickDirectory('选择项目根目录')).toBe('/srv/x');
    expect(await workspaceApi.pickDirectory('选择项目根目录')).toBeNull();
    expect(calls()[0]).toEqual({ command: 'dialog|open', args: { directory: true, multiple: false, title: '选择项目根目录' } });
  });
});

describe('registry modules off the host', () => {
  it('refuse with a named record', async () => {
    await expect(workspaceApi.create(' ')).rejects.toEqual({ name: 'WorkspaceError', message: expect.any(String) });
    await expect(knowledgeApi.read('nope')).rejects.toMatchObject({ name: 'KnowledgeError' });
    await expect(sessionApi.interrupt('nope')).rejects.toMatchObject({ name: 'SessionError' });
  });

  it('openProject records the opening', async () => {
    const w = await workspaceApi.create('W');
    const path = (await workspaceApi.pickDirectory('选择项目根目录'))!;
    const { project } = await workspaceApi.addProject(w.id, path);
    expect(project.last_opened_at).toBeNull();
    await workspaceApi.openProject(project.id);
    const [listed] = await workspaceApi.list();
    expect(listed!.projects[0]!.last_opened_at).toEqual(expect.any(Number));
  });
});

describe('overview summary off the host', () => {
  const project = (id: string, extra: Partial<RegisteredProject> = {}): RegisteredProject => ({
    id,
    root_path: `/srv/${id}`,
    name: id,
    path_status: 'reachable',
    created_at: 1,
    updated_at: 1,
    last_opened_at: null,
    workspace_ids: [],
    ...extra,
  });
  const profile = (extra: Partial<ProjectProfile> = {}): ProjectProfile => ({ ...emptyProfile(), ...extra });
  const doc = (id: string, extra: Partial<KnowledgeDocument> = {}): KnowledgeDocument => ({
    id,
    project_id: 'x',
    relative_path: `${id}.md`,
    logical_type: 'general',
    title: id,
    classification_source: 'suggested',
    modified_at: 0,
    indexed_at: 0,
    tombstone: false,
    ...extra,
  });
  const noSession: SessionResume = { latest: null, summary_markdown: '', changed_files: [], outstanding: [], linked_tasks: [] };

  it('counts a shared project once and follows the totals rules', async () => {
    const shared = project('a');
    const workspaces: Workspace[] = [
      { id: 'w1', name: 'W1', description: '', created_at: 1, updated_at: 1, projects: [shared, project('b', { path_status: 'missing' })] },
      { id: 'w2', name: 'W2', description: '', created_at: 2, updated_at: 2, projects: [shared, project('c')] },
    ];
    vi.spyOn(workspaceApi, 'list').mockResolvedValue(workspaces);
    vi.spyOn(workspaceApi, 'getProfile').mockImplementation(async (id) =>
      id === 'c' ? profile({ lifecycle_status: 'paused', next_action: '写文档' }) : profile(),
    );
    vi.spyOn(sessionApi, 'resume').mockImplementation(async (id) =>
      id === 'a'
        ? {
            ...noSession,
            latest: { id: 's-1', goal: '接入 watcher', status: 'active', started_at: 1, finished_at: null, next_actions: [], task_ids: [], file_name: 's-1.md' },
            outstanding: ['接入 watcher'],
          }
        : noSession,
    );
    vi.spyOn(knowledgeApi, 'list').mockImplementation(async (id) =>
      id === 'a'
        ? [doc('g1'), doc('g2', { classification_source: 'confirmed' }), doc('brief', { logical_type: 'brief' }), doc('gone', { tombstone: true })]
        : id === 'b'
          ? [doc('g3')]
          : [],
    );
    const summary = await overviewApi.summary();
    expect(summary.projects.map((p) => p.id)).toEqual(['a', 'b', 'c']);
    expect(summary).toMatchObject({ total_projects: 3, missing_projects: 1, active_sessions: 1, unclassified_documents: 2 });
    const [a, b, c] = summary.projects;
    expect(a).toMatchObject({ lifecycle_status: 'active', session_status: 'active', session_goal: '接入 watcher', outstanding: ['接入 watcher'], knowledge_documents: 3, unclassified_documents: 1 });
    expect(b).toMatchObject({ path_status: 'missing', session_status: null, session_goal: null, knowledge_documents: 1 });
    expect(c).toMatchObject({ lifecycle_status: 'paused', next_action: '写文档', knowledge_documents: 0 });
  });

  it('an empty registry gives zero totals', async () => {
    expect(await overviewApi.summary()).toEqual({ projects: [], total_projects: 0, missing_projects: 0, active_sessions: 0, unclassified_documents: 0 });
  });
});

describe('ensureDefaultWorkspace', () => {
  it('overlapping calls share one run, and a later call lists afresh before creating', async () => {
    const listed = deferred<Workspace[]>();
    const api = { list: vi.fn(() => listed.promise), create: vi.fn(async () => ({}) as Workspace) };
    const first = ensureDefaultWorkspace(api);
    const second = ensureDefaultWorkspace(api);
    listed.resolve([]);
    await Promise.all([first, second]);
    expect(api.list).toHaveBeenCalledTimes(1);
    expect(api.create).toHaveBeenCalledTimes(1);
    expect(api.create).toHaveBeenCalledWith(DEFAULT_WORKSPACE_NAME);

    api.list.mockImplementation(async () => [{ id: 'w' } as Workspace]);
    await ensureDefaultWorkspace(api);
    expect(api.create).toHaveBeenCalledTimes(1);
    await flush();
  });

  it('a failed run does not block the next one', async () => {
    const api = { list: vi.fn(async (): Promise<Workspace[]> => Promise.reject('boom')), create: vi.fn(async () => ({}) as Workspace) };
    await expect(ensureDefaultWorkspace(api)).rejects.toBe('boom');
    api.list.mockImplementation(async () => []);
    await ensureDefaultWorkspace(api);
    expect(api.create).toHaveBeenCalledTimes(1);
  });
});
