// Records of the per-user registry, as the native commands give them.

export type PathStatus = 'reachable' | 'missing';

export interface RegisteredProject {
  id: string;
  root_path: string;
  name: string;
  path_status: PathStatus | string;
  created_at: number;
  updated_at: number;
  last_opened_at: number | null;
  workspace_ids: string[];
}

export interface Workspace {
  id: string;
  name: string;
  description: string;
  created_at: number;
  updated_at: number;
  projects: RegisteredProject[];
}

export interface AddedProject {
  project: RegisteredProject;
  created: boolean;
}

export interface ProjectProfile {
  description: string;
  project_type: string;
  lifecycle_status: string;
  tech_stack: string[];
  current_milestone: string;
  progress_summary: string;
  blockers: string;
  next_action: string;
  updated_at: number;
}

export interface ObservedEnvironment {
  package_manager: string | null;
  runtimes: string[];
  commands: Array<{ name: string; source: string }>;
  services: string[];
  ports: string[];
  env_var_names: string[];
  source_files: string[];
}

export interface EnvironmentProfile {
  declared_json: string;
  observed: ObservedEnvironment | null;
  scanned_at: number | null;
  confirmed_at: number | null;
  status: 'unscanned' | 'scanned' | 'confirmed' | string;
}

export interface KnowledgeDocument {
  id: string;
  project_id: string;
  relative_path: string;
  logical_type: string;
  title: string;
  classification_source: 'suggested' | 'confirmed' | string;
  modified_at: number;
  indexed_at: number;
  tombstone: boolean;
  content_html?: string;
}

export interface KnowledgeScanReport {
  scanned: number;
  indexed: number;
  unchanged: number;
  tombstoned: number;
  documents: KnowledgeDocument[];
}

export interface KnowledgeHit {
  document: KnowledgeDocument;
  snippet: string;
}

export interface WorkSession {
  id: string;
  goal: string;
  status: 'active' | 'completed' | 'interrupted' | string;
  started_at: number;
  finished_at: number | null;
  next_actions: string[];
  task_ids: string[];
  file_name: string;
}

export interface ValidationEntry {
  command: string;
  result: string;
  evidence: string;
}

export interface SessionFinishInput {
  completed: string[];
  decisions: string[];
  validation: ValidationEntry[];
  unresolved: string[];
  next_actions: string[];
  context_for_next: string;
  task_ids: string[];
}

export interface LinkedTask {
  id: string;
  found: boolean;
  completed: boolean;
  column: string | null;
  body: string;
}

export interface SessionResume {
  latest: WorkSession | null;
  summary_markdown: string;
  changed_files: string[];
  outstanding: string[];
  linked_tasks: LinkedTask[];
}

export interface ProjectOverview {
  id: string;
  name: string;
  root_path: string;
  path_status: string;
  lifecycle_status: string;
  current_milestone: string;
  next_action: string;
  blockers: string;
  session_status: string | null;
  session_goal: string | null;
  outstanding: string[];
  knowledge_documents: number;
  unclassified_documents: number;
}

export interface OverviewSummary {
  projects: ProjectOverview[];
  total_projects: number;
  missing_projects: number;
  active_sessions: number;
  unclassified_documents: number;
}

export type RegistryErrorName = 'WorkspaceError' | 'KnowledgeError' | 'SessionError';

/** A refusal of the demonstration registry; on the desktop host failures are the native text itself. */
export interface RegistryError {
  name: RegistryErrorName;
  message: string;
}

/** The text a screen shows for a failure of either kind. */
export function registryErrorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
