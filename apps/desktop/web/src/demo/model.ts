/**
 * An in-memory project that answers like the native side: the same record
 * shapes, the same refusals with the same texts, one new revision per write.
 * The demonstration transport and the browser tests' fake host both run on
 * it, so the interface's normalisers and checks see what they would see from
 * a real task file. Failures are thrown as the native error text (a string).
 */

const INVALID = 'operation would create an invalid task line: ';

export type DemoScenario = 'basic' | 'strict' | 'multi' | 'adopt' | 'empty-loose' | 'no-project' | 'large' | 'bare' | 'fresh';

export const DEMO_SCENARIOS: readonly DemoScenario[] = [
  'basic',
  'strict',
  'multi',
  'adopt',
  'empty-loose',
  'no-project',
  'large',
  'bare',
  'fresh',
];

export interface DemoOptions {
  scenario?: DemoScenario;
  /** Today's local date, YYYY-MM-DD; the real date when absent. */
  today?: string;
  /** Task count of the `large` scenario. */
  tasks?: number;
  /**
   * Answer every project in the desktop's own form: a `sources` list, and a
   * source path on every task and column, also for a project of one file.
   */
  nativeForm?: boolean;
  /** Three restore points of the first managed file, as if three writes came before. */
  seedHistory?: boolean;
}

interface Column {
  id: string;
  name: string;
  done: boolean;
}

interface Task {
  id: string | null;
  body: string;
  completed: boolean;
  column: string | null;
  indent_level: number;
  due: string | null;
  priority: number | null;
  tags: string[];
  progress: number | null;
  failed_on: string | null;
  note: string | null;
  evidence: string | null;
}

interface DemoFile {
  path: string;
  status: 'managed' | 'unmanaged' | 'error';
  writable: boolean;
  completion_policy: 'normal' | 'strict';
  columns: Column[];
  tasks: Task[];
  /** Plain "- " items without checkboxes, shown as tasks when read loosely. */
  items: string[];
  error: string | null;
  version: number;
}

interface Project {
  root: string;
  /** False for a project that answers in the single-file form (no `sources`). */
  multi: boolean;
  files: DemoFile[];
}

interface HistoryRecord {
  version: number;
  at: string;
  file: string;
  op: string;
  text: string;
}

export type RawSnapshot = Record<string, unknown>;

export interface DemoCapture {
  id: string;
  created_at: string;
  text: string;
}

// ---- small helpers ----

function fnv1a(text: string): string {
  let hash = 0xcbf29ce484222325n;
  const bytes = new TextEncoder().encode(text);
  for (const byte of bytes) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

function localDate(date: Date): string {
  const y = date.getFullYear();
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

function addDays(day: string, days: number): string {
  const [y, m, d] = day.split('-').map(Number) as [number, number, number];
  return localDate(new Date(y, m - 1, d + days));
}

const isDate = (value: string | null): value is string => value !== null && /^\d{4}-\d{2}-\d{2}$/.test(value);

function task(partial: Partial<Task> & { body: string }): Task {
  return {
    id: null,
    completed: false,
    column: null,
    indent_level: 0,
    due: null,
    priority: null,
    tags: [],
    progress: null,
    failed_on: null,
    note: null,
    evidence: null,
    ...partial,
  };
}

const DEFAULT_COLUMNS: Column[] = [
  { id: 'todo', name: 'Todo', done: false },
  { id: 'doing', name: 'Doing', done: false },
  { id: 'done', name: 'Done', done: true },
];

function managedFile(path: string, tasks: Task[], columns: Column[] = DEFAULT_COLUMNS, policy: 'normal' | 'strict' = 'normal'): DemoFile {
  return {
    path,
    status: 'managed',
    writable: true,
    completion_policy: policy,
    columns: columns.map((c) => ({ ...c })),
    tasks,
    items: [],
    error: null,
    version: 1,
  };
}

// ---- scenarios ----

function basicTasks(today: string): Task[] {
  return [
    task({ id: 'k3m9x2', body: '把同步面板的错误提示改成中文', column: 'todo', priority: 1, due: addDays(today, -1), tags: ['#ui'] }),
    task({ id: 'q8w1e5', body: '为 `mirl serve` 写一份 [使用说明](https://example.com/docs)', column: 'todo', priority: 2, due: today }),
    task({ id: 'p2o4i6', body: '拆分设置页', column: 'todo', due: addDays(today, 3), tags: ['#refactor', '@lin'] }),
    task({ id: 'z7x5c3', body: '设置页：外观分组', column: 'todo', indent_level: 1, priority: 3 }),
    task({ id: 'v6b8n0', body: '设置页：快捷键分组', column: 'todo', indent_level: 1 }),
    task({ id: null, body: '没有编号的旧任务' , column: 'todo' }),
    task({
      id: 'a1s2d3',
      body: 'Parse **bold** and ~~old~~ text in cards',
      column: 'doing',
      progress: 40,
      note: '解析器已经支持粗体',
      priority: 2,
    }),
    task({ id: 'f4g5h6', body: '导出文章为 Markdown', column: 'doing', failed_on: addDays(today, -2), note: '图片路径不对' }),
    task({ id: 'j7k8l9', body: '修复看板拖拽的闪烁', column: 'done', completed: true, evidence: 'a1b2c3d..e4f5a6b', note: '换成了原生拖放' }),
    task({ id: 'm0n1b2', body: 'Write the first release notes', column: 'done', completed: true, due: addDays(today, -5) }),
  ];
}

function basicProject(today: string, policy: 'normal' | 'strict'): Project {
  return { root: '/home/demo/mirl-demo', multi: false, files: [managedFile('MIRL.md', basicTasks(today), DEFAULT_COLUMNS, policy)] };
}

function multiProject(today: string): Project {
  const unmanaged: DemoFile = {
    path: 'notes/checklist.md',
    status: 'unmanaged',
    writable: false,
    completion_policy: 'normal',
    columns: [],
    tasks: [
      task({ id: 'cl0001', body: '检查发布清单' }),
      task({ id: 'cl0002', body: '更新截图', completed: true }),
    ],
    items: [],
    error: null,
    version: 1,
  };
  const list: DemoFile = {
    path: 'notes/list.md',
    status: 'unmanaged',
    writable: false,
    completion_policy: 'normal',
    columns: [],
    tasks: [],
    items: ['买咖啡豆', '整理会议记录', 'Reply to the design review', '预订会议室'],
    error: null,
    version: 1,
  };
  const broken: DemoFile = {
    path: 'broken.md',
    status: 'error',
    writable: false,
    completion_policy: 'normal',
    columns: [],
    tasks: [],
    items: [],
    error: 'git conflict marker found on line 4; file is read-only',
    version: 1,
  };
  const inbox = managedFile(
    'notes/inbox.md',
    [task({ id: 'ib0001', body: '未归列的想法：离线模式' }), task({ id: 'ib0002', body: '未归列：键盘导航', priority: 3 })],
    [],
  );
  return {
    root: '/home/demo/mirl-multi',
    multi: true,
    files: [
      managedFile('MIRL.md', basicTasks(today)),
      managedFile('backend/MIRL.md', [
        task({ id: 'be0001', body: '给项目服务加健康检查', column: 'todo', priority: 2 }),
        task({ id: 'be0002', body: '写入前检查修订号', column: 'doing', progress: 60, note: '差最后的测试' }),
        task({ id: 'be0003', body: '迁移旧收件箱', column: 'done', completed: true }),
      ]),
      broken,
      unmanaged,
      inbox,
      list,
    ],
  };
}

/** One managed file and three plain checklists waiting to be adopted. */
function adoptProject(today: string): Project {
  const checklist = (path: string, bodies: string[]): DemoFile => ({
    path,
    status: 'unmanaged',
    writable: false,
    completion_policy: 'normal',
    columns: [],
    tasks: bodies.map((body, i) => task({ body, completed: i === 1 })),
    items: [],
    error: null,
    version: 1,
  });
  return {
    root: '/home/demo/mirl-adopt',
    multi: true,
    files: [
      managedFile('MIRL.md', basicTasks(today).slice(0, 3)),
      checklist('docs/release.md', ['核对发布说明', '更新版本号']),
      checklist('notes/ideas.md', ['离线模式的草图']),
      checklist('ops/oncall.md', ['轮值表换人', '告警阈值复查', '补上值班手册']),
    ],
  };
}

function emptyLooseProject(): Project {
  return {
    root: '/home/demo/mirl-empty',
    multi: true,
    files: [
      {
        path: 'TODO.md',
        status: 'unmanaged',
        writable: false,
        completion_policy: 'normal',
        columns: [],
        tasks: [],
        items: ['准备周会材料', '整理依赖升级', '回复邮件'],
        error: null,
        version: 1,
      },
    ],
  };
}

function largeProject(total: number, today: string): Project {
  const paths = ['MIRL.md', 'apps/MIRL.md', 'docs/MIRL.md', 'lib/MIRL.md'];
  const files = paths.map((p) => managedFile(p, []));
  for (let i = 0; i < total; i++) {
    const file = files[i % files.length]!;
    const column = DEFAULT_COLUMNS[i % 3]!;
    file.tasks.push(
      task({
        id: `t${i.toString(36).padStart(5, '0')}`,
        body: `任务 ${i + 1}: 处理第 ${i % 17} 组的 \`item-${i}\``,
        column: column.id,
        completed: column.done,
        indent_level: i % 5 === 4 ? 1 : 0,
        priority: i % 4 === 0 ? null : ((i % 4) as 1 | 2 | 3),
        due: i % 6 === 0 ? addDays(today, (i % 11) - 5) : null,
        tags: i % 3 === 0 ? ['#batch'] : [],
      }),
    );
  }
  for (const file of files) sortByColumn(file);
  return { root: '/home/demo/mirl-large', multi: true, files };
}

function sortByColumn(file: DemoFile): void {
  const order = new Map(file.columns.map((c, i) => [c.id, i + 1]));
  const indexed = file.tasks.map((t, i) => ({ t, i }));
  indexed.sort((a, b) => (order.get(a.t.column ?? '') ?? 0) - (order.get(b.t.column ?? '') ?? 0) || a.i - b.i);
  file.tasks = indexed.map((x) => x.t);
}

// ---- the model ----

export interface DemoModel {
  readonly scenario: DemoScenario;
  readonly today: string;
  readonly projectPath: string | null;
  snapshot(sourcePath?: string | null, loose?: string[]): RawSnapshot;
  /** The snapshot as the file watcher would raise it after a change. */
  watchedSnapshot(): RawSnapshot;
  mutate(
    intent: Record<string, unknown>,
    sourcePath?: string | null,
    projectPath?: string | null,
    answerView?: { source: string | null; loose: string[] } | null,
  ): RawSnapshot;
  openProject(path: string): RawSnapshot;
  /** Writes the template task file into the folder and opens it, as create_mirl_md does. */
  createTaskFile(dir: string): RawSnapshot;
  captureList(): DemoCapture[];
  captureAppend(text: string): { capture: DemoCapture; captures: DemoCapture[] };
  captureDelete(id: string): DemoCapture[];
  captureTriage(id: string, column: string | null, sourcePath: string | null, projectPath: string | null): Record<string, unknown>;
  /** The demonstration has no legacy inbox file: nothing to migrate. */
  captureMigrateInbox(): { migrated: number; archived_to: string };
  aiList(workspace: string | null): { records: Record<string, unknown>[]; connected: boolean };
  aiAck(source: string, session: string, digest: string | null): Record<string, unknown>;
  aiRemove(source: string, session: string): Record<string, unknown>;
  aiLink(source: string, session: string, taskId: string): Record<string, unknown>;
  aiToTask(source: string, session: string, column: string | null, sourcePath: string | null, projectPath: string | null): Record<string, unknown>;
  scan(markdown: boolean, comments: boolean, importInto: string | null, sourcePath: string | null): Record<string, unknown>;
  applyRewrite(proposed: string, baseHash: string, op: string, sourcePath: string | null, projectPath: string | null): RawSnapshot;
  historyList(sourcePath: string | null): Record<string, unknown>[];
  historyPreview(version: number, sourcePath: string | null): Record<string, unknown>;
  alignmentPrompt(): string;
  contractCheck(): Record<string, unknown>;
  desktopStatus(): Record<string, unknown>;
  previewAdopt(sourcePath: string, loose: boolean): Record<string, unknown>;
  applyAdopt(sourcePath: string, baseHash: string, projectPath: string | null, loose: boolean): RawSnapshot;
  columnSetupOptions(sourcePath: string, expectedProjectPath: string): Record<string, unknown>;
  previewColumns(sourcePath: string, selection: Record<string, unknown>, expectedProjectPath: string): Record<string, unknown>;
  applyColumns(sourcePath: string, baseHash: string, selection: Record<string, unknown>, expectedProjectPath: string): RawSnapshot;
  authStatus(): Record<string, unknown>;
  login(): Record<string, unknown>;
  refresh(): Record<string, unknown>;
  /** A host writes a record anew (by source and session id), as `mirl ai upsert` does. */
  aiUpsert(record: Record<string, unknown>): void;
  /** An edit by another program: changes the file without the interface. */
  externalEdit(sourcePath: string | null, body: string): void;
  /** A new checklist file appears in the project (unmanaged, one open task). */
  externalAddSource(path: string): void;
  /** Another program deletes a task (with its nested tasks) from the file. */
  externalRemove(sourcePath: string | null, id: string): void;
  /**
   * Another program leaves the file unreadable (the reader's message as `error`);
   * null puts the readable file back as it was.
   */
  externalBreak(sourcePath: string, error: string | null): void;
}

export function createDemoModel(options: DemoOptions = {}): DemoModel {
  const scenario: DemoScenario = options.scenario ?? 'basic';
  const today = options.today && isDate(options.today) ? options.today : localDate(new Date());
  let project: Project | null;
  switch (scenario) {
    case 'strict':
      project = basicProject(today, 'strict');
      break;
    case 'multi':
      project = multiProject(today);
      break;
    case 'adopt':
      project = adoptProject(today);
      break;
    case 'empty-loose':
      project = emptyLooseProject();
      break;
    case 'no-project':
      project = null;
      break;
    case 'bare':
      // An open folder without any task file.
      project = { root: '/home/demo/mirl-bare', multi: true, files: [] };
      break;
    case 'fresh':
      // The task file just written from the template: three columns, no task.
      project = { root: '/home/demo/mirl-fresh', multi: true, files: [managedFile('MIRL.md', [])] };
      break;
    case 'large':
      project = largeProject(Math.max(0, Math.min(options.tasks ?? 2000, 50000)), today);
      break;
    default:
      project = basicProject(today, 'normal');
  }
  if (project && options.nativeForm) project.multi = true;

  let view: { source: string | null; loose: string[] } = { source: null, loose: [] };
  // Files broken from outside, with the state they are restored to.
  const brokenFiles = new Map<string, Pick<DemoFile, 'status' | 'writable'>>();
  let writes = 0;
  const history: HistoryRecord[] = [];
  const seedFile = options.seedHistory ? project?.files.find((f) => f.status === 'managed') : undefined;
  if (seedFile) {
    // Each point holds one task fewer than the next, so every restore shows a change.
    const ops = ['board-add', 'board-edit', 'board-done'];
    ops.forEach((op, i) => {
      const tasks = seedFile.tasks.slice(0, Math.max(0, seedFile.tasks.length - (ops.length - i)));
      history.push({ version: i + 1, at: `${today}T0${i + 7}:00:00Z`, file: seedFile.path, op, text: renderFile({ ...seedFile, tasks }) });
    });
  }
  let captures: DemoCapture[] = [
    { id: 'cap-2', created_at: `${today}T09:30:00+08:00`, text: '看板上的截止日期要更醒目' },
    { id: 'cap-1', created_at: `${addDays(today, -1)}T18:05:00+08:00`, text: 'Try the quadrant view on a small screen' },
  ];
  let captureSeq = 3;
  // A triaged capture keeps the task it became: triaged again, it answers that task.
  const triagedCaptures = new Map<string, string>();
  const ai: Record<string, unknown>[] = demoAiRecords(today);
  let auth: Record<string, unknown> = {
    signed_in: false,
    sub: null,
    device_name: null,
    token_expires_at: null,
    pending: false,
    proxy_base: '',
    proxy_enabled: false,
    error: null,
  };

  const requireProject = (): Project => {
    if (!project) throw 'no project is open';
    return project;
  };

  const fileText = (file: DemoFile): string => renderFile(file);

  const fileByPath = (p: Project, path: string): DemoFile | undefined => p.files.find((f) => f.path === path);

  function selectWritable(p: Project, sourcePath: string | null | undefined): DemoFile {
    let file: DemoFile | undefined;
    if (sourcePath != null) {
      file = fileByPath(p, sourcePath);
      if (!file) throw `${INVALID}source is not in the discovered project`;
    } else if (p.files.length === 1 && p.files[0]!.status === 'managed') {
      file = p.files[0]!;
    } else {
      throw `${INVALID}请先选择来源文件`;
    }
    if (file.status !== 'managed' || !file.writable) throw `${INVALID}source is read-only; adopt it before writing`;
    return file;
  }

  function checkProject(p: Project, projectPath: string | null | undefined, message: string): void {
    if (projectPath != null && projectPath !== p.root) throw message;
  }

  function recordHistory(file: DemoFile, op: string): void {
    history.push({ version: history.length + 1, at: new Date().toISOString(), file: file.path, op, text: fileText(file) });
  }

  function written(file: DemoFile): void {
    file.version += 1;
    writes += 1;
  }

  function buildTask(file: DemoFile, t: Task, index: number, multi: boolean, loose: boolean): Record<string, unknown> {
    let parent: string | null = null;
    for (let j = index - 1; j >= 0; j--) {
      const prev = file.tasks[j]!;
      if (prev.column !== t.column) break;
      if (prev.indent_level < t.indent_level) {
        parent = prev.id;
        break;
      }
    }
    const raw: Record<string, unknown> = {
      id: t.id,
      body: t.body,
      completed: t.completed,
      column: t.column,
      indent_level: t.indent_level,
      parent_id: parent,
      due: t.due,
      priority: t.priority,
      tags: [...t.tags],
      progress: t.progress,
      failed_on: t.failed_on,
      note: t.note,
      evidence: t.evidence,
      evidence_availability: t.evidence
        ? { status: 'available', from: t.evidence.split('..')[0], to: t.evidence.split('..')[1] }
        : { status: 'unavailable', reason: '当前任务没有可用的 Git 物证区间。' },
    };
    if (multi) raw.source_path = file.path;
    if (loose) raw.source_writable = false;
    return raw;
  }

  function looseTasks(file: DemoFile): Task[] {
    return file.items.map((body, i) => task({ id: `loose-${i + 1}`, body }));
  }

  function buildSnapshot(sourcePath: string | null, loose: string[]): RawSnapshot {
    const p = requireProject();
    if (sourcePath != null && !fileByPath(p, sourcePath)) throw `${INVALID}source is not in the discovered project`;
    const columns: Record<string, unknown>[] = [];
    const tasks: Record<string, unknown>[] = [];
    const todayLists = { overdue: [] as unknown[], today: [] as unknown[], upcoming: [] as unknown[], next: [] as unknown[] };
    let policy: 'normal' | 'strict' = 'normal';
    const sources: Record<string, unknown>[] = [];
    const warnings: string[] = [];
    const horizon = addDays(today, 7);

    for (const file of p.files) {
      const isLoose = loose.includes(file.path) && file.status !== 'error';
      const shown = file.status !== 'error' && (sourcePath == null || file.path === sourcePath);
      if (file.status === 'error') warnings.push(`${file.path}: ${file.error}`);
      if (shown) {
        const fileTasks = isLoose ? [...file.tasks, ...looseTasks(file)] : file.tasks;
        const view: DemoFile = { ...file, tasks: fileTasks };
        for (const c of file.columns) columns.push(p.multi ? { ...c, source_path: file.path } : { ...c });
        fileTasks.forEach((t, i) => {
          const raw = buildTask(view, t, i, p.multi, isLoose && i >= file.tasks.length);
          tasks.push(raw);
          if (t.completed) return;
          if (!isDate(t.due)) todayLists.next.push(raw);
          else if (t.due < today) todayLists.overdue.push(raw);
          else if (t.due === today) todayLists.today.push(raw);
          else if (t.due <= horizon) todayLists.upcoming.push(raw);
        });
        if (file.completion_policy === 'strict') policy = 'strict';
      }
      const raw = rawPreview(renderFile(file));
      sources.push({
        path: file.path,
        status: isLoose ? 'unmanaged' : file.status,
        writable: file.writable && !isLoose,
        preview: raw.text,
        preview_truncated: raw.truncated,
        loose_candidates: file.items.length,
        loose: isLoose,
        error: file.error,
        revision: fnv1a(`${file.path}:${file.version}`),
        // Read loosely, the list items count as the file's tasks; an unreadable file yields none.
        task_count: file.status === 'error' ? 0 : isLoose ? file.tasks.length + file.items.length : file.tasks.length,
        completion_policy: file.completion_policy,
      });
    }

    const revision = fnv1a(JSON.stringify([sourcePath, sources, warnings, writes]));
    const snapshot: RawSnapshot = {
      project_path: p.root,
      revision,
      completion_policy: policy,
      columns,
      tasks,
      today: todayLists,
    };
    if (p.multi) {
      snapshot.sources = sources;
      snapshot.selected_source = sourcePath;
      snapshot.warnings = warnings;
    }
    return JSON.parse(JSON.stringify(snapshot)) as RawSnapshot;
  }

  function findTask(file: DemoFile, id: unknown): number {
    const index = file.tasks.findIndex((t) => t.id !== null && t.id === id);
    if (index < 0) throw `task not found: ${String(id)}`;
    return index;
  }

  function subtreeEnd(file: DemoFile, index: number): number {
    const root = file.tasks[index]!;
    let end = index + 1;
    while (end < file.tasks.length) {
      const t = file.tasks[end]!;
      if (t.indent_level <= root.indent_level || t.column !== root.column) break;
      end += 1;
    }
    return end;
  }

  function columnOf(file: DemoFile, id: string): Column {
    const column = file.columns.find((c) => c.id === id);
    if (!column) throw `${INVALID}column not found: ${id}`;
    return column;
  }

  /** Index at which a task placed at the start or end of a column goes. */
  function columnPosition(file: DemoFile, column: string | null, atEnd: boolean): number {
    const order = (c: string | null) => (c === null ? 0 : file.columns.findIndex((x) => x.id === c) + 1);
    const target = order(column);
    if (atEnd) {
      let last = -1;
      file.tasks.forEach((t, i) => {
        if (order(t.column) <= target) last = i;
      });
      return last + 1;
    }
    const first = file.tasks.findIndex((t) => order(t.column) >= target);
    return first < 0 ? file.tasks.length : first;
  }

  const noteGiven = (note: unknown): note is string => typeof note === 'string' && note.trim() !== '';

  // Bodies, notes and evidence ends reach the task file; a control character
  // other than a tab (line breaks have their own refusals) is refused first.
  function writtenTexts(intent: Record<string, unknown>): string[] {
    const texts = [intent.body, intent.note].filter((t): t is string => typeof t === 'string');
    const evidence = intent.evidence as { from?: unknown; to?: unknown } | null | undefined;
    if (evidence) texts.push(...[evidence.from, evidence.to].filter((t): t is string => typeof t === 'string'));
    return texts;
  }
  const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/;

  function applyIntent(file: DemoFile, intent: Record<string, unknown>): string | null {
    const type = intent.type;
    const strict = file.completion_policy === 'strict';
    if (writtenTexts(intent).some((t) => CONTROL.test(t))) throw `${INVALID}task body must not contain control characters`;
    switch (type) {
      case 'add_task': {
        const body = String(intent.body ?? '');
        if (body.trim() === '') throw `${INVALID}task body cannot be empty`;
        if (body.includes('<!--') || body.includes('-->')) throw `${INVALID}task body must not contain HTML comment markers`;
        if (/[\r\n]/.test(body)) throw `${INVALID}task fields must remain on one line`;
        const column = typeof intent.column === 'string' ? columnOf(file, intent.column).id : null;
        const id = newId(file);
        file.tasks.splice(columnPosition(file, column, true), 0, task({ id, body, column }));
        recordHistory(file, 'board-add');
        return id;
      }
      case 'set_completed': {
        const index = findTask(file, intent.id);
        const t = file.tasks[index]!;
        const completed = intent.completed === true;
        if (completed && strict && !noteGiven(intent.note)) throw `${INVALID}strict completion requires a note for done`;
        recordHistory(file, completed ? 'board-done' : 'board-undone');
        t.completed = completed;
        if (completed) {
          t.progress = null;
          t.failed_on = null;
        }
        if (typeof intent.note === 'string') t.note = intent.note;
        else if (completed) t.note = null;
        const evidence = intent.evidence as { from?: string; to?: string } | null | undefined;
        if (evidence && evidence.from && evidence.to) t.evidence = `${evidence.from}..${evidence.to}`;
        return null;
      }
      case 'set_partial': {
        const percent = Number(intent.percent);
        if (!(percent >= 1 && percent <= 99)) throw `${INVALID}progress must be between 1 and 99`;
        if (!noteGiven(intent.note)) throw `${INVALID}partial completion requires a note`;
        const t = file.tasks[findTask(file, intent.id)]!;
        recordHistory(file, 'board-partial');
        t.progress = percent;
        t.note = intent.note as string;
        return null;
      }
      case 'set_failed': {
        if (!noteGiven(intent.note)) throw `${INVALID}failed attempt requires a note`;
        const t = file.tasks[findTask(file, intent.id)]!;
        recordHistory(file, 'board-fail');
        t.failed_on = today;
        t.note = intent.note as string;
        return null;
      }
      case 'set_body': {
        const body = String(intent.body ?? '').trim();
        if (body === '') throw `${INVALID}task body cannot be empty`;
        if (/[\r\n]/.test(body)) throw `${INVALID}task body must remain on one line`;
        if (body.includes('<!--') || body.includes('-->')) throw `${INVALID}task body must not contain HTML comment markers`;
        const t = file.tasks[findTask(file, intent.id)]!;
        recordHistory(file, 'board-edit');
        t.body = body;
        return null;
      }
      case 'set_priority': {
        const priority = intent.priority == null ? null : Number(intent.priority);
        if (priority !== null && !(priority >= 1 && priority <= 4)) throw `${INVALID}priority must be between 1 and 4`;
        const index = findTask(file, intent.id);
        const end = intent.scope === 'subtree' ? subtreeEnd(file, index) : index + 1;
        recordHistory(file, 'board-priority');
        for (let i = index; i < end; i++) file.tasks[i]!.priority = priority;
        return null;
      }
      case 'move_task': {
        const index = findTask(file, intent.id);
        const t = file.tasks[index]!;
        const columnId = String(intent.column);
        const dest = file.columns.find((c) => c.id === columnId);
        const note = intent.note;
        if (typeof note === 'string' && /[\r\n]/.test(note)) throw `${INVALID}completion note must remain on one line`;
        const hasNote = noteGiven(note);
        const evidence = intent.evidence as { from?: string; to?: string } | null | undefined;
        const toDone = dest?.done === true;
        if (!toDone && (hasNote || evidence)) throw `${INVALID}completion details require a done destination`;
        if (toDone && !t.completed) {
          if (strict && !hasNote) {
            throw `${INVALID}strict completion requires a note for done; record the outcome instead of moving into Done`;
          }
          if ((t.progress !== null || t.failed_on !== null) && !hasNote) {
            throw `${INVALID}task has partial or failed state; record the outcome instead of moving into Done`;
          }
        }
        const target = (intent.target ?? {}) as { type?: string; task_id?: string };
        const end = subtreeEnd(file, index);
        let neighbour = -1;
        if (target.type === 'before' || target.type === 'after') {
          neighbour = findTask(file, target.task_id);
          if (file.tasks[neighbour]!.column !== columnId) {
            throw `${INVALID}move target ${target.task_id} does not belong to column ${columnId}`;
          }
          if (neighbour >= index && neighbour < end) throw `${INVALID}move target belongs to the task subtree`;
        }
        if (!dest) throw `${INVALID}column not found: ${columnId}`;
        recordHistory(file, 'board-move');
        const moved = file.tasks.splice(index, end - index);
        const base = moved[0]!.indent_level;
        for (const m of moved) {
          m.indent_level -= base;
          m.column = columnId;
          m.completed = toDone;
          if (toDone) {
            m.progress = null;
            m.failed_on = null;
          }
        }
        if (hasNote) moved[0]!.note = note;
        if (toDone && evidence && evidence.from && evidence.to) moved[0]!.evidence = `${evidence.from}..${evidence.to}`;
        let at: number;
        if (target.type === 'before' || target.type === 'after') {
          const anchorId = target.task_id;
          const anchor = file.tasks.findIndex((x) => x.id === anchorId);
          at = target.type === 'before' ? anchor : subtreeEnd(file, anchor);
        } else {
          at = columnPosition(file, columnId, target.type === 'column_end');
        }
        file.tasks.splice(at, 0, ...moved);
        return null;
      }
      default:
        throw `unknown variant \`${String(type)}\``;
    }
  }

  function newId(file: DemoFile): string {
    const taken = new Set(file.tasks.map((t) => t.id));
    let n = file.tasks.length + writes + 1;
    for (;;) {
      const id = `n${(n * 7919).toString(36).padStart(5, '0')}`.slice(0, 8);
      if (!taken.has(id)) return id;
      n += 1;
    }
  }

  const model: DemoModel = {
    scenario,
    today,
    get projectPath() {
      return project?.root ?? null;
    },

    snapshot(sourcePath = null, loose = []) {
      const snap = buildSnapshot(sourcePath, loose);
      view = { source: sourcePath, loose: [...loose] };
      return snap;
    },

    watchedSnapshot() {
      return buildSnapshot(view.source, view.loose);
    },

    mutate(intent, sourcePath = null, projectPath = null, answerView = null) {
      const p = requireProject();
      checkProject(p, projectPath, 'project changed before this write; reload and retry');
      const file = selectWritable(p, sourcePath);
      applyIntent(file, intent);
      written(file);
      if (!answerView) return buildSnapshot(null, []);
      // As a snapshot call for that view right after the write.
      return model.snapshot(answerView.source, answerView.loose);
    },

    openProject(path) {
      if (!project) {
        project = basicProject(today, 'normal');
        if (options.nativeForm) project.multi = true;
      }
      project.root = path.replace(/[\\/]MIRL\.md$/i, '');
      view = { source: null, loose: [] };
      return buildSnapshot(null, []);
    },

    createTaskFile(dir) {
      if (!project || project.root !== dir) return model.openProject(dir);
      if (fileByPath(project, 'MIRL.md')) {
        throw '该目录已有 MIRL.md：直接选择这个项目即可；要接管现有清单请用 `mirl init --adopt`。';
      }
      project.files.unshift(managedFile('MIRL.md', []));
      view = { source: null, loose: [] };
      return buildSnapshot(null, []);
    },

    captureList() {
      return captures.map((c) => ({ ...c }));
    },

    captureAppend(text) {
      if (text === '') throw '随记内容为空';
      if (new TextEncoder().encode(text).length > 25_165_824) throw '随记内容过大';
      const capture = { id: `cap-${captureSeq++}`, created_at: new Date().toISOString(), text };
      captures = [capture, ...captures];
      return { capture: { ...capture }, captures: model.captureList() };
    },

    captureDelete(id) {
      captures = captures.filter((c) => c.id !== id);
      return model.captureList();
    },

    captureTriage(id, column, sourcePath, projectPath) {
      const p = requireProject();
      checkProject(p, projectPath, 'project changed before triage; select the source again');
      const file = selectWritable(p, sourcePath);
      const capture = captures.find((c) => c.id === id);
      const sorted = triagedCaptures.get(id);
      if (!capture && sorted === undefined) throw `该条目不是随记: ${id}`;
      let taskId: string | null | undefined = sorted;
      if (taskId === undefined && capture) {
        taskId = applyIntent(file, { type: 'add_task', body: capture.text.split('\n')[0], column });
        written(file);
        if (taskId !== null) triagedCaptures.set(id, taskId);
      }
      captures = captures.filter((c) => c.id !== id);
      return {
        result: { status: 'completed', task_id: taskId ?? null, message: null },
        snapshot: { status: 'available', value: buildSnapshot(null, []) },
        captures: { status: 'available', value: model.captureList() },
      };
    },

    captureMigrateInbox() {
      return { migrated: 0, archived_to: '' };
    },

    aiList(workspace) {
      const records = ai.filter((r) => workspace == null || r.workspace === workspace).map((r) => ({ ...r }));
      return { records, connected: true };
    },

    aiAck(source, session, digest) {
      const record = findAi(ai, source, session);
      if (typeof record.params_digest === 'string' && record.params_digest !== '') {
        if (digest == null) {
          throw '此记录需要参数摘要确认；先用 `mirl ai get` 查看最新参数，再用 --confirm-digest <摘要> 确认';
        }
        if (digest.trim().toLowerCase() !== record.params_digest.toLowerCase()) {
          throw `参数摘要不匹配（期望 ${record.params_digest}）；记录参数已变化，旧审批失效，请查看最新参数后重新确认`;
        }
      }
      // Acknowledging keeps the host's state; the interface shows such a record as seen.
      record.acked_at = Date.now();
      return { ...record };
    },

    aiUpsert(next) {
      const index = ai.findIndex((r) => r.source === next.source && r.session_id === next.session_id);
      if (index >= 0) ai[index] = { ...ai[index], ...next };
      else ai.push({ ...next });
    },

    aiRemove(source, session) {
      const record = findAi(ai, source, session);
      record.hidden = true;
      return { ...record };
    },

    aiLink(source, session, taskId) {
      const record = findAi(ai, source, session);
      record.task_id = taskId;
      return { ...record };
    },

    aiToTask(source, session, column, sourcePath, projectPath) {
      const p = requireProject();
      checkProject(p, projectPath, 'project changed before this write; reload and retry');
      const record = findAi(ai, source, session);
      const file = selectWritable(p, sourcePath);
      const taskId = applyIntent(file, { type: 'add_task', body: String(record.title ?? session), column })!;
      const created = file.tasks.find((t) => t.id === taskId)!;
      created.note = `来自 ${source} 会话 ${session}`;
      written(file);
      record.task_id = taskId;
      return { task_id: taskId, record: { ...record }, snapshot: { status: 'available', value: buildSnapshot(null, []) } };
    },

    scan(markdown, comments, importInto, sourcePath) {
      const p = requireProject();
      const report = {
        loose_checkboxes: markdown
          ? [
              { path: 'docs/plan.md', line: 12, text: '补上安装说明', completed: false },
              { path: 'README.md', line: 40, text: 'Add a screenshot', completed: true },
            ]
          : [],
        code_comments: comments
          ? [
              { path: 'src/sync.ts', line: 88, marker: 'TODO', text: '重试前等待退避' },
              { path: 'src/board.ts', line: 17, marker: 'FIXME', text: 'drop stale answers' },
            ]
          : [],
        stats: { files_scanned: 42, files_skipped: 3, duplicates_filtered: 1 },
      };
      const found = report.loose_checkboxes.length + report.code_comments.length;
      let rewrite: Record<string, unknown> | null = null;
      if (importInto && found > 0) {
        const file = selectWritable(p, sourcePath);
        const before = fileText(file);
        const lines = [...report.loose_checkboxes.map((c) => c.text), ...report.code_comments.map((c) => `${c.marker}: ${c.text}`)];
        const after = `${before}${lines.map((l) => `- [ ] ${l}\n`).join('')}`;
        rewrite = { proposed: after, base_hash: fnv1a(before), diff: lineDiff(before, after) };
      }
      return { report, rewrite };
    },

    applyRewrite(proposed, baseHash, op, sourcePath, projectPath) {
      const p = requireProject();
      checkProject(p, projectPath, 'project changed before this write; reload and retry');
      const file = selectWritable(p, sourcePath);
      if (baseHash !== fnv1a(fileText(file))) throw 'optimistic lock failed: file changed since it was read; rebase required';
      recordHistory(file, op);
      const parsed = parseFile(proposed, file);
      file.tasks = parsed;
      written(file);
      return buildSnapshot(null, []);
    },

    historyList(sourcePath) {
      requireProject();
      // Newest first, as the native list comes.
      return [...history]
        .reverse()
        .filter((h) => sourcePath == null || h.file === sourcePath)
        .map((h) => ({ version: h.version, at: h.at, file: h.file, op: h.op, bytes: h.text.length, blob: `v${String(h.version).padStart(6, '0')}.snap` }));
    },

    historyPreview(version, sourcePath) {
      const p = requireProject();
      const entry = history.find((h) => h.version === version);
      if (!entry) throw `history version ${version} not found`;
      // A managed file that broke keeps its restore points: they are how it is mended.
      const broken = sourcePath != null ? fileByPath(p, sourcePath) : undefined;
      const file = broken && brokenFiles.has(broken.path) ? broken : selectWritable(p, sourcePath ?? entry.file);
      const current = fileText(file);
      return { proposed: entry.text, base_hash: fnv1a(current), diff: lineDiff(entry.text, current) };
    },

    alignmentPrompt() {
      requireProject();
      return '请逐条核对 MIRL.md 中每个任务记录的状态是否与代码一致；不确定时回答 unknown。';
    },

    contractCheck() {
      requireProject();
      return {
        contract_path: '.bresk/project.yaml',
        enforcement: 'guided',
        findings: [
          { rule: 'tasks-file', severity: 'info', message: 'MIRL.md 已找到', path: 'MIRL.md' },
          { rule: 'session-summary', severity: 'warning', message: '最近的会话没有写总结', path: null },
        ],
      };
    },

    desktopStatus() {
      return { startup_ms: 412, shortcut_status: { status: 'registered' } };
    },

    previewAdopt(sourcePath, loose) {
      const p = requireProject();
      const file = fileByPath(p, sourcePath);
      if (!file || file.status !== 'unmanaged') throw `${INVALID}only an unmanaged valid source can be adopted`;
      const before = fileText(file);
      const after = adoptedText(file, loose);
      return { source_path: sourcePath, proposed: after, base_hash: fnv1a(before), diff: lineDiff(before, after) };
    },

    applyAdopt(sourcePath, baseHash, projectPath, loose) {
      const p = requireProject();
      checkProject(p, projectPath, 'project changed before adoption; review the current source again');
      const file = fileByPath(p, sourcePath);
      if (!file || file.status !== 'unmanaged') throw `${INVALID}only an unmanaged valid source can be adopted`;
      if (baseHash !== fnv1a(fileText(file))) throw 'optimistic lock failed: file changed since it was read; rebase required';
      recordHistory(file, 'adopt');
      if (loose) {
        file.tasks.push(...file.items.map((body) => task({ body })));
        file.items = [];
      }
      file.tasks.forEach((t, i) => {
        t.id ??= `ad${String(i + 1).padStart(4, '0')}`;
      });
      file.status = 'managed';
      file.writable = true;
      written(file);
      return buildSnapshot(null, []);
    },

    columnSetupOptions(sourcePath, expectedProjectPath) {
      const p = requireProject();
      checkProject(p, expectedProjectPath, 'project changed before column setup; review the current source again');
      const file = managedForColumns(p, sourcePath);
      return {
        source_path: sourcePath,
        base_hash: fnv1a(fileText(file)),
        configured: file.columns.length > 0,
        headings: [
          { name: '想法', line: 4, selectable: true, reason: null },
          { name: '已完成', line: 9, selectable: true, reason: null },
        ],
      };
    },

    previewColumns(sourcePath, selection, expectedProjectPath) {
      const p = requireProject();
      checkProject(p, expectedProjectPath, 'project changed before column setup; review the current source again');
      const file = managedForColumns(p, sourcePath);
      const before = fileText(file);
      const columns = columnsFor(selection);
      const after = `${before}${columns.map((c) => `\n## ${c.name}\n`).join('')}`;
      return {
        source_path: sourcePath,
        base_hash: fnv1a(before),
        selection: JSON.parse(JSON.stringify(selection)),
        columns: columns.map((c) => ({ ...c, created: true })),
        proposed: after,
        diff: lineDiff(before, after),
      };
    },

    applyColumns(sourcePath, baseHash, selection, expectedProjectPath) {
      const p = requireProject();
      checkProject(p, expectedProjectPath, 'project changed before column setup; review the current source again');
      const file = managedForColumns(p, sourcePath);
      if (baseHash !== fnv1a(fileText(file))) throw 'optimistic lock failed: file changed since it was read; rebase required';
      recordHistory(file, 'configure-columns');
      file.columns = columnsFor(selection).map(({ id, name, done }) => ({ id, name, done }));
      if (selection.mode === 'defaults_and_start') {
        const start = file.tasks.find((t) => t.id === selection.task_id);
        if (start) start.column = 'doing';
      }
      sortByColumn(file);
      written(file);
      return buildSnapshot(null, []);
    },

    authStatus() {
      return { ...auth };
    },

    login() {
      const expires = Math.floor(Date.now() / 1000) + 3600;
      auth = {
        signed_in: true,
        sub: 'demo-user',
        device_name: 'demo-desktop',
        token_expires_at: expires,
        pending: false,
        proxy_base: '',
        proxy_enabled: true,
        error: null,
      };
      return { ...auth };
    },

    refresh() {
      if (auth.signed_in === true) auth = { ...auth, token_expires_at: Math.floor(Date.now() / 1000) + 3600, error: null };
      return { ...auth };
    },

    externalEdit(sourcePath, body) {
      const p = requireProject();
      const file = sourcePath == null ? p.files.find((f) => f.status === 'managed') : fileByPath(p, sourcePath);
      if (!file) throw `${INVALID}source is not in the discovered project`;
      const column = file.columns[0]?.id ?? null;
      file.tasks.splice(columnPosition(file, column, true), 0, task({ id: newId(file), body, column }));
      written(file);
    },

    externalAddSource(path) {
      const p = requireProject();
      if (fileByPath(p, path)) return;
      p.files.push({
        path,
        status: 'unmanaged',
        writable: false,
        completion_policy: 'normal',
        columns: [],
        tasks: [task({ id: `x${String(p.files.length).padStart(5, '0')}`, body: `${path} 里的第一项` })],
        items: [],
        error: null,
        version: 1,
      });
      writes += 1;
    },

    externalRemove(sourcePath, id) {
      const p = requireProject();
      const file = sourcePath == null ? p.files.find((f) => f.status === 'managed') : fileByPath(p, sourcePath);
      if (!file) throw `${INVALID}source is not in the discovered project`;
      const index = findTask(file, id);
      file.tasks.splice(index, subtreeEnd(file, index) - index);
      written(file);
    },

    externalBreak(sourcePath, error) {
      const file = fileByPath(requireProject(), sourcePath);
      if (!file) throw `${INVALID}source is not in the discovered project`;
      if (error !== null) {
        if (!brokenFiles.has(file.path)) brokenFiles.set(file.path, { status: file.status, writable: file.writable });
        Object.assign(file, { status: 'error', writable: false, error });
      } else {
        const before = brokenFiles.get(file.path);
        if (!before) return;
        brokenFiles.delete(file.path);
        Object.assign(file, before, { error: null });
      }
      written(file);
    },
  };

  function managedForColumns(p: Project, sourcePath: string): DemoFile {
    const file = fileByPath(p, sourcePath);
    if (!file) throw `${INVALID}source is not in the discovered project`;
    if (file.status !== 'managed') throw `${INVALID}source must be managed before configuring columns`;
    if (!file.writable) throw `${INVALID}source is read-only`;
    return file;
  }

  return model;
}

function columnsFor(selection: Record<string, unknown>): Column[] {
  if (selection.mode === 'existing' && Array.isArray(selection.headings)) {
    return (selection.headings as Array<{ name: string; done: boolean }>).map((h, i) => ({
      id: `c${i + 1}`,
      name: h.name,
      done: h.done,
    }));
  }
  return DEFAULT_COLUMNS.map((c) => ({ ...c }));
}

const PREVIEW_BYTES = 16384;

/** The raw text cut to at most 16 KiB of UTF-8, never inside a character. */
function rawPreview(text: string): { text: string; truncated: boolean } {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= PREVIEW_BYTES) return { text, truncated: false };
  let end = PREVIEW_BYTES;
  while (end > 0 && (bytes[end]! & 0xc0) === 0x80) end--;
  return { text: new TextDecoder().decode(bytes.subarray(0, end)), truncated: true };
}

function adoptedText(file: DemoFile, loose: boolean): string {
  const lines = ['---', 'mirl-spec: 1', '---', ''];
  file.tasks.forEach((t, i) => lines.push(`- [${t.completed ? 'x' : ' '}] ${t.body} <!--t:${t.id ?? `ad${String(i + 1).padStart(4, '0')}`}-->`));
  if (loose) file.items.forEach((item, i) => lines.push(`- [ ] ${item} <!--t:ad${String(file.tasks.length + i + 1).padStart(4, '0')}-->`));
  return `${lines.join('\n')}\n`;
}

function renderFile(file: DemoFile): string {
  const lines: string[] = [];
  if (file.status === 'managed') lines.push('---', 'mirl-spec: 1', ...(file.completion_policy === 'strict' ? ['completion-policy: strict'] : []), '---', '');
  const line = (t: Task) => {
    const tokens = [
      t.priority ? `!${t.priority}` : '',
      ...t.tags,
      t.due ? `📅${t.due}` : '',
      t.progress ? `◐${t.progress}` : '',
      t.failed_on ? `⚠${t.failed_on}` : '',
      t.evidence ? `🔗${t.evidence}` : '',
      t.id ? `<!--t:${t.id}-->` : '',
    ].filter(Boolean);
    const out = [`${'  '.repeat(t.indent_level)}- [${t.completed ? 'x' : ' '}] ${[t.body, ...tokens].join(' ')}`];
    if (t.note) out.push(`${'  '.repeat(t.indent_level + 1)}> ${t.note}`);
    return out;
  };
  for (const t of file.tasks.filter((x) => x.column === null)) lines.push(...line(t));
  for (const c of file.columns) {
    lines.push(`## ${c.name}`, '');
    for (const t of file.tasks.filter((x) => x.column === c.id)) lines.push(...line(t));
    lines.push('');
  }
  for (const item of file.items) lines.push(`- ${item}`);
  return `${lines.join('\n')}\n`;
}

/** Reads back a proposed text written by renderFile plus appended "- [ ]" lines. */
function parseFile(text: string, file: DemoFile): Task[] {
  const tasks: Task[] = [];
  let column: string | null = null;
  for (const raw of text.split('\n')) {
    const heading = /^## (.+)$/.exec(raw);
    if (heading) {
      column = file.columns.find((c) => c.name === heading[1])?.id ?? column;
      continue;
    }
    const m = /^( *)- \[([ x])\] (.*)$/.exec(raw);
    if (!m) continue;
    let rest = m[3]!;
    const id = /<!--t:([a-z0-9-]+)-->/.exec(rest)?.[1] ?? null;
    rest = rest.replace(/\s*<!--t:[a-z0-9-]+-->/, '');
    const existing = id ? file.tasks.find((t) => t.id === id) : undefined;
    if (existing) {
      tasks.push({ ...existing, column, completed: m[2] === 'x' });
    } else {
      tasks.push(task({ id: `sc${String(tasks.length + 1).padStart(4, '0')}`, body: rest, column, completed: m[2] === 'x', indent_level: m[1]!.length / 2 }));
    }
  }
  return tasks;
}

function lineDiff(before: string, after: string): Record<string, unknown> {
  const a = before.split('\n');
  const b = after.split('\n');
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  const hunks: Record<string, unknown>[] = [];
  for (let i = 0; i < prefix; i++) hunks.push({ kind: 'context', text: a[i], left_line: i + 1, right_line: i + 1 });
  for (let i = prefix; i < a.length - suffix; i++) hunks.push({ kind: 'removed', text: a[i], left_line: i + 1, right_line: null });
  for (let i = prefix; i < b.length - suffix; i++) hunks.push({ kind: 'added', text: b[i], left_line: null, right_line: i + 1 });
  for (let i = 0; i < suffix; i++) {
    hunks.push({ kind: 'context', text: a[a.length - suffix + i], left_line: a.length - suffix + i + 1, right_line: b.length - suffix + i + 1 });
  }
  return { hunks, added: b.length - suffix - prefix, removed: a.length - suffix - prefix };
}

function findAi(records: Record<string, unknown>[], source: string, session: string): Record<string, unknown> {
  const record = records.find((r) => r.source === source && r.session_id === session);
  if (!record) throw `ai session not found: ${source}/${session}`;
  return record;
}

function demoAiRecords(today: string): Record<string, unknown>[] {
  const base = Date.parse(`${today}T08:00:00Z`) || Date.now();
  const record = (over: Record<string, unknown>) => ({
    source: 'claude',
    session_id: 's-1',
    workspace: 'mirl-demo',
    state: 'running',
    outcome: null,
    title: null,
    question: null,
    reply: null,
    reply_truncated: false,
    changed_files: [],
    changed_file_count: 0,
    open_url: null,
    event_at: base,
    received_at: base,
    acked_at: null,
    hidden: false,
    task_id: null,
    action: null,
    params: null,
    params_digest: null,
    ...over,
  });
  return [
    record({ session_id: 'a11', state: 'waiting', title: '需要确认迁移脚本', question: '可以删除旧的收件箱文件吗？', event_at: base + 3000 }),
    record({ source: 'codex', session_id: 'b22', state: 'failed', outcome: 'error', title: 'Fix flaky sync test', reply: 'Tests still fail on CI', event_at: base + 2000 }),
    record({
      session_id: 'c33',
      state: 'unread',
      outcome: 'completed',
      title: '补齐看板键盘操作',
      reply: '已完成，改动了 3 个文件',
      changed_files: ['src/board/Board.tsx', 'src/board/keys.ts', 'tests/board.test.ts'],
      changed_file_count: 3,
      event_at: base + 1000,
    }),
    record({ source: 'codex', session_id: 'd44', state: 'running', title: '整理依赖', event_at: base }),
  ];
}
