/** Records exchanged with the native side and the project server, and their normalised forms. */

export type EvidenceAvailability =
  | { status: 'available'; from: string; to: string }
  | { status: 'unavailable'; reason: string };

/** A task as the interface holds it. */
export interface BoardTask {
  id: string | null;
  body: string;
  completed: boolean;
  column: string | null;
  indent_level: number;
  parent_id: string | null;
  due: string | null;
  priority: 1 | 2 | 3 | 4 | null;
  tags: string[];
  progress: number | null;
  failed_on: string | null;
  note: string | null;
  evidence: string | null;
  evidence_availability: EvidenceAvailability;
  /** Present in a snapshot whose tasks name their file. */
  source_path?: string;
  /** The id inside the task's own file; present with source_path. */
  local_id?: string | null;
  /** Present when the snapshot lists sources. */
  source_writable?: boolean;
}

export interface BoardColumn {
  id: string;
  source_path?: string;
  local_id?: string;
  name: string;
  done: boolean;
}

export type SourceStatus = 'managed' | 'unmanaged' | 'error';

/** A task source as sent; not normalised. */
export interface TaskSource {
  path: string;
  status: SourceStatus;
  writable: boolean;
  preview: string;
  preview_truncated: boolean;
  loose_candidates: number;
  loose: boolean;
  error: string | null;
  revision: string;
  task_count: number;
  completion_policy: 'normal' | 'strict';
  [key: string]: unknown;
}

export interface TodayLists {
  overdue: BoardTask[];
  today: BoardTask[];
  upcoming: BoardTask[];
  next: BoardTask[];
}

export interface Snapshot {
  project_path: string;
  revision: string;
  completion_policy: 'normal' | 'strict';
  columns: BoardColumn[];
  tasks: BoardTask[];
  today: TodayLists;
  /** Present only for a project with several task sources. */
  sources?: TaskSource[];
  selected_source?: string | null;
  warnings?: string[];
}

export interface Capture {
  id: string;
  created_at: string;
  text: string;
}

export type AiState = 'running' | 'waiting' | 'unread' | 'seen' | 'failed' | 'handled';
export type AiOutcome = 'completed' | 'error' | 'aborted' | 'blocked' | 'max-tokens' | 'interrupted';

export interface AiRecord {
  ai_feed_source_revision?: string;
  source: string;
  session_id: string;
  workspace: string;
  state: AiState;
  outcome: AiOutcome | null;
  title: string | null;
  question: string | null;
  reply: string | null;
  reply_truncated: boolean;
  changed_files: string[];
  changed_file_count: number;
  open_url: string | null;
  event_at: number;
  received_at: number;
  acked_at: number | null;
  hidden: boolean;
  task_id: string | null;
  action: string | null;
  params: string | null;
  params_digest: string | null;
}

export interface AiFeedList {
  records: AiRecord[];
  connected: boolean;
}

export type ShortcutStatus = { status: 'registered' } | { status: 'pending' } | { status: 'error'; message: string };

export interface DesktopStatus {
  startup_ms: number | null;
  shortcut_status: ShortcutStatus;
}

export type CommandValueRead<T> = { value: T } | { error: string };

export interface TextDiffHunk {
  kind: 'context' | 'added' | 'removed';
  text: string;
  left_line: number | null;
  right_line: number | null;
}

export interface TextDiff {
  hunks: TextDiffHunk[];
  added: number;
  removed: number;
}

export interface RewriteProposal {
  proposed: string;
  base_hash: string;
  diff: TextDiff;
  [key: string]: unknown;
}

export interface ScanReport {
  loose_checkboxes: Array<{ path: string; line: number; text: string; completed: boolean }>;
  code_comments: Array<{ path: string; line: number; marker: string; text: string }>;
  stats: { files_scanned: number; files_skipped: number; duplicates_filtered: number };
}

export interface ScanOutcome {
  report: ScanReport;
  rewrite: RewriteProposal | null;
}

export interface HistoryEntry {
  version: number;
  at: string;
  file: string;
  op: string;
  bytes: number;
  blob: string;
  [key: string]: unknown;
}

export interface ContractReport {
  contract_path: string | null;
  enforcement: 'observe' | 'guided' | 'enforced';
  findings: Array<{ rule: string; severity: 'error' | 'warning' | 'info'; message: string; path: string | null }>;
}

export type MoveTarget =
  | { type: 'column_start' }
  | { type: 'column_end' }
  | { type: 'before'; task_id: string }
  | { type: 'after'; task_id: string };

export interface EvidenceRange {
  from: string;
  to: string;
}

export type DesktopIntent =
  | { type: 'add_task'; body: string; column?: string | null }
  | { type: 'set_completed'; id: string; completed: boolean; note?: string | null; evidence?: EvidenceRange | null }
  | { type: 'set_partial'; id: string; percent: number; note: string }
  | { type: 'set_failed'; id: string; note: string }
  | { type: 'set_body'; id: string; body: string }
  | { type: 'set_priority'; id: string; priority?: number | null; scope?: 'task' | 'subtree' }
  | {
      type: 'move_task';
      id: string;
      column: string;
      target: MoveTarget;
      note?: string | null;
      evidence?: EvidenceRange | null;
    };

export interface ColumnHeadingSelection {
  name: string;
  done: boolean;
}

export type ColumnSetupSelection =
  | { mode: 'defaults' }
  | { mode: 'defaults_and_start'; task_id: string }
  | { mode: 'existing'; headings: ColumnHeadingSelection[] };

export interface ColumnSetupOptions {
  source_path: string;
  base_hash: string;
  configured: boolean;
  headings: Array<{ name: string; line: number; selectable: boolean; reason: string | null }>;
  [key: string]: unknown;
}

export interface ColumnPreview {
  source_path: string;
  base_hash: string;
  selection: ColumnSetupSelection;
  columns: Array<{ id: string; name: string; done: boolean; created: boolean }>;
  proposed: string;
  diff: TextDiff;
  [key: string]: unknown;
}

export interface CaptureAppendResult {
  capture: Capture;
  captures: Capture[];
}

export interface CaptureTriageOutcome {
  status: 'completed' | 'task_created_capture_retained';
  task_id: string;
  message?: string;
  snapshot?: Snapshot;
  captures?: Capture[];
  snapshot_error?: string;
  captures_error?: string;
}

export interface AiToTaskOutcome {
  task_id: string;
  record: AiRecord;
  snapshot?: Snapshot;
  snapshot_error?: string;
}

export interface AuthStatus {
  signed_in: boolean;
  sub: string | null;
  device_name: string | null;
  token_expires_at: number | null;
  pending: boolean;
  proxy_base: string;
  proxy_enabled: boolean;
  error?: string | null;
}

export type SessionLinkMode = 'reuse' | 'new-tab' | 'reuse-existing';
