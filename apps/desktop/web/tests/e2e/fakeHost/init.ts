/**
 * The fake desktop host: the contract of src/bridge/hostContract.ts over the
 * demonstration model, with the commands that desktopBridge and authApi
 * invoke, the events the page listens to, and controls for tests.
 *
 * Browser tests load it into the page before any page script (see index.ts,
 * which bundles this file); Vitest calls fakeHostInit directly under jsdom.
 */
import { createDemoModel, type DemoScenario } from '../../../src/demo/model';
import { createFakeRegistry, type FolderFile } from './registry';
import { createDemoLibrary } from '../../../src/reading/demoLibrary';

export interface FakeHostConfig {
  /** The window label the page reads. */
  label: string;
  /** Scenario of the model behind the commands (default basic). */
  scenario?: DemoScenario;
  today?: string;
  tasks?: number;
  /** Fixed result per command name, answered on every call instead of the model. */
  results?: Record<string, unknown>;
  /** Rejection text per command name, answered on every call (wins over everything). */
  failures?: Record<string, string>;
  /** Answers of the open dialog, taken in order; null (cancel) once they run out. */
  dialogAnswers?: Array<string | string[] | null>;
  /** Three restore points in the history before the page starts. */
  seedHistory?: boolean;
  /** Delay of the watcher's change event after a write (trailing debounce). */
  watchDelayMs?: number;
  /** Folders that exist for the workspace registry, with their files. */
  folders?: Record<string, FolderFile[]>;
  /** Seed of the reading library (default: the three-item sample). */
  articles?: number;
  /** Delay from a quick add or retry to its "reading://parsed" (default 150 ms). */
  parseDelayMs?: number;
  /** Text on the host's clipboard at start (default none). */
  clipboard?: string | null;
}

export interface FakeHostCall {
  command: string;
  args?: Record<string, unknown>;
}

export interface FakeHostControls {
  calls: FakeHostCall[];
  emit(name: string, payload: unknown): void;
  setResult(command: string, value: unknown): void;
  setFailure(command: string, text: string | null): void;
  /** The next call of the command rejects with the text. */
  failNext(command: string, text: string): void;
  /** The next call of the command waits until release(command). */
  holdNext(command: string): void;
  release(command: string): void;
  heldCount(command: string): number;
  queueDialog(answer: string | string[] | null): void;
  /** Another program edits the task file: a new task with this body; the watcher reports it. */
  externalEdit(sourcePath: string | null, body: string): void;
  /** A new task file appears in the project; the watcher reports it. */
  externalAddSource(path: string): void;
  /** Another program deletes a task and its nested tasks; the watcher reports it. */
  externalRemove(sourcePath: string | null, id: string): void;
  /** Another program leaves the file unreadable (null: readable again); the watcher reports it. */
  externalBreak(sourcePath: string, error: string | null): void;
  /** A host rewrites an agent record (merged by source and session id); no event tells the page yet. */
  aiUpsert(record: Record<string, unknown>): void;
  listenerCount(event: string): number;
  /** What the credential store holds under the name (the call log shows it redacted). */
  storedSecret(name: string): string | null;
  /** Registry folders: one appears, one is moved away, one file is written (a path alone deletes it). */
  addFolder(path: string, files: FolderFile[]): void;
  removeFolder(path: string): void;
  writeFile(folder: string, file: FolderFile | string): void;
}

/** Stands in for a secret value in the call log. */
export const REDACTED = '[redacted]';

declare global {
  interface Window {
    __MIRL_FAKE__?: FakeHostControls;
  }
}

type Args = Record<string, unknown>;
const str = (v: unknown): string => String(v ?? '');
const strOrNull = (v: unknown): string | null => (v === undefined || v === null ? null : String(v));

export function fakeHostInit(config: FakeHostConfig): void {
  // Like the desktop, every snapshot lists its sources and names each task's file.
  const model = createDemoModel({
    scenario: config.scenario ?? 'basic',
    today: config.today,
    tasks: config.tasks,
    nativeForm: true,
    seedHistory: config.seedHistory === true,
  });
  const results: Record<string, unknown> = { ...(config.results ?? {}) };
  const failures: Record<string, string> = { ...(config.failures ?? {}) };
  const nextFailures: Record<string, string[]> = {};
  const holds: Record<string, number> = {};
  const held: Record<string, Array<() => void>> = {};
  const dialogAnswers = [...(config.dialogAnswers ?? [])];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const calls: FakeHostCall[] = [];
  const watchDelay = config.watchDelayMs ?? 100;
  // The credential store: page memory of this document only, never local storage.
  const secrets = new Map<string, string>();
  const secretName = (a: Args): string => {
    if (typeof a.name !== 'string' || a.name === '') throw 'secret name must be a non-empty string';
    return a.name;
  };
  let watchTimer: ReturnType<typeof setTimeout> | null = null;
  // Opening a registered project opens its folder like open_project.
  const registry = createFakeRegistry(config.folders ?? {}, (path) => write(model.openProject(path)));
  const library = createDemoLibrary({ articles: config.articles });
  const parseDelay = config.parseDelayMs ?? 150;
  let clipboard: string | null = config.clipboard ?? null;

  const clone = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

  const record = (command: string, args?: Args) => {
    const call: FakeHostCall = { command };
    if (args !== undefined) call.args = clone(args);
    // The call log never holds a secret in the clear.
    if (command === 'secret_store' && call.args && 'value' in call.args) call.args.value = REDACTED;
    if (command.startsWith('reading_sync') && call.args && typeof call.args.token === 'string') call.args.token = REDACTED;
    calls.push(call);
  };

  const deliver = (name: string, payload: unknown) => {
    for (const handler of [...(handlers.get(name) ?? [])]) handler(clone(payload));
  };

  // The folder of the open project when another program moved it away (removeFolder).
  let goneRoot: string | null = null;
  const openRoot = (): string | null => {
    try {
      return String(model.snapshot(null, []).project_path);
    } catch {
      return null;
    }
  };
  const readable = <T>(read: () => T): T => {
    if (goneRoot !== null && openRoot() === goneRoot) throw `I/O error for ${goneRoot}: No such file or directory`;
    return read();
  };

  // The file watcher: one event a moment after the last change.
  const watch = () => {
    if (watchTimer) clearTimeout(watchTimer);
    watchTimer = setTimeout(() => {
      watchTimer = null;
      try {
        deliver('desktop://snapshot-changed', readable(() => model.watchedSnapshot()));
      } catch (error) {
        deliver('desktop://snapshot-error', String(error));
      }
    }, watchDelay);
  };
  const aiChanged = () => setTimeout(() => deliver('desktop://ai-changed', null), 150);

  // A background parse: the placeholder is answered now, the result announced later.
  const parseLater = <T>(id: string, result: T): T => {
    setTimeout(() => {
      const done = library.finishParse(id);
      if (done) deliver('reading://parsed', done);
    }, parseDelay);
    return result;
  };
  // Sync commands take the typed token, else the stored one.
  const syncConfig = (a: Args) => {
    const base = str(a.base).trim().replace(/\/$/, '');
    const token = typeof a.token === 'string' ? a.token.trim() : (secrets.get('sync-token') ?? '');
    if (base === '' || token === '') throw '需要服务器地址和 token';
    return { base, token };
  };

  const write = <T>(result: T): T => {
    watch();
    return result;
  };

  const commands: Record<string, (a: Args) => unknown> = {
    desktop_status: () => model.desktopStatus(),
    snapshot: () => readable(() => model.snapshot(null, [])),
    project_snapshot: (a) => readable(() => model.snapshot(strOrNull(a.sourcePath), (a.looseSources as string[]) ?? [])),
    open_project: (a) => write(model.openProject(str(a.path))),
    ...registry.commands,
    create_mirl_md: (a) => write(model.createTaskFile(str(a.dir))),
    // The program's own writes answer the board and are not announced again.
    mutate: (a) => model.mutate(a.intent as Args),
    project_mutate: (a) =>
      model.mutate(
        a.intent as Args,
        strOrNull(a.sourcePath),
        strOrNull(a.projectPath),
        'viewSource' in a || 'looseSources' in a
          ? { source: strOrNull(a.viewSource), loose: (a.looseSources as string[] | null) ?? [] }
          : null,
      ),
    scan_repository: (a) => model.scan(a.markdown === true, a.comments === true, strOrNull(a.importInto), strOrNull(a.sourcePath)),
    apply_rewrite: (a) =>
      model.applyRewrite(str(a.proposed), str(a.baseHash), str(a.op), strOrNull(a.sourcePath), strOrNull(a.projectPath)),
    history_list: (a) => model.historyList(strOrNull(a.sourcePath)),
    history_preview: (a) => model.historyPreview(Number(a.version), strOrNull(a.sourcePath)),
    alignment_prompt: () => model.alignmentPrompt(),
    contract_check: () => model.contractCheck(),
    preview_adopt: (a) => model.previewAdopt(str(a.sourcePath), a.loose === true),
    apply_adopt: (a) => model.applyAdopt(str(a.sourcePath), str(a.baseHash), strOrNull(a.projectPath), a.loose === true),
    column_setup_options: (a) => model.columnSetupOptions(str(a.sourcePath), str(a.expectedProjectPath)),
    preview_columns: (a) => model.previewColumns(str(a.sourcePath), a.selection as Args, str(a.expectedProjectPath)),
    apply_columns: (a) =>
      model.applyColumns(str(a.sourcePath), str(a.baseHash), a.selection as Args, str(a.expectedProjectPath)),
    capture_list: () => model.captureList(),
    capture_append: (a) => model.captureAppend(str(a.text)),
    capture_delete: (a) => model.captureDelete(str(a.id)),
    capture_triage: (a) =>
      write(model.captureTriage(str(a.id), strOrNull(a.column), strOrNull(a.sourcePath), strOrNull(a.projectPath))),
    capture_migrate_inbox: () => model.captureMigrateInbox(),
    ai_list: (a) => model.aiList(strOrNull(a.workspace)),
    ai_ack: (a) => {
      const result = model.aiAck(str(a.source), str(a.session), strOrNull(a.confirmDigest));
      aiChanged();
      return result;
    },
    ai_remove: (a) => {
      const result = model.aiRemove(str(a.source), str(a.session));
      aiChanged();
      return result;
    },
    ai_link: (a) => {
      const result = model.aiLink(str(a.source), str(a.session), str(a.taskId));
      aiChanged();
      return result;
    },
    ai_to_task: (a) => {
      const result = write(
        model.aiToTask(str(a.source), str(a.session), strOrNull(a.column), strOrNull(a.sourcePath), strOrNull(a.projectPath)),
      );
      aiChanged();
      return result;
    },
    open_external: () => null,
    open_session_window: () => null,
    auth_status: () => model.authStatus(),
    auth_start_login: () => {
      const pending = { ...model.authStatus(), pending: true };
      setTimeout(() => deliver('auth://changed', model.login()), 50);
      return pending;
    },
    auth_refresh: () => model.refresh(),
    reading_list: () => library.list(),
    reading_get: (a) => library.get(str(a.id)),
    reading_add: (a) => library.add(str(a.url)),
    reading_quick_add: (a) => {
      const placeholder = library.quickAdd(str(a.url));
      return placeholder.parse_status === 'pending' ? parseLater(placeholder.id, placeholder) : placeholder;
    },
    reading_retry_parse: (a) => parseLater(str(a.id), library.retryParse(str(a.id))),
    reading_resume_pending: () => {
      const ids = library.pendingIds();
      for (const id of ids) parseLater(id, null);
      return ids.length;
    },
    reading_import_browser: (a) => library.importBrowserPage(str(a.url), str(a.html)),
    reading_import_file: (a) => library.importFile(str(a.path)),
    reading_note_append: (a) => library.noteAppend(str(a.markdown)),
    reading_note_update: (a) => library.noteUpdate(str(a.id), str(a.markdown)),
    reading_progress: (a) => library.setProgress(str(a.id), Number(a.percent), strOrNull(a.anchor)),
    reading_set_read: (a) => library.setRead(str(a.id), a.read === true),
    reading_update_context: (a) => library.updateContext(str(a.id), a.context as never),
    reading_remove: (a) => library.remove(str(a.id)),
    reading_annotation_upsert: (a) => library.upsertAnnotation(a.annotation as never),
    reading_annotation_delete: (a) => library.deleteAnnotation(str(a.id)),
    reading_export_reference: (a) => library.exportReference(str(a.id)),
    reading_refetch: (a) => {
      library.retryParse(str(a.id));
      library.finishParse(str(a.id));
      return library.get(str(a.id));
    },
    reading_link_project: (a) => library.link(str(a.id), 'project', str(a.projectRef), str(a.label)),
    reading_unlink_project: (a) => library.unlink(str(a.id), 'project', str(a.projectRef)),
    reading_link_task: (a) => library.link(str(a.id), 'task', str(a.taskRef), str(a.label)),
    reading_unlink_task: (a) => library.unlink(str(a.id), 'task', str(a.taskRef)),
    reading_export_article: (a) => {
      const title = library.get(str(a.id)).title;
      const dir = `${str(a.dir)}/${str(a.prefix)}${title}${str(a.suffix)}`;
      return { path: `${dir}/${title}.${a.format === 'markdown' ? 'md' : 'html'}`, dir, images: 0 };
    },
    open_exported_file: () => null,
    open_exported_dir: () => null,
    // The system clipboard of the host, in page memory.
    reading_clipboard_text: () => clipboard,
    clipboard_write_text: (a) => {
      clipboard = str(a.text);
      return null;
    },
    reading_sync_now: (a) => {
      syncConfig(a);
      return { pulled: 0, pushed: 0, skipped: false, cancelled: false, errors: [] };
    },
    reading_sync_watch_start: (a) => {
      syncConfig(a);
      deliver('reading://link', { state: 'connecting', retry_in: 0, error: null });
      return null;
    },
    reading_sync_watch_stop: () => null,
    reading_sync_cancel: () => null,
    secret_store: (a) => {
      const name = secretName(a);
      if (typeof a.value !== 'string') throw 'secret value must be a string';
      secrets.set(name, a.value);
      return null;
    },
    secret_status: (a) => ({ stored: secrets.has(secretName(a)) }),
    secret_delete: (a) => {
      secrets.delete(secretName(a));
      return null;
    },
  };

  const answer = (command: string, args: Args): Promise<unknown> => {
    const queued = nextFailures[command];
    if (queued && queued.length > 0) return Promise.reject(queued.shift());
    if (command in failures) return Promise.reject(failures[command]);
    if (command in results) return Promise.resolve(clone(results[command]));
    const handler = commands[command];
    if (!handler) return Promise.reject(`unknown command: ${command}`);
    try {
      return Promise.resolve(clone(handler(args)));
    } catch (error) {
      return Promise.reject(typeof error === 'string' ? error : String(error));
    }
  };

  const host = {
    label: config.label,
    invoke(command: string, args?: Args): Promise<unknown> {
      record(command, args);
      if ((holds[command] ?? 0) > 0) {
        holds[command]! -= 1;
        return new Promise((resolve, reject) => {
          (held[command] ??= []).push(() => answer(command, args ?? {}).then(resolve, reject));
        });
      }
      return answer(command, args ?? {});
    },
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      // A wrapper per registration, so the same function may listen twice.
      const entry = (payload: unknown) => handler(payload);
      if (set.size === 0) record('plugin:event|listen', { event });
      set.add(entry);
      let active = true;
      return Promise.resolve(() => {
        if (!active) return;
        active = false;
        const current = handlers.get(event);
        if (!current) return;
        current.delete(entry);
        if (current.size === 0) record('plugin:event|unlisten', { event });
      });
    },
    hideWindow(): Promise<void> {
      record('window|hide');
      return Promise.resolve();
    },
    openDialog(options: Args): Promise<string | string[] | null> {
      record('dialog|open', options);
      return Promise.resolve(dialogAnswers.length > 0 ? (dialogAnswers.shift() ?? null) : null);
    },
    assetUrl(path: string): string {
      return 'mirl-asset://localhost/' + encodeURIComponent(path);
    },
    _emit(name: string, payload: unknown): void {
      deliver(name, payload);
    },
  };

  const controls: FakeHostControls = {
    calls,
    emit: (name, payload) => host._emit(name, payload),
    setResult: (command, value) => {
      results[command] = value;
    },
    setFailure: (command, text) => {
      if (text === null) delete failures[command];
      else failures[command] = text;
    },
    failNext: (command, text) => {
      (nextFailures[command] ??= []).push(text);
    },
    holdNext: (command) => {
      holds[command] = (holds[command] ?? 0) + 1;
    },
    release: (command) => {
      held[command]?.shift()?.();
    },
    heldCount: (command) => held[command]?.length ?? 0,
    queueDialog: (value) => {
      dialogAnswers.push(value);
    },
    externalEdit: (sourcePath, body) => {
      model.externalEdit(sourcePath, body);
      watch();
    },
    externalAddSource: (path) => {
      model.externalAddSource(path);
      watch();
    },
    externalRemove: (sourcePath, id) => {
      model.externalRemove(sourcePath, id);
      watch();
    },
    externalBreak: (sourcePath, error) => {
      model.externalBreak(sourcePath, error);
      watch();
    },
    aiUpsert: (next) => model.aiUpsert(next),
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
    storedSecret: (name) => secrets.get(name) ?? null,
    ...registry.controls,
    // The open project's own folder moved away: every read of it fails as the core says.
    removeFolder: (path) => {
      registry.controls.removeFolder(path);
      if (openRoot() === path) {
        goneRoot = path;
        watch();
      }
    },
    addFolder: (path, files) => {
      registry.controls.addFolder(path, files);
      if (goneRoot === path) {
        goneRoot = null;
        watch();
      }
    },
  };

  Object.defineProperty(window, '__MIRL_HOST__', { value: host, configurable: true });
  Object.defineProperty(window, '__MIRL_FAKE__', { value: controls, configurable: true });
}
