import { desktopHost, type Unlisten } from './hostContract';
import { DesktopBridgeError, toBridgeError } from './errors';
import { invokeCommand } from './invoke';
import {
  normalizeAiList,
  normalizeAiRecord,
  normalizeDesktopStatus,
  normalizeSnapshot,
  readAiToTaskResult,
  readCaptureAppendResult,
  readCaptureDeleteResult,
  readCaptureListResult,
  readCaptureTriageResult,
} from './normalize';
import { validateColumnPreview, validateColumnSetupOptions, withSourceQuery } from './routing';
import {
  apiBase,
  currentServerCapabilities,
  currentWindowLabel as windowLabel,
  hasDesktopHost,
  serverRequest,
  usingProjectServer,
} from './transport';
import type {
  AiFeedList,
  AiRecord,
  AiToTaskOutcome,
  Capture,
  CaptureAppendResult,
  CaptureTriageOutcome,
  ColumnPreview,
  ColumnSetupOptions,
  ColumnSetupSelection,
  ContractReport,
  DesktopIntent,
  DesktopStatus,
  HistoryEntry,
  RewriteProposal,
  ScanOutcome,
  ScanReport,
  SessionLinkMode,
  Snapshot,
} from './types';
import { announceDemoWrite, demoModel, onDemoAiChange, onDemoSnapshotChange } from '../demo/demoBackend';
import { noteFirstStatus } from './startupGate';

export type SnapshotEvent = { type: 'snapshot'; snapshot: Snapshot } | { type: 'error'; error: DesktopBridgeError };

/** Whether the page started inside the desktop program. Operations still decide per call. */
export const isDesktop = hasDesktopHost();

export const SESSION_TAB_NAME = 'mirl-nuvra';
export const SESSION_CHANNEL = 'mirl-nuvra-firefox-v1';
const SESSION_REPLY_TIMEOUT_MS = 2000;

const TEXT = {
  browserCannotOpen: '浏览器不能打开本机目录，请使用桌面端或连接目标仓库的 mirl serve 项目服务。',
  browserCannotCreate: '浏览器不能创建本机文件，请使用桌面端或在仓库里运行 mirl init。',
  serverNoCaptures: 'HTTP 项目服务不开放个人随记，请使用桌面版。',
  serverNoShortcut: '浏览器不提供全局快捷键，请使用桌面版。',
  readOnlyMutate: '服务端处于只读模式，无法修改任务',
  readOnlyAck: '服务端处于只读模式，无法标记会话',
  readOnlyRemove: '服务端处于只读模式，无法移除会话',
  readOnlyLink: '服务端处于只读模式，无法关联任务',
  readOnlyToTask: '服务端处于只读模式，无法创建任务',
  readOnlyAdopt: '服务端只读，不能接管文件',
  readOnlyColumns: '服务端只读，不能配置任务列。',
  demoNoAdopt: '演示数据不支持接管文件，请使用桌面端。',
  demoNoColumns: '演示数据不支持配置任务列，请使用桌面端。',
  restoreNeedsVersion: '请从历史列表发起恢复',
  alignmentFailed: '读取对齐提示词失败',
  onlyHttpLinks: '只能打开 http/https 链接',
  openTitle: '选择项目根目录',
  createTitle: '选择要创建 MIRL.md 的目录（将写入 MIRL.md）',
} as const;

type Route = 'desktop' | 'http' | 'mock';

function route(): Route {
  if (hasDesktopHost()) return 'desktop';
  return usingProjectServer() ? 'http' : 'mock';
}

function serverReadOnly(): boolean {
  return usingProjectServer() && currentServerCapabilities()?.writable === false;
}

/** Runs a step of the demonstration model; its native texts become classified errors. */
function demo<T>(step: () => T): T {
  try {
    return step();
  } catch (error) {
    throw toBridgeError(error);
  }
}

function demoWrite<T>(step: () => T, kind: 'snapshot' | 'ai' = 'snapshot'): T {
  const result = demo(step);
  announceDemoWrite(kind);
  return result;
}

function fail(message: string): never {
  throw new DesktopBridgeError(message);
}

const enc = encodeURIComponent;

// ---- window and status ----

export function currentWindowLabel(): string {
  return windowLabel();
}

export async function hideCurrentWindow(): Promise<void> {
  const host = desktopHost();
  if (!host) return;
  try {
    await host.hideWindow();
  } catch (error) {
    throw toBridgeError(error);
  }
}

export async function status(): Promise<DesktopStatus> {
  switch (route()) {
    case 'desktop': {
      const answer = invokeCommand('desktop_status');
      noteFirstStatus(answer);
      return normalizeDesktopStatus(await answer);
    }
    case 'http':
      return { startup_ms: null, shortcut_status: { status: 'error', message: TEXT.serverNoShortcut } };
    default:
      return normalizeDesktopStatus(demo(() => demoModel().desktopStatus()));
  }
}

// ---- snapshot and projects ----

function snapshotPath(sourcePath: string | null, loose: string[]): string {
  let path = withSourceQuery('/snapshot', sourcePath);
  if (loose.length > 0) path += `${path.includes('?') ? '&' : '?'}loose=${enc(loose.join('\n'))}`;
  return path;
}

/** `like`: the board on screen, whose unchanged tasks the answer keeps as they are. */
export async function snapshot(
  sourcePath: string | null = null,
  looseSources: string[] = [],
  like: Snapshot | null = null,
): Promise<Snapshot> {
  switch (route()) {
    case 'desktop': {
      const raw =
        sourcePath === null && looseSources.length === 0
          ? await invokeCommand('snapshot')
          : await invokeCommand('project_snapshot', { sourcePath, looseSources });
      return normalizeSnapshot(raw, like);
    }
    case 'http':
      return normalizeSnapshot(await serverRequest(snapshotPath(sourcePath, looseSources)), like);
    default:
      return normalizeSnapshot(demo(() => demoModel().snapshot(sourcePath, looseSources)));
  }
}

export async function openProject(path: string): Promise<Snapshot> {
  if (!hasDesktopHost()) fail(TEXT.browserCannotOpen);
  return normalizeSnapshot(await invokeCommand('open_project', { path }));
}

export async function openRegisteredProject(projectId: string): Promise<Snapshot> {
  if (!hasDesktopHost()) fail(TEXT.browserCannotOpen);
  return normalizeSnapshot(await invokeCommand('workspace_open_project', { projectId }));
}

async function chooseFolder(title: string): Promise<string | null> {
  const host = desktopHost()!;
  let chosen: string | string[] | null;
  try {
    chosen = await host.openDialog({ directory: true, multiple: false, title });
  } catch (error) {
    throw toBridgeError(error);
  }
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return typeof chosen === 'string' ? chosen : null;
}

export async function chooseAndOpenProject(): Promise<Snapshot | null> {
  if (!hasDesktopHost()) fail(TEXT.browserCannotOpen);
  const path = await chooseFolder(TEXT.openTitle);
  return path === null ? null : openProject(path);
}

export async function chooseAndCreateProject(): Promise<Snapshot | null> {
  if (!hasDesktopHost()) fail(TEXT.browserCannotCreate);
  const dir = await chooseFolder(TEXT.createTitle);
  return dir === null ? null : normalizeSnapshot(await invokeCommand('create_mirl_md', { dir }));
}

/** Writes the task file into a folder already chosen (the open project's own). */
export async function createTaskFileIn(dir: string): Promise<Snapshot> {
  if (!hasDesktopHost()) fail(TEXT.browserCannotCreate);
  return normalizeSnapshot(await invokeCommand('create_mirl_md', { dir }));
}

// ---- writes ----

function intentRequest(intent: DesktopIntent): { path: string; body: Record<string, unknown> } {
  const withOptional = (body: Record<string, unknown>, i: { note?: unknown; evidence?: unknown }) => {
    if (i.note !== undefined && i.note !== null) body.note = i.note;
    if (i.evidence !== undefined && i.evidence !== null) body.evidence = i.evidence;
    return body;
  };
  switch (intent.type) {
    case 'add_task':
      return { path: '/tasks', body: { body: intent.body, column: intent.column ?? null } };
    case 'set_completed':
      return { path: `/tasks/${intent.id}/completed`, body: withOptional({ completed: intent.completed }, intent) };
    case 'set_partial':
      return { path: `/tasks/${intent.id}/progress`, body: { percent: intent.percent, note: intent.note } };
    case 'set_failed':
      return { path: `/tasks/${intent.id}/fail`, body: { note: intent.note } };
    case 'set_body':
      return { path: `/tasks/${intent.id}/body`, body: { body: intent.body } };
    case 'set_priority':
      return { path: `/tasks/${intent.id}/priority`, body: { priority: intent.priority ?? null, scope: intent.scope ?? 'task' } };
    default: {
      // A move, and any type the server has no endpoint for, goes as a move.
      const move = intent as Extract<DesktopIntent, { type: 'move_task' }>;
      return { path: `/tasks/${move.id}/move`, body: withOptional({ column: move.column }, move) };
    }
  }
}

/** The board a write's answer should be: the requested source and the loosely read ones. */
export interface WriteView {
  source: string | null;
  loose: string[];
}

/**
 * On the desktop a multi-source write given `view` answers that view's board,
 * the one a `snapshot(view.source, view.loose)` right after it would give.
 */
export async function mutate(
  intent: DesktopIntent,
  sourcePath: string | null,
  severalSources: boolean,
  projectPath: string | null = null,
  view: WriteView | null = null,
  like: Snapshot | null = null,
): Promise<Snapshot> {
  switch (route()) {
    case 'desktop': {
      const viewArgs = view ? { viewSource: view.source, looseSources: view.loose } : {};
      const raw =
        severalSources || sourcePath !== null
          ? await invokeCommand('project_mutate', { sourcePath, intent, projectPath, ...viewArgs })
          : await invokeCommand('mutate', { intent });
      return normalizeSnapshot(raw, like);
    }
    case 'http': {
      if (serverReadOnly()) fail(TEXT.readOnlyMutate);
      if (severalSources) {
        return normalizeSnapshot(
          await serverRequest('/mutate', { method: 'POST', body: { source_path: sourcePath, intent } }),
          like,
        );
      }
      const request = intentRequest(intent);
      return normalizeSnapshot(await serverRequest(request.path, { method: 'POST', body: request.body }), like);
    }
    default:
      return normalizeSnapshot(
        demoWrite(() => demoModel().mutate(intent as unknown as Record<string, unknown>, sourcePath, projectPath)),
      );
  }
}

export async function scanRepository(
  markdown: boolean,
  comments: boolean,
  importInto: string | null,
  sourcePath: string | null,
): Promise<ScanOutcome> {
  switch (route()) {
    case 'desktop':
      return (await invokeCommand('scan_repository', { markdown, comments, importInto, sourcePath })) as ScanOutcome;
    case 'http': {
      const report = (await serverRequest<ScanReport>(
        withSourceQuery(`/scan?markdown=${markdown}&comments=${comments}`, sourcePath),
      )) as ScanReport;
      const found = (report?.loose_checkboxes?.length ?? 0) + (report?.code_comments?.length ?? 0);
      let rewrite: RewriteProposal | null = null;
      if (importInto && found > 0) {
        rewrite = (await serverRequest<RewriteProposal>(withSourceQuery('/scan/import', sourcePath), {
          method: 'POST',
          body: { column: importInto, markdown, comments, source_path: sourcePath },
        })) as RewriteProposal;
      }
      return { report, rewrite };
    }
    default:
      return demo(() => demoModel().scan(markdown, comments, importInto, sourcePath)) as unknown as ScanOutcome;
  }
}

export async function contractCheck(): Promise<ContractReport> {
  switch (route()) {
    case 'desktop':
      return (await invokeCommand('contract_check', {})) as ContractReport;
    case 'http':
      return (await serverRequest('/contract-check')) as ContractReport;
    default:
      return demo(() => demoModel().contractCheck()) as unknown as ContractReport;
  }
}

export async function applyRewrite(
  proposal: RewriteProposal,
  op: string,
  sourcePath: string | null,
  column: string | null = null,
  version: number | null = null,
  projectPath: string | null = null,
): Promise<Snapshot> {
  switch (route()) {
    case 'desktop':
      return normalizeSnapshot(
        await invokeCommand('apply_rewrite', {
          proposed: proposal.proposed,
          baseHash: proposal.base_hash,
          op,
          sourcePath,
          projectPath,
        }),
      );
    case 'http': {
      const body = { column: column ?? 'todo', source_path: sourcePath, confirm_base_hash: proposal.base_hash };
      if (op === 'restore') {
        if (version === null || version === undefined) fail(TEXT.restoreNeedsVersion);
        return normalizeSnapshot(
          await serverRequest(withSourceQuery(`/history/${version}/restore`, sourcePath), { method: 'POST', body }),
        );
      }
      return normalizeSnapshot(await serverRequest(withSourceQuery('/scan/import', sourcePath), { method: 'POST', body }));
    }
    default:
      return normalizeSnapshot(
        demoWrite(() => demoModel().applyRewrite(proposal.proposed, proposal.base_hash, op, sourcePath, projectPath)),
      );
  }
}

export async function historyList(sourcePath: string | null): Promise<HistoryEntry[]> {
  switch (route()) {
    case 'desktop':
      return (await invokeCommand('history_list', { sourcePath })) as HistoryEntry[];
    case 'http':
      return (await serverRequest(withSourceQuery('/history', sourcePath))) as HistoryEntry[];
    default:
      return demo(() => demoModel().historyList(sourcePath)) as unknown as HistoryEntry[];
  }
}

export async function historyPreview(version: number, sourcePath: string | null): Promise<RewriteProposal> {
  switch (route()) {
    case 'desktop':
      return (await invokeCommand('history_preview', { version, sourcePath })) as RewriteProposal;
    case 'http':
      return (await serverRequest(withSourceQuery(`/history/${version}/diff`, sourcePath))) as RewriteProposal;
    default:
      return demo(() => demoModel().historyPreview(version, sourcePath)) as unknown as RewriteProposal;
  }
}

export async function alignmentPrompt(sourcePath: string | null): Promise<string> {
  switch (route()) {
    case 'desktop':
      return String(await invokeCommand('alignment_prompt', { sourcePath }));
    case 'http': {
      const response = await fetch(`${apiBase()}${withSourceQuery('/align/prompt', sourcePath)}`);
      if (!response.ok) fail(TEXT.alignmentFailed);
      return response.text();
    }
    default:
      return demo(() => demoModel().alignmentPrompt());
  }
}

// ---- adoption and column set-up ----

export async function previewAdopt(sourcePath: string, loose = false): Promise<RewriteProposal> {
  if (serverReadOnly()) fail(TEXT.readOnlyAdopt);
  switch (route()) {
    case 'desktop':
      return (await invokeCommand('preview_adopt', { sourcePath, loose })) as RewriteProposal;
    case 'http':
      return (await serverRequest('/sources/adopt/preview', {
        method: 'POST',
        body: { source_path: sourcePath, loose },
      })) as RewriteProposal;
    default:
      return fail(TEXT.demoNoAdopt);
  }
}

export async function applyAdopt(
  sourcePath: string,
  baseHash: string,
  projectPath: string | null,
  loose = false,
): Promise<Snapshot> {
  if (serverReadOnly()) fail(TEXT.readOnlyAdopt);
  switch (route()) {
    case 'desktop':
      return normalizeSnapshot(await invokeCommand('apply_adopt', { sourcePath, baseHash, projectPath, loose }));
    case 'http':
      return normalizeSnapshot(
        await serverRequest('/sources/adopt', { method: 'POST', body: { source_path: sourcePath, base_hash: baseHash, loose } }),
      );
    default:
      return fail(TEXT.demoNoAdopt);
  }
}

/** Column set-up turns every failure, its own refusals too, into a classified error. */
async function columnStep<T>(step: () => Promise<T>): Promise<T> {
  try {
    return await step();
  } catch (error) {
    throw toBridgeError(error);
  }
}

export function columnSetupOptions(sourcePath: string, expectedProjectPath: string): Promise<ColumnSetupOptions> {
  return columnStep(async () => {
    let raw: unknown;
    switch (route()) {
      case 'desktop':
        raw = await invokeCommand('column_setup_options', { sourcePath, expectedProjectPath });
        break;
      case 'http':
        raw = await serverRequest(
          `${withSourceQuery('/sources/columns', sourcePath)}&expected_project_path=${enc(expectedProjectPath)}`,
        );
        break;
      default:
        return fail(TEXT.demoNoColumns);
    }
    return validateColumnSetupOptions(raw, sourcePath);
  });
}

export function previewColumns(
  sourcePath: string,
  selection: ColumnSetupSelection,
  expectedProjectPath: string,
): Promise<ColumnPreview> {
  return columnStep(async () => {
    if (serverReadOnly()) fail(TEXT.readOnlyColumns);
    let raw: unknown;
    switch (route()) {
      case 'desktop':
        raw = await invokeCommand('preview_columns', { sourcePath, selection, expectedProjectPath });
        break;
      case 'http':
        raw = await serverRequest('/sources/columns/preview', {
          method: 'POST',
          body: { source_path: sourcePath, selection, expected_project_path: expectedProjectPath },
        });
        break;
      default:
        return fail(TEXT.demoNoColumns);
    }
    return validateColumnPreview(raw, sourcePath, selection);
  });
}

export function applyColumns(preview: ColumnPreview, expectedProjectPath: string): Promise<Snapshot> {
  return columnStep(async () => {
    if (serverReadOnly()) fail(TEXT.readOnlyColumns);
    switch (route()) {
      case 'desktop':
        return normalizeSnapshot(
          await invokeCommand('apply_columns', {
            sourcePath: preview.source_path,
            baseHash: preview.base_hash,
            selection: preview.selection,
            expectedProjectPath,
          }),
        );
      case 'http':
        return normalizeSnapshot(
          await serverRequest('/sources/columns', {
            method: 'POST',
            body: {
              source_path: preview.source_path,
              base_hash: preview.base_hash,
              selection: preview.selection,
              expected_project_path: expectedProjectPath,
            },
          }),
        );
      default:
        return fail(TEXT.demoNoColumns);
    }
  });
}

// ---- quick captures ----

export async function captureList(): Promise<Capture[]> {
  switch (route()) {
    case 'desktop':
      return readCaptureListResult(await invokeCommand('capture_list'));
    case 'http':
      return [];
    default:
      return readCaptureListResult(demo(() => demoModel().captureList()));
  }
}

export async function captureAppend(text: string): Promise<CaptureAppendResult> {
  switch (route()) {
    case 'desktop':
      return readCaptureAppendResult(await invokeCommand('capture_append', { text }));
    case 'http':
      return fail(TEXT.serverNoCaptures);
    default:
      return readCaptureAppendResult(demo(() => demoModel().captureAppend(text)));
  }
}

export async function captureDelete(id: string): Promise<Capture[]> {
  switch (route()) {
    case 'desktop':
      return readCaptureDeleteResult(await invokeCommand('capture_delete', { id }));
    case 'http':
      return fail(TEXT.serverNoCaptures);
    default:
      return readCaptureDeleteResult(demo(() => demoModel().captureDelete(id)));
  }
}

export async function captureTriage(
  id: string,
  column: string | null,
  sourcePath: string | null,
  projectPath: string | null,
): Promise<CaptureTriageOutcome> {
  switch (route()) {
    case 'desktop':
      return readCaptureTriageResult(await invokeCommand('capture_triage', { id, column, sourcePath, projectPath }));
    case 'http':
      return fail(TEXT.serverNoCaptures);
    default:
      return readCaptureTriageResult(demoWrite(() => demoModel().captureTriage(id, column, sourcePath, projectPath)));
  }
}

// ---- agent feed ----

const sessionPath = (source: string, session: string, action: string) =>
  `/ai/sessions/${enc(source)}/${enc(session)}/${action}`;

export async function aiList(workspace: string | null = null): Promise<AiFeedList> {
  switch (route()) {
    case 'desktop':
      return normalizeAiList(await invokeCommand('ai_list', { workspace }));
    case 'http':
      return normalizeAiList(await serverRequest(`/ai/sessions?all=1${workspace ? `&workspace=${enc(workspace)}` : ''}`));
    default:
      return normalizeAiList(demo(() => demoModel().aiList(workspace)));
  }
}

export async function aiAck(source: string, session: string, confirmDigest?: string | null): Promise<AiRecord> {
  const digest = confirmDigest ?? null;
  switch (route()) {
    case 'desktop':
      return normalizeAiRecord(await invokeCommand('ai_ack', { source, session, confirmDigest: digest }));
    case 'http':
      if (serverReadOnly()) fail(TEXT.readOnlyAck);
      return normalizeAiRecord(
        await serverRequest(sessionPath(source, session, 'ack'), {
          method: 'POST',
          body: digest === null ? {} : { confirm_digest: digest },
        }),
      );
    default:
      return normalizeAiRecord(demoWrite(() => demoModel().aiAck(source, session, digest), 'ai'));
  }
}

export async function aiRemove(source: string, session: string): Promise<AiRecord> {
  switch (route()) {
    case 'desktop':
      return normalizeAiRecord(await invokeCommand('ai_remove', { source, session }));
    case 'http':
      if (serverReadOnly()) fail(TEXT.readOnlyRemove);
      return normalizeAiRecord(await serverRequest(sessionPath(source, session, 'remove'), { method: 'POST', body: {} }));
    default:
      return normalizeAiRecord(demoWrite(() => demoModel().aiRemove(source, session), 'ai'));
  }
}

export async function aiLink(source: string, session: string, taskId: string): Promise<AiRecord> {
  switch (route()) {
    case 'desktop':
      return normalizeAiRecord(await invokeCommand('ai_link', { source, session, taskId }));
    case 'http':
      if (serverReadOnly()) fail(TEXT.readOnlyLink);
      return normalizeAiRecord(
        await serverRequest(sessionPath(source, session, 'link'), { method: 'POST', body: { task_id: taskId } }),
      );
    default:
      return normalizeAiRecord(demoWrite(() => demoModel().aiLink(source, session, taskId), 'ai'));
  }
}

export async function aiToTask(
  source: string,
  session: string,
  column: string | null,
  sourcePath: string | null,
  projectPath: string | null,
): Promise<AiToTaskOutcome> {
  switch (route()) {
    case 'desktop':
      return readAiToTaskResult(await invokeCommand('ai_to_task', { source, session, column, sourcePath, projectPath }));
    case 'http': {
      if (serverReadOnly()) fail(TEXT.readOnlyToTask);
      const raw = (await serverRequest<Record<string, unknown>>(sessionPath(source, session, 'to-task'), {
        method: 'POST',
        body: { column, source_path: sourcePath },
      })) as Record<string, unknown> | null;
      return {
        task_id: String(raw?.task_id ?? ''),
        record: normalizeAiRecord(raw?.record),
        snapshot: normalizeSnapshot(raw?.snapshot),
      };
    }
    default: {
      const outcome = readAiToTaskResult(
        demoWrite(() => demoModel().aiToTask(source, session, column, sourcePath, projectPath)),
      );
      announceDemoWrite('ai');
      return outcome;
    }
  }
}

// ---- links ----

/** Accepts http and https in any letter case and sends the scheme lower-cased. */
function checkedLink(url: string): string {
  const match = /^(https?):\/\//i.exec(url);
  if (!match) fail(TEXT.onlyHttpLinks);
  return match[1]!.toLowerCase() + url.slice(match[1]!.length);
}

function openTab(url: string, target: string, features?: string): void {
  if (typeof window === 'undefined') return;
  window.open(url, target, features);
}

export async function openExternal(url: string): Promise<void> {
  const link = checkedLink(url);
  if (hasDesktopHost()) {
    await invokeCommand('open_external', { url: link });
    return;
  }
  openTab(link, '_blank', 'noopener,noreferrer');
}

interface SessionReply {
  ok: boolean;
  error?: string;
}

function askExtension(url: string): Promise<SessionReply> {
  return new Promise((resolve) => {
    const requestId = crypto.randomUUID();
    let timer: ReturnType<typeof setTimeout>;
    const onMessage = (event: MessageEvent) => {
      const data = event.data as Record<string, unknown> | null;
      if (event.source !== window || !data || typeof data !== 'object') return;
      if (data.channel !== SESSION_CHANNEL || data.type !== 'open-session-result' || data.requestId !== requestId) return;
      finish({ ok: data.ok === true, ...(typeof data.error === 'string' ? { error: data.error } : {}) });
    };
    const finish = (reply: SessionReply) => {
      clearTimeout(timer);
      window.removeEventListener('message', onMessage);
      resolve(reply);
    };
    window.addEventListener('message', onMessage);
    timer = setTimeout(() => finish({ ok: false, error: 'Firefox 扩展未响应' }), SESSION_REPLY_TIMEOUT_MS);
    window.postMessage(
      { channel: SESSION_CHANNEL, type: 'open-session', requestId, url, expiresAt: Date.now() + 1500 },
      window.location.origin,
    );
  });
}

export async function openSession(url: string, mode: SessionLinkMode | string): Promise<void> {
  const link = checkedLink(url);
  if (hasDesktopHost()) {
    if (mode === 'reuse') await invokeCommand('open_session_window', { url: link });
    else await invokeCommand('open_external', { url: link });
    return;
  }
  if (mode === 'reuse-existing') {
    const reply = await askExtension(link);
    if (!reply.ok) openTab(link, SESSION_TAB_NAME);
    return;
  }
  if (mode === 'reuse') openTab(link, SESSION_TAB_NAME);
  else openTab(link, '_blank', 'noopener,noreferrer');
}

// ---- change events ----

export async function subscribe(listener: (event: SnapshotEvent) => void): Promise<() => void> {
  const host = desktopHost();
  if (!host) {
    return onDemoSnapshotChange(() => {
      if (usingProjectServer()) return;
      try {
        listener({ type: 'snapshot', snapshot: normalizeSnapshot(demoModel().watchedSnapshot()) });
      } catch (error) {
        listener({ type: 'error', error: toBridgeError(error) });
      }
    });
  }
  const offChanged: Unlisten = await host.listen('desktop://snapshot-changed', (payload) => {
    let event: SnapshotEvent;
    const raw = payload as { project_path?: unknown; revision?: unknown } | null;
    if (raw === null || typeof raw !== 'object' || typeof raw.project_path !== 'string' || typeof raw.revision !== 'string') {
      try {
        event = { type: 'snapshot', snapshot: normalizeSnapshot(payload) };
      } catch (error) {
        event = { type: 'error', error: toBridgeError(error) };
      }
    } else {
      // Normalised only when read: the board loads its own view on a change,
      // and a big board's payload is not worth walking for nothing.
      let normalized: Snapshot | null = null;
      event = {
        type: 'snapshot',
        get snapshot() {
          normalized ??= normalizeSnapshot(payload);
          return normalized;
        },
      };
    }
    listener(event);
  });
  let offError: Unlisten;
  try {
    offError = await host.listen('desktop://snapshot-error', (payload) => {
      listener({ type: 'error', error: toBridgeError(payload) });
    });
  } catch (error) {
    offChanged();
    throw error;
  }
  return () => {
    offChanged();
    offError();
  };
}

export async function subscribeAi(listener: () => void): Promise<() => void> {
  const host = desktopHost();
  if (!host) return onDemoAiChange(listener);
  return host.listen('desktop://ai-changed', () => listener());
}

/** The module as one object, the shape the controllers take as their bridge. */
export const desktopBridge = {
  isDesktop,
  currentWindowLabel,
  hideCurrentWindow,
  status,
  snapshot,
  openProject,
  openRegisteredProject,
  chooseAndOpenProject,
  chooseAndCreateProject,
  createTaskFileIn,
  mutate,
  scanRepository,
  contractCheck,
  applyRewrite,
  historyList,
  historyPreview,
  alignmentPrompt,
  previewAdopt,
  applyAdopt,
  columnSetupOptions,
  previewColumns,
  applyColumns,
  captureList,
  captureAppend,
  captureDelete,
  captureTriage,
  aiList,
  aiAck,
  aiRemove,
  aiLink,
  aiToTask,
  openExternal,
  openSession,
  subscribe,
  subscribeAi,
};

export type DesktopBridge = typeof desktopBridge;
