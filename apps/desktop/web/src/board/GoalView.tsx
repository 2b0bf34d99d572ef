import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { appSettingsStore } from '../app/settings';
import type { BoardColumn, BoardTask, Snapshot } from '../bridge/types';
import { Icon, type IconName } from '../shell/Icon';
import { Ribbon } from '../shell/Ribbon';
import type { BoardScreenProps } from '../shell/BoardPlaceholder';
import type { WriteNotice } from './projectBoardController';
import { columnRoles } from './columnRoles';
import { dueSets, type DueSets } from './dueSets';
import { useGoalDropController } from './goalDropController';
import { readGoalLayout, updateGoalLayout, type GoalLayout } from './goalLayout';
import { renderInlineMarkdown } from './inlineMarkdown';
import { sameTask } from './sameTask';
import { UnreadableSources, unreadableSources } from './sources/UnreadableSources';
import { TaskCard, type Priority } from './TaskCard';
import { WindowedList } from './WindowedList';
import type { MoveTargets } from './TaskContextMenu';

type DueFilter = 'all' | 'overdue' | 'today' | 'upcoming';

const filterLabels: Record<Exclude<DueFilter, 'all'>, string> = { overdue: '逾期', today: '今天', upcoming: '7 天内' };

export function RegionToggle({
  axis,
  label,
  collapsed,
  controls,
  onToggle,
}: {
  axis: 'bottom' | 'right';
  label: string;
  collapsed: boolean;
  controls: string;
  onToggle: () => void;
}) {
  const text = collapsed ? `展开${label}` : `收起${label}`;
  const icon: IconName = `panel-${axis}${collapsed ? '-collapsed' : ''}` as IconName;
  return (
    <button
      type="button"
      className="region-toggle icon-action"
      aria-label={text}
      title={text}
      aria-expanded={!collapsed}
      aria-controls={controls}
      onClick={onToggle}
    >
      <Icon name={icon} />
    </button>
  );
}

/** What every card of the board does; one object for the view's life, so cards can skip redraws. */
interface GoalCardActions {
  onSetCompleted: (id: string, completed: boolean) => unknown;
  onSetPartial: (id: string, percent: number, note: string) => Promise<boolean>;
  onSetFailed: (id: string, note: string) => Promise<boolean>;
  onSetBody: (id: string, body: string) => Promise<boolean>;
  onMove: (id: string, column: string) => unknown;
  onSetPriority: (id: string, priority: Priority) => void;
  onConfigureColumns: (task: BoardTask, restoreFocus: HTMLElement | null, start: boolean) => void;
  onDragStart: (id: string) => void;
  onDragEnd: () => void;
}

interface GoalCardProps {
  task: BoardTask;
  variant: 'card' | 'focus' | 'compact';
  columns: BoardColumn[];
  /** The column list's content: a new snapshot with the same columns draws the same. */
  columnsKey: string;
  targets: MoveTargets;
  busy: boolean;
  notice: WriteNotice | null;
  readOnly: boolean;
  bodyEditable: boolean;
  actions: GoalCardActions;
}

// A new snapshot brings new objects for every task; a card whose task reads the same is not redrawn.
const GoalCard = memo(
  function GoalCard({ task, variant, columns, targets, busy, notice, readOnly, bodyEditable, actions }: GoalCardProps) {
    return (
      <TaskCard
        task={task}
        columns={columns}
        moveTargets={targets}
        busy={busy}
        notice={notice}
        readOnly={readOnly}
        variant={variant}
        onSetCompleted={actions.onSetCompleted}
        onSetPartial={actions.onSetPartial}
        onSetFailed={actions.onSetFailed}
        onSetBody={bodyEditable ? actions.onSetBody : undefined}
        onMove={actions.onMove}
        onSetPriority={actions.onSetPriority}
        onConfigureColumns={actions.onConfigureColumns}
        onDragStart={actions.onDragStart}
        onDragEnd={actions.onDragEnd}
      />
    );
  },
  (a, b) =>
    a.variant === b.variant &&
    a.busy === b.busy &&
    a.notice === b.notice &&
    a.readOnly === b.readOnly &&
    a.bodyEditable === b.bodyEditable &&
    a.columnsKey === b.columnsKey &&
    a.actions === b.actions &&
    sameTask(a.task, b.task),
);

function isOpenTask(task: BoardTask, doneIds: ReadonlySet<string>): boolean {
  return !task.completed && !(task.column !== null && doneIds.has(task.column));
}

/** The explicit create of the task file in the open project's folder. */
export function CreateTaskFileOffer({ onCreate, busy }: { onCreate: () => void; busy: boolean }) {
  return (
    <div className="goal-view__scan create-task-file">
      <button type="button" className="solid-action" disabled={busy} onClick={onCreate}>
        {busy ? '创建中…' : '在此项目创建 MIRL.md'}
      </button>
      <span>写入内置模板（Todo / Doing / Done 三列），之后可以扫描这个仓库、从顶部新增任务。</span>
    </div>
  );
}

function sortIntoRegions(tasks: BoardTask[], roles: ReturnType<typeof columnRoles>) {
  const doneIds = new Set(roles.done.map((c) => c.id));
  const focusIds = new Set(roles.focusColumns.map((c) => c.id));
  const focusTasks: BoardTask[] = [];
  const byColumn = new Map<string, BoardTask[]>();
  const unclassified: BoardTask[] = [];
  const doneTasks: BoardTask[] = [];
  // By index: an unoptimised for-of makes an object per step, and this runs once a snapshot.
  for (let i = 0; i < tasks.length; i++) {
    const t = tasks[i]!;
    if (!isOpenTask(t, doneIds)) {
      doneTasks.push(t);
      continue;
    }
    if (t.column === null) {
      unclassified.push(t);
      continue;
    }
    if (focusIds.has(t.column)) focusTasks.push(t);
    let lane = byColumn.get(t.column);
    if (!lane) byColumn.set(t.column, (lane = []));
    lane.push(t);
  }
  return { doneIds, focusTasks, byColumn, unclassified, doneTasks };
}

const taskKey = (prefix: string) => (task: BoardTask, index: number) => task.id ?? `${prefix}${index}`;

function EmptyGoal({
  snapshot,
  onOpenScan,
  onSetLooseSource,
  onCreateTaskFile,
  creating = false,
  onOpenHistory,
}: {
  snapshot: Snapshot;
  onOpenScan?: () => void;
  onCreateTaskFile?: (() => void) | undefined;
  creating?: boolean;
  onOpenHistory?: ((path: string) => void) | undefined;
  onSetLooseSource?: ((path: string, enable: boolean) => Promise<void>) | undefined;
}) {
  const sources = snapshot.sources;
  const unreadable = unreadableSources(snapshot);
  // Not an empty project: the tasks are still in the file, which could not be read.
  if (unreadable) {
    return <UnreadableSources sources={unreadable} className="goal-view goal-view--empty" testId="goal-empty" onOpenHistory={onOpenHistory} />;
  }
  const managed = (sources ?? []).filter((s) => s.status === 'managed');
  const shown = snapshot.selected_source ? managed.filter((s) => s.path === snapshot.selected_source) : managed;
  const readButEmpty = shown.length > 0 && shown.every((s) => s.task_count === 0);
  const subtitle = !sources
    ? 'MIRL.md 已连接'
    : sources.length === 0
      ? '项目目录已打开'
      : readButEmpty
        ? '文件已读取，其中没有复选框'
        : '来源已连接';
  const text = !sources
    ? '从顶部快速新增第一项。它会写回当前项目，而不是留在界面缓存里。'
    : sources.length === 0
      ? '未发现 MIRL.md / MIRL / MIRL.txt，也没有 frontmatter 声明 mirl-spec 的 Markdown。请放入任务文件后刷新；不会自动创建文件。'
      : readButEmpty
        ? `${shown.map((s) => s.path).join('、')} 已接管，但任务只从「- [ ]」复选框行读取，这个文件里一行也没有。若清单拆在其他 Markdown 里，给那些文件加上 frontmatter「mirl-spec: 1」即可被发现并录入；或从顶部新增第一项。`
        : '请选择可写来源后新增第一项。未接管的清单需先预览接管差异。';
  const loose = readButEmpty && onSetLooseSource ? shown.filter((s) => s.loose_candidates > 0) : [];
  const lines = loose.reduce((sum, s) => sum + s.loose_candidates, 0);
  return (
    <section className="goal-view goal-view--empty view-empty" data-testid="goal-empty">
      <h1>还没有 Project Task</h1>
      <p className="goal-view__empty-subtitle">{subtitle}</p>
      <p>{text}</p>
      {sources?.length === 0 && onCreateTaskFile ? (
        <CreateTaskFileOffer onCreate={onCreateTaskFile} busy={creating} />
      ) : null}
      {onOpenScan ? (
        <div className="goal-view__scan">
          <button type="button" className="line-action" onClick={onOpenScan}>
            扫描这个仓库
          </button>
          <span>找出仓库里早已写下、却从未被跟踪的 TODO 注释与 checkbox；扫描只读，不会改任何文件。</span>
        </div>
      ) : null}
      {loose.length > 0 ? (
        <div className="loose-offer">
          <p>
            不过{loose.length === 1 ? `「${loose[0]!.path}」` : `这 ${loose.length} 个文件`}里有「- 」列表项（{lines} 行）。
          </p>
          <p>试试宽松解析（Beta）：把列表项当作任务显示，只读、不改文件，随时可以关闭。普通 Markdown 的列表并不都是任务，请自行判断。</p>
          <div className="loose-offer__actions">
            {loose.map((s) => (
              <button key={s.path} type="button" className="line-action" onClick={() => void onSetLooseSource?.(s.path, true)}>
                {loose.length === 1 ? '启用宽松解析' : `启用：${s.path}`}
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </section>
  );
}

export function GoalView(props: BoardScreenProps) {
  const { snapshot, busyKeys, readOnly, onSetLooseSource, onOpenScan, onCreateTaskFile } = props;
  const [settings] = appSettingsStore();
  const [layout, setLayout] = useState<GoalLayout>(() => readGoalLayout());
  const [filter, setFilter] = useState<DueFilter>('all');
  const changeLayout = (partial: Partial<GoalLayout>) => setLayout((current) => updateGoalLayout(current, partial));

  const roles = useMemo(() => columnRoles(snapshot.columns), [snapshot.columns]);
  const due: DueSets = useMemo(() => dueSets(snapshot), [snapshot]);
  const drop = useGoalDropController({
    snapshot,
    roles,
    readOnly,
    onMove: props.onMove,
    onConfigureColumns: props.onConfigureColumns,
  });
  const columnsKey = useMemo(() => JSON.stringify(snapshot.columns), [snapshot.columns]);
  // One pass over the tasks per snapshot, not per drawing of the board.
  const regions = useMemo(() => sortIntoRegions(snapshot.tasks, roles), [snapshot.tasks, roles]);
  const latest = useRef({ props, drop });
  latest.current = { props, drop };
  // A quick add's card is shown as a moved card is, once a snapshot holds it:
  // kept drawn from the drawing that first holds it, and brought into view
  // before that drawing is painted; again in the drawing of the answer that
  // gives it the program's id, in place of the card drawn ahead.
  const arrived = useRef<{ serial: number; id: string | null }>({ serial: 0, id: null });
  const arrival = props.arrival ?? null;
  const arrivedId = useMemo(
    () => (arrival ? (snapshot.tasks.find((t) => t.id !== null && !arrival.before.has(t.id))?.id ?? null) : null),
    [arrival, snapshot.tasks],
  );
  useLayoutEffect(() => {
    if (!arrival || !arrivedId) return;
    const last = arrived.current;
    if (arrival.serial === last.serial && (arrivedId === last.id || snapshot.tasks.some((t) => t.id === last.id))) return;
    arrived.current = { serial: arrival.serial, id: arrivedId };
    drop.revealArrival(arrivedId);
  }, [arrival, arrivedId, drop, snapshot.tasks]);
  const [actions] = useState<GoalCardActions>(() => ({
    onSetCompleted: (id, completed) => latest.current.props.onSetCompleted(id, completed),
    onSetPartial: (id, percent, note) => latest.current.props.onSetPartial(id, percent, note),
    onSetFailed: (id, note) => latest.current.props.onSetFailed(id, note),
    onSetBody: (id, body) => latest.current.props.onSetBody?.(id, body) ?? Promise.resolve(false),
    onMove: (id, column) => latest.current.drop.moveTask(id, column, false),
    onSetPriority: (id, priority) => {
      const { props: current } = latest.current;
      const found = current.snapshot.tasks.find((t) => t.id === id);
      if (found) void current.onSetPriority(found, priority);
    },
    onConfigureColumns: (task, restoreFocus, start) => latest.current.props.onConfigureColumns(task, restoreFocus, start),
    onDragStart: (id) => latest.current.drop.cardDragProps.onDragStart(id),
    onDragEnd: () => latest.current.drop.cardDragProps.onDragEnd(),
  }));

  if (snapshot.tasks.length === 0) {
    return (
      <EmptyGoal
        snapshot={snapshot}
        onOpenScan={onOpenScan}
        onSetLooseSource={onSetLooseSource}
        onCreateTaskFile={readOnly ? undefined : onCreateTaskFile}
        creating={busyKeys.has('project')}
        onOpenHistory={props.onOpenHistory}
      />
    );
  }

  const { doneIds, focusTasks, byColumn, unclassified, doneTasks } = regions;
  const laneTasks = (column: BoardColumn) => byColumn.get(column.id) ?? [];
  const backlogCount = roles.backlog.reduce((n, c) => n + laneTasks(c).length, 0) + unclassified.length;
  const keep = (task: BoardTask) => filter === 'all' || (task.id !== null && due[filter].has(task.id));

  const focusTitle = roles.focusColumns.length > 1 ? '推进中' : (roles.focus?.name ?? '推进中');
  const backlogTitle = roles.backlog.length === 1 ? roles.backlog[0]!.name : '待办';
  const doneTitle = roles.done.length === 1 ? roles.done[0]!.name : '已完成';
  const hasDone = roles.done.length > 0 || doneTasks.length > 0;
  const targets: MoveTargets = { todo: roles.backlog[0] ?? null, doing: roles.focus, done: roles.done[0] ?? null };

  const sourceWritable = (task: BoardTask) => {
    if (task.source_writable === false) return false;
    if (!snapshot.sources) return true;
    const source = snapshot.sources.find((s) => s.path === task.source_path);
    return Boolean(source && source.status === 'managed' && source.writable);
  };

  const writeNotice = props.writeNotice ?? null;
  const noticeFor = (task: BoardTask) => (task.id !== null && writeNotice?.key === `task:${task.id}` ? writeNotice : null);

  const card = (task: BoardTask, variant: 'card' | 'focus' | 'compact', index: number): ReactNode => (
    <GoalCard
      key={task.id ?? `row-${index}`}
      task={task}
      variant={variant}
      columns={snapshot.columns}
      columnsKey={columnsKey}
      targets={targets}
      busy={task.id !== null && busyKeys.has(`task:${task.id}`)}
      notice={noticeFor(task)}
      readOnly={readOnly}
      bodyEditable={props.onSetBody !== undefined}
      actions={actions}
    />
  );

  const shownFocus = focusTasks.slice(0, layout.focusLimit);
  const queued = focusTasks.slice(layout.focusLimit);
  const focusColumnOf = (task: BoardTask) =>
    snapshot.sources ? roles.focusColumns.find((c) => c.source_path === task.source_path) : roles.focus;

  const focusEmptyText = readOnly
    ? '当前只读，不能开始处理或移动任务。'
    : roles.focus
      ? '把一项工作拖到这里，按它所属来源的推进列开始处理；无列来源会先预览创建列并推进任务。'
      : snapshot.columns.length === 0
        ? '把一项未归列任务拖到这里，或在任务菜单选择「开始处理」。先预览创建默认列并推进此任务，确认后才写入。'
        : '当前来源没有可用的推进列；不会覆盖已有列或借用其他来源的列。';

  const lanes = [...roles.backlog.map((c) => ({ column: c as BoardColumn | null })), ...(unclassified.length ? [{ column: null }] : [])];
  const multiLane = lanes.length >= 2;

  const laneEmpty = (before: number) =>
    before > 0 && filter !== 'all'
      ? '当前筛选下没有任务。'
      : filter === 'today'
        ? '给任务加上截止日期，它们会出现在这里。'
        : '把 Project Task 拖到这里';

  const layoutClass = [
    'goal-layout',
    layout.todoCollapsed ? 'is-todo-collapsed' : '',
    layout.doneCollapsed && hasDone ? 'is-done-collapsed' : '',
    hasDone ? '' : 'has-no-done',
  ]
    .filter(Boolean)
    .join(' ');

  const chips: Array<[DueFilter, string, number]> = [
    ['all', '全部', backlogCount + focusTasks.length],
    ['overdue', '逾期', due.overdue.size],
    ['today', '今天', due.today.size],
    ['upcoming', '7 天内', due.upcoming.size],
  ];

  return (
    <section className="goal-view" data-testid="goal-view">
      <header className="view-heading goal-view__heading">
        <div className="goal-view__title">
          <h1>目标</h1>
          <p className="goal-view__summary">
            {snapshot.tasks.length} 项 Project Task · {focusTasks.length} 项推进中{readOnly ? ' · 只读浏览' : ''}
          </p>
        </div>
        {/* Between the title and the chips, so that the band never runs behind either. */}
        {settings.density !== 'efficient' ? <Ribbon className="ribbon--heading" /> : null}
        <div className="due-summary" role="group" aria-label="按截止日期筛选队列">
          {chips.map(([key, label, count]) => (
            <button
              key={key}
              type="button"
              className={filter === key ? 'due-summary__chip is-active' : 'due-summary__chip'}
              aria-pressed={filter === key}
              data-filter={key}
              disabled={key !== 'all' && count === 0}
              onClick={() => setFilter(key)}
            >
              <span>{label}</span>
              <span className="due-summary__count">{count}</span>
            </button>
          ))}
        </div>
      </header>
      <div className={layoutClass}>
        <section
          className={drop.isDropTarget(roles.focus?.id ?? null, 'focus') ? 'goal-region goal-region--focus is-drop-target' : 'goal-region goal-region--focus'}
          aria-labelledby="goal-focus-title"
          data-region="focus"
          {...drop.dropProps(roles.focus?.id ?? null, 'focus')}
        >
          <header className="goal-region__head">
            <h2 id="goal-focus-title" className="goal-region__title">
              {focusTitle}
            </h2>
            <span className="goal-region__count">{focusTasks.length}</span>
            <div className="focus-limit" role="group" aria-label="同时显示的推进中任务数">
              <span className="focus-limit__label">同时显示</span>
              <button
                type="button"
                className="icon-action"
                aria-label="减少同时显示数"
                disabled={layout.focusLimit <= 1}
                onClick={() => changeLayout({ focusLimit: layout.focusLimit - 1 })}
              >
                <Icon name="minus" />
              </button>
              <span className="focus-limit__value" aria-live="polite">
                {layout.focusLimit}
              </span>
              <button
                type="button"
                className="icon-action"
                aria-label="增加同时显示数"
                disabled={layout.focusLimit >= 5}
                onClick={() => changeLayout({ focusLimit: layout.focusLimit + 1 })}
              >
                <Icon name="plus" />
              </button>
            </div>
          </header>
          <div className="goal-region__body">
            {shownFocus.length > 0 ? (
              <div className={shownFocus.length === 1 ? 'focus-grid is-single' : 'focus-grid'}>
                {shownFocus.map((t, i) => card(t, 'focus', i))}
              </div>
            ) : (
              <div className="focus-empty">
                <strong>还没有推进中的任务</strong>
                <span>{focusEmptyText}</span>
              </div>
            )}
            {queued.length > 0 ? (
              <div className="focus-queue">
                <h3 className="focus-queue__title">
                  「{focusTitle}」还有 {queued.length} 项未展开
                </h3>
                <WindowedList
                  as="ul"
                  className="focus-queue__list"
                  items={queued}
                  itemKey={taskKey('q')}
                  estimate={40}
                  keep={[drop.dragged, drop.revealId, arrivedId]}
                  renderItem={(t, i) => {
                    const target = focusColumnOf(t);
                    const canFront = !readOnly && sourceWritable(t) && t.id !== null && Boolean(target);
                    return (
                      <li key={t.id ?? `q${i}`} className="focus-queue__row" data-queue-id={t.id ?? ''}>
                        <span className="focus-queue__body">{renderInlineMarkdown(t.body)}</span>
                        {t.source_path !== undefined ? <span className="focus-queue__source"> · {t.source_path}</span> : null}
                        {t.progress !== null ? <span className="task-partial">◐ {t.progress}%</span> : null}
                        {canFront ? (
                          <button
                            type="button"
                            className="text-action"
                            disabled={busyKeys.has(`task:${t.id}`)}
                            onClick={() => void drop.moveTask(t.id!, target!.id, true)}
                          >
                            提到最前
                          </button>
                        ) : null}
                      </li>
                    );
                  }}
                />
              </div>
            ) : null}
          </div>
        </section>
        <section
          id="goal-todo-region"
          className={[
            'goal-region goal-region--todo',
            layout.todoCollapsed ? 'is-collapsed' : '',
            layout.todoCollapsed && drop.isDropTarget(roles.backlog[0]?.id ?? null, 'backlog') ? 'is-drop-target' : '',
          ]
            .filter(Boolean)
            .join(' ')}
          aria-labelledby="goal-todo-title"
          data-region="todo"
          {...(layout.todoCollapsed ? drop.dropProps(roles.backlog[0]?.id ?? null, 'backlog') : {})}
        >
          <header className="goal-region__head">
            <h2 id="goal-todo-title" className="goal-region__title">
              {backlogTitle}
            </h2>
            <span className="goal-region__count">{backlogCount}</span>
            {filter !== 'all' && !layout.todoCollapsed ? (
              <span className="goal-region__filter">筛选：{filterLabels[filter]}</span>
            ) : null}
            <RegionToggle
              axis="bottom"
              label="待办"
              collapsed={layout.todoCollapsed}
              controls="goal-todo-region"
              onToggle={() => changeLayout({ todoCollapsed: !layout.todoCollapsed })}
            />
          </header>
          {!layout.todoCollapsed ? (
            <div className="goal-region__body">
              {lanes.length === 0 ? (
                <p className="column-empty">没有待办列；所有活动工作都在 {focusTitle}。</p>
              ) : (
                <div className={multiLane ? 'todo-lanes' : 'todo-lanes is-single'}>
                  {lanes.map(({ column }) => {
                    const before = column ? laneTasks(column) : unclassified;
                    const shown = filter === 'all' ? before : before.filter(keep);
                    const zone = column ? drop.dropProps(column.id, null) : {};
                    const target = column !== null && drop.isDropTarget(column.id, null);
                    return (
                      <div
                        key={column?.id ?? 'unclassified'}
                        className={target ? 'todo-lane is-drop-target' : 'todo-lane'}
                        data-lane={column?.id ?? ''}
                        {...zone}
                      >
                        {column === null ? (
                          <header className="todo-lane__head">
                            <span className="todo-lane__name">未归列</span>
                            <span className="todo-lane__count">{unclassified.length}</span>
                          </header>
                        ) : roles.backlog.length > 1 ? (
                          <header className="todo-lane__head">
                            <span className="todo-lane__name">
                              {column.name}
                              {column.source_path !== undefined ? ` · ${column.source_path}` : ''}
                            </span>
                            <span className="todo-lane__count">{before.length}</span>
                          </header>
                        ) : null}
                        <WindowedList
                          className="todo-lane__cards"
                          items={shown}
                          itemKey={taskKey('row-')}
                          keep={[drop.dragged, drop.revealId, arrivedId]}
                          renderItem={(t, i) => card(t, 'card', i)}
                        >
                          {shown.length === 0 && column !== null ? <p className="column-empty">{laneEmpty(before.length)}</p> : null}
                        </WindowedList>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          ) : null}
        </section>
        {hasDone ? (
          <section
            id="goal-done-region"
            className={[
              'goal-region goal-region--done',
              layout.doneCollapsed ? 'is-collapsed' : '',
              drop.isDropTarget(roles.done[0]?.id ?? null, 'done') ? 'is-drop-target' : '',
            ]
              .filter(Boolean)
              .join(' ')}
            aria-labelledby="goal-done-title"
            data-region="done"
            {...drop.dropProps(roles.done[0]?.id ?? null, 'done')}
          >
            <header className="goal-region__head">
              <Icon name="check" className="goal-region__icon" />
              <h2 id="goal-done-title" className="goal-region__title">
                {doneTitle}
              </h2>
              <span className="goal-region__count">{doneTasks.length}</span>
              <RegionToggle
                axis="right"
                label={doneTitle}
                collapsed={layout.doneCollapsed}
                controls="goal-done-region"
                onToggle={() => changeLayout({ doneCollapsed: !layout.doneCollapsed })}
              />
            </header>
            {!layout.doneCollapsed ? (
              <div className="goal-region__body">
                {doneTasks.length === 0 ? (
                  <p className="column-empty">完成的工作会归档在这里</p>
                ) : (
                  <WindowedList
                    className="done-list"
                    items={doneTasks}
                    itemKey={taskKey('d')}
                    estimate={90}
                    keep={[drop.dragged, drop.revealId, arrivedId]}
                    renderItem={(t, i) => (
                      <div className="task-card-wrap">
                        {roles.done.length > 0 && !(t.column !== null && doneIds.has(t.column)) ? (
                          <p className="task-card-wrap__note">
                            仍在「{snapshot.columns.find((c) => c.id === t.column)?.name ?? '未归列'}」，拖动或打开菜单归档到「{doneTitle}」
                          </p>
                        ) : null}
                        {card(t, 'compact', i)}
                      </div>
                    )}
                  />
                )}
              </div>
            ) : null}
          </section>
        ) : null}
      </div>
      <div className="sr-only" role="status" aria-live="polite" data-testid="goal-announcement">
        {drop.announcement}
      </div>
    </section>
  );
}
