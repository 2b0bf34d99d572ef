// An in-memory registry with the rules of the native one: the page's
// demonstration data and the browser tests' fake host both run on it, each
// with its own folders and its own refusal texts.
import type {
  AddedProject,
  EnvironmentProfile,
  KnowledgeDocument,
  KnowledgeHit,
  KnowledgeScanReport,
  LinkedTask,
  ObservedEnvironment,
  ProjectProfile,
  RegisteredProject,
  RegistryErrorName,
  SessionFinishInput,
  SessionResume,
  WorkSession,
  Workspace,
} from './types';
import { isDocumentType } from './vocabulary';

export interface FolderFile {
  relative_path: string;
  markdown: string;
  /** The rendered body; a minimal rendering of the Markdown when absent. */
  html?: string;
  modified_at?: number;
}

/** What the registry sees of the file system. */
export interface RegistryFolders {
  exists(path: string): boolean;
  files(path: string): FolderFile[];
  observe(path: string): ObservedEnvironment;
  /** A task of the folder's root MIRL.md, or null. */
  task(path: string, id: string): Omit<LinkedTask, 'id' | 'found'> | null;
}

export interface RegistryTexts {
  emptyWorkspaceName: string;
  unknownWorkspace: (id: string) => string;
  unknownProject: (id: string) => string;
  pathTaken: (path: string) => string;
  unreachable: (path: string) => string;
  invalidDeclaration: string;
  unknownDocumentType: (type: string) => string;
  unknownDocument: (id: string) => string;
  emptyGoal: string;
  sessionActive: string;
  noActiveSession: string;
}

export class RegistryRefusal {
  constructor(
    readonly name: RegistryErrorName,
    readonly message: string,
  ) {}
}

interface ProjectRecord {
  project: Omit<RegisteredProject, 'path_status' | 'workspace_ids'>;
  profile: ProjectProfile;
  environment: EnvironmentProfile;
  documents: Array<KnowledgeDocument & { body: string; html: string }>;
  sessions: WorkSession[];
}

/** The profile of a project that never saved one. */
export const emptyProfile = (): ProjectProfile => ({
  description: '',
  project_type: '',
  lifecycle_status: '',
  tech_stack: [],
  current_milestone: '',
  progress_summary: '',
  blockers: '',
  next_action: '',
  updated_at: 0,
});

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

function renderMarkdown(markdown: string): string {
  return markdown
    .split(/\n{2,}/)
    .filter((block) => block.trim() !== '')
    .map((block) => {
      const heading = /^(#{1,6}) (.*)$/.exec(block.trim());
      if (heading) return `<h${heading[1]!.length}>${escapeHtml(heading[2]!)}</h${heading[1]!.length}>`;
      return `<p>${escapeHtml(block.trim())}</p>`;
    })
    .join('\n');
}

function suggestType(relativePath: string): string {
  const name = relativePath.split('/').pop()!.toLowerCase();
  if (name.startsWith('readme')) return 'brief';
  if (name.startsWith('mirl') || name.startsWith('todo')) return 'tasks';
  if (name.includes('architecture')) return 'architecture';
  if (name.includes('runbook') || name.includes('deploy')) return 'runbook';
  if (name.startsWith('agents') || name.startsWith('claude')) return 'agent_instructions';
  return 'general';
}

function titleOf(file: FolderFile): string {
  const heading = /^# (.+)$/m.exec(file.markdown);
  if (heading) return heading[1]!.trim();
  return file.relative_path.split('/').pop()!.replace(/\.(md|markdown)$/i, '');
}

function plainText(markdown: string): string {
  return markdown.replace(/^#+ /gm, '').replace(/\s+/g, ' ').trim();
}

/** Up to 12 words around the first match, the matched words in 【】, cut ends marked "…". */
export function snippetAround(text: string, query: string): string {
  const words = text.split(' ').filter(Boolean);
  const needle = query.toLowerCase();
  const at = words.findIndex((w) => w.toLowerCase().includes(needle));
  const first = Math.max(0, at < 0 ? 0 : at - 5);
  const shown = words.slice(first, first + 12).map((w) => (w.toLowerCase().includes(needle) ? `【${w}】` : w));
  return `${first > 0 ? '…' : ''}${shown.join(' ')}${first + 12 < words.length ? '…' : ''}`;
}

export function createRegistryCore(texts: RegistryTexts, folders: RegistryFolders, now: () => number = () => Date.now()) {
  let workspaces: Array<Omit<Workspace, 'projects'> & { projectIds: string[] }> = [];
  const projects = new Map<string, ProjectRecord>();
  let seq = 0;
  let lastTime = 0;

  // Strictly increasing times, so every change is visible even within one millisecond.
  const stamp = () => {
    lastTime = Math.max(now(), lastTime + 1);
    return lastTime;
  };
  const newId = () => `${(++seq).toString(36).padStart(4, '0')}${Math.random().toString(36).slice(2, 10)}`.slice(0, 12);
  const refuse = (name: RegistryErrorName, message: string): never => {
    throw new RegistryRefusal(name, message);
  };
  const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;
  const trimAll = (text: string) => text.replace(/^[\s\u3000]+|[\s\u3000]+$/g, '');

  const record = (projectId: string, area: RegistryErrorName = 'WorkspaceError'): ProjectRecord =>
    projects.get(projectId) ?? refuse(area, texts.unknownProject(projectId));
  const workspace = (id: string) => workspaces.find((w) => w.id === id) ?? refuse('WorkspaceError', texts.unknownWorkspace(id));

  const projectView = (id: string): RegisteredProject => {
    const { project } = projects.get(id)!;
    return {
      ...clone(project),
      path_status: folders.exists(project.root_path) ? 'reachable' : 'missing',
      workspace_ids: workspaces.filter((w) => w.projectIds.includes(id)).map((w) => w.id),
    };
  };
  const workspaceView = (w: (typeof workspaces)[number]): Workspace => ({
    id: w.id,
    name: w.name,
    description: w.description,
    created_at: w.created_at,
    updated_at: w.updated_at,
    // The native listing leaves each member's memberships empty; only single-project answers fill them.
    projects: w.projectIds.map((id) => ({ ...projectView(id), workspace_ids: [] })),
  });
  const documentView = ({ body: _body, html: _html, ...doc }: ProjectRecord['documents'][number]): KnowledgeDocument =>
    clone(doc);
  const orderedDocuments = (r: ProjectRecord) =>
    [...r.documents].sort(
      (a, b) => Number(a.tombstone) - Number(b.tombstone) || (a.relative_path < b.relative_path ? -1 : a.relative_path > b.relative_path ? 1 : 0),
    );
  const activeSession = (r: ProjectRecord) => r.sessions.find((s) => s.status === 'active');
  const newestFirst = (r: ProjectRecord) => [...r.sessions].sort((a, b) => b.started_at - a.started_at);
  const findDocument = (documentId: string) => {
    for (const r of projects.values()) {
      const doc = r.documents.find((d) => d.id === documentId);
      if (doc) return doc;
    }
    return refuse('KnowledgeError', texts.unknownDocument(documentId));
  };

  return {
    listWorkspaces: (): Workspace[] => workspaces.map(workspaceView),

    createWorkspace(name: string, description: string): Workspace {
      const trimmed = trimAll(name);
      if (trimmed === '') refuse('WorkspaceError', texts.emptyWorkspaceName);
      const at = stamp();
      const w = { id: newId(), name: trimmed, description: trimAll(description), created_at: at, updated_at: at, projectIds: [] };
      workspaces.push(w);
      return workspaceView(w);
    },

    renameWorkspace(id: string, name: string): Workspace {
      const trimmed = trimAll(name);
      if (trimmed === '') refuse('WorkspaceError', texts.emptyWorkspaceName);
      const w = workspace(id);
      w.name = trimmed;
      w.updated_at = stamp();
      return workspaceView(w);
    },

    deleteWorkspace(id: string): null {
      workspace(id);
      workspaces = workspaces.filter((w) => w.id !== id);
      return null;
    },

    addProject(workspaceId: string, path: string): AddedProject {
      const w = workspace(workspaceId);
      if (!folders.exists(path)) refuse('WorkspaceError', `${path}: No such file or directory`);
      let created = false;
      let existing = [...projects.values()].find((r) => r.project.root_path === path);
      if (!existing) {
        const at = stamp();
        const id = newId();
        existing = {
          project: { id, root_path: path, name: path.split('/').filter(Boolean).pop() ?? path, created_at: at, updated_at: at, last_opened_at: null },
          profile: emptyProfile(),
          environment: { declared_json: '{}', observed: null, scanned_at: null, confirmed_at: null, status: 'unscanned' },
          documents: [],
          sessions: [],
        };
        projects.set(id, existing);
        created = true;
      }
      if (!w.projectIds.includes(existing.project.id)) w.projectIds.push(existing.project.id);
      return { project: projectView(existing.project.id), created };
    },

    removeProject(workspaceId: string, projectId: string): null {
      const w = workspace(workspaceId);
      record(projectId);
      w.projectIds = w.projectIds.filter((id) => id !== projectId);
      return null;
    },

    relinkProject(projectId: string, path: string): RegisteredProject {
      const r = record(projectId);
      if (!folders.exists(path)) refuse('WorkspaceError', `${path}: No such file or directory`);
      if ([...projects.values()].some((o) => o !== r && o.project.root_path === path)) refuse('WorkspaceError', texts.pathTaken(path));
      r.project.root_path = path;
      r.project.updated_at = stamp();
      return projectView(projectId);
    },

    deleteProject(projectId: string): null {
      record(projectId);
      projects.delete(projectId);
      for (const w of workspaces) w.projectIds = w.projectIds.filter((id) => id !== projectId);
      return null;
    },

    /** Records an opening; the root path to open. */
    openProject(projectId: string): string {
      const r = record(projectId);
      if (!folders.exists(r.project.root_path)) refuse('WorkspaceError', texts.unreachable(r.project.root_path));
      r.project.last_opened_at = stamp();
      return r.project.root_path;
    },

    getProfile: (projectId: string): ProjectProfile => clone(record(projectId).profile),

    setProfile(projectId: string, profile: ProjectProfile): ProjectProfile {
      const r = record(projectId);
      r.profile = { ...clone(profile), tech_stack: [...(profile.tech_stack ?? [])], updated_at: stamp() };
      return clone(r.profile);
    },

    getEnvironment: (projectId: string): EnvironmentProfile => clone(record(projectId).environment),

    scanEnvironment(projectId: string): EnvironmentProfile {
      const r = record(projectId);
      r.environment = { ...r.environment, observed: folders.observe(r.project.root_path), scanned_at: stamp(), status: 'scanned' };
      return clone(r.environment);
    },

    setDeclaredEnvironment(projectId: string, declaredJson: string): EnvironmentProfile {
      const r = record(projectId);
      try {
        JSON.parse(declaredJson);
      } catch {
        refuse('WorkspaceError', texts.invalidDeclaration);
      }
      r.environment = { ...r.environment, declared_json: declaredJson, confirmed_at: stamp(), status: 'confirmed' };
      return clone(r.environment);
    },

    scanKnowledge(projectId: string): KnowledgeScanReport {
      const r = record(projectId, 'KnowledgeError');
      const files = folders.files(r.project.root_path).filter((f) => /\.(md|markdown)$/i.test(f.relative_path));
      let indexed = 0;
      let unchanged = 0;
      let tombstoned = 0;
      for (const file of files) {
        const modified = file.modified_at ?? 0;
        const doc = r.documents.find((d) => d.relative_path === file.relative_path);
        const body = plainText(file.markdown);
        const html = file.html ?? renderMarkdown(file.markdown);
        if (doc && !doc.tombstone && doc.modified_at === modified && doc.body === body) {
          unchanged += 1;
          continue;
        }
        indexed += 1;
        const at = stamp();
        if (doc) {
          Object.assign(doc, { title: titleOf(file), modified_at: modified, indexed_at: at, tombstone: false, body, html });
          if (doc.classification_source !== 'confirmed') doc.logical_type = suggestType(file.relative_path);
        } else {
          r.documents.push({
            id: newId(),
            project_id: projectId,
            relative_path: file.relative_path,
            logical_type: suggestType(file.relative_path),
            title: titleOf(file),
            classification_source: 'suggested',
            modified_at: modified,
            indexed_at: at,
            tombstone: false,
            body,
            html,
          });
        }
      }
      for (const doc of r.documents) {
        if (!doc.tombstone && !files.some((f) => f.relative_path === doc.relative_path)) {
          doc.tombstone = true;
          tombstoned += 1;
        }
      }
      return { scanned: files.length, indexed, unchanged, tombstoned, documents: orderedDocuments(r).map(documentView) };
    },

    listKnowledge: (projectId: string): KnowledgeDocument[] => orderedDocuments(record(projectId, 'KnowledgeError')).map(documentView),

    searchKnowledge(projectId: string, query: string): KnowledgeHit[] {
      const r = record(projectId, 'KnowledgeError');
      const needle = query.trim().toLowerCase();
      if (needle === '') return [];
      return orderedDocuments(r)
        .filter((d) => !d.tombstone && (d.title.toLowerCase().includes(needle) || d.body.toLowerCase().includes(needle)))
        .slice(0, 20)
        .map((d) => ({ document: documentView(d), snippet: snippetAround(d.body, needle) }));
    },

    confirmKnowledge(documentId: string, logicalType: string): KnowledgeDocument {
      const doc = findDocument(documentId);
      if (!isDocumentType(logicalType)) refuse('KnowledgeError', texts.unknownDocumentType(logicalType));
      Object.assign(doc, { logical_type: logicalType, classification_source: 'confirmed', indexed_at: stamp() });
      return documentView(doc);
    },

    readKnowledge(documentId: string): KnowledgeDocument {
      const doc = findDocument(documentId);
      return { ...documentView(doc), content_html: doc.html };
    },

    beginSession(projectId: string, goal: string): WorkSession {
      const r = record(projectId, 'SessionError');
      const trimmed = trimAll(goal);
      if (trimmed === '') refuse('SessionError', texts.emptyGoal);
      if (activeSession(r)) refuse('SessionError', texts.sessionActive);
      const at = stamp();
      const session: WorkSession = {
        id: `s-${at}`,
        goal: trimmed,
        status: 'active',
        started_at: at,
        finished_at: null,
        next_actions: [],
        task_ids: [],
        file_name: `s-${at}.md`,
      };
      r.sessions.push(session);
      return clone(session);
    },

    finishSession(projectId: string, input: SessionFinishInput): WorkSession {
      const r = record(projectId, 'SessionError');
      const session = activeSession(r) ?? refuse('SessionError', texts.noActiveSession);
      Object.assign(session, {
        status: 'completed',
        finished_at: stamp(),
        next_actions: [...input.next_actions],
        task_ids: [...input.task_ids],
      });
      return clone(session);
    },

    interruptSession(projectId: string): WorkSession {
      const r = record(projectId, 'SessionError');
      const session = activeSession(r) ?? refuse('SessionError', texts.noActiveSession);
      Object.assign(session, { status: 'interrupted', finished_at: stamp() });
      return clone(session);
    },

    listSessions: (projectId: string): WorkSession[] => clone(newestFirst(record(projectId, 'SessionError'))),

    resumeSession(projectId: string): SessionResume {
      const r = record(projectId, 'SessionError');
      const latest = newestFirst(r)[0] ?? null;
      if (!latest) return { latest: null, summary_markdown: '（项目还没有会话记录）', changed_files: [], outstanding: [], linked_tasks: [] };
      const linked_tasks = latest.task_ids.map((id): LinkedTask => {
        const task = folders.task(r.project.root_path, id);
        return task ? { id, found: true, ...task } : { id, found: false, completed: false, column: null, body: '' };
      });
      return {
        latest: clone(latest),
        summary_markdown: `# ${latest.goal}\n`,
        changed_files: [],
        outstanding: latest.status === 'active' ? [latest.goal] : [...latest.next_actions],
        linked_tasks,
      };
    },
  };
}

export type RegistryCore = ReturnType<typeof createRegistryCore>;

/** Tasks of a MIRL.md text by id: checkbox lines carrying "<!--t:id-->", under their "## " column headings. */
export function taskOfMirlText(text: string, id: string): Omit<LinkedTask, 'id' | 'found'> | null {
  let column: string | null = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('## ')) {
      column = line.slice(3).trim();
      continue;
    }
    const m = /^\s*- \[([ xX])\] (.*?) <!--t:([0-9a-z]+)-->/.exec(line);
    if (m && m[3] === id) return { completed: m[1] !== ' ', column, body: m[2]! };
  }
  return null;
}
