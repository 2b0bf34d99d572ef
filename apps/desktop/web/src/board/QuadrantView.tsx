import { memo, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import type { BoardColumn, BoardTask, Snapshot } from '../bridge/types';
import type { BoardScreenProps } from '../shell/BoardPlaceholder';
import { formatDueDate } from '../shell/display';
import { columnRoles } from './columnRoles';
import { dueSets, type DueSets } from './dueSets';
import { startDragAutoScroll } from './dragAutoScroll';
import { inlineMarkdownText, renderInlineMarkdown } from './inlineMarkdown';
import { buildTaskGroups, groupTasks, isOpenTask, someGroupTask, type TaskGroup } from './taskGroups';
import { TaskCard, type Priority } from './TaskCard';
import type { MoveTargets } from './TaskContextMenu';
import type { WriteNotice } from './projectBoardController';
import { sameTask } from './sameTask';
import { WindowedList } from './WindowedList';
import { UnreadableSources, unreadableSources } from './sources/UnreadableSources';

type DueFilter = 'all' | 'overdue' | 'today' | 'upcoming';
type Level = 1 | 2 | 3 | 4;
/** A drop zone: a priority cell, or null for the tray. */
type Zone = Level | null;

const cells: ReadonlyArray<{ level: Level; label: string }> = [
  { level: 1, label: '最高' },
  { level: 2, label: '高' },
  { level: 3, label: '中' },
  { level: 4, label: '低' },
];

const chipLabels: ReadonlyArray<[DueFilter, string]> = [
  ['all', '全部'],
  ['overdue', '逾期'],
  ['today', '今天'],
  ['upcoming', '7 天内'],
];

export const STALE_DRAG_TEXT = '任务已在外部更新，本次拖动已取消';
const NO_DATE = '9999-99-99';

const zoneLabel = (zone: Zone) => (zone === null ? '未定级' : `!${zone}`);
const zoneKey = (zone: Zone) => (zone === null ? 'tray' : String(zone));

function sourceWritable(snapshot: Snapshot, task: BoardTask): boolean {
  if (task.source_writable === false) return false;
  if (!snapshot.sources) return true;
  const source = snapshot.sources.find((s) => s.path === task.source_path);
  return Boolean(source && source.status === 'managed' && source.writable);
}

/** Focus-column groups first, then by the root's due date; ties keep the snapshot's order. */
export function orderGroups<T extends BoardTask>(groups: TaskGroup<T>[], focusIds: ReadonlySet<string>): TaskGroup<T>[] {
  const rank = (g: TaskGroup<T>) => (g.task.column !== null && focusIds.has(g.task.column) ? 0 : 1);
  const due = (g: TaskGroup<T>) => g.task.due ?? NO_DATE;
  return groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => rank(a.group) - rank(b.group) || (due(a.group) < due(b.group) ? -1 : due(a.group) > due(b.group) ? 1 : 0) || a.index - b.index)
    .map((x) => x.group);
}

const groupKey = (group: TaskGroup<BoardTask>, index: number) => group.task.id ?? `g${index}`;

/** The line that closes a group's root card, or null for a group without sub-tasks. */
export function groupSummary(group: TaskGroup<BoardTask>): string | null {
  const tasks = groupTasks(group);
  if (tasks.length < 2) return null;
  const mixed = tasks.some((t) => t.priority !== group.task.priority);
  return `${tasks.length - 1} 个子任务 · 整组改档${mixed ? ' · 组内原优先级不同' : ''}`;
}

function SubTasks({
  parent,
  groups,
  locked,
  onSetCompleted,
}: {
  parent: BoardTask;
  groups: TaskGroup<BoardTask>[];
  /** Ids of sub-tasks whose checkbox is disabled (read-only, unwritable or busy). */
  locked: ReadonlySet<string>;
  onSetCompleted: (id: string, completed: boolean) => unknown;
}) {
  return (
    <ul className="quadrant-children" aria-label={`“${inlineMarkdownText(parent.body)}”的子任务`}>
      {groups.map((child, index) => {
        const t = child.task;
        const title = inlineMarkdownText(t.body);
        const disabled = t.id === null || locked.has(t.id);
        return (
          <li key={t.id ?? `c${index}`} className={t.completed ? 'quadrant-child is-complete' : 'quadrant-child'} data-child-id={t.id ?? ''}>
            <div className="quadrant-child__row">
              <button
                type="button"
                className="task-check"
                aria-pressed={t.completed}
                aria-label={t.completed ? `将“${title}”标为未完成` : `完成“${title}”`}
                disabled={disabled}
                onClick={(event) => {
                  event.stopPropagation();
                  if (t.id !== null) void onSetCompleted(t.id, !t.completed);
                }}
              >
                {t.completed ? '✓' : null}
              </button>
              <div className="quadrant-child__main">
                <p className="quadrant-child__body">{renderInlineMarkdown(t.body)}</p>
                <div className="quadrant-child__meta">
                  <span className={t.priority === null ? 'priority priority--0' : `priority priority--${t.priority}`}>
                    {t.priority === null ? '未定级' : `!${t.priority}`}
                  </span>
                  {t.due !== null ? <span className="due-date">{formatDueDate(t.due)}</span> : null}
                  {t.progress !== null && !t.completed ? <span className="task-partial">◐ {t.progress}%</span> : null}
                  {t.failed_on !== null ? <span className="task-failed">⚠ {t.failed_on}</span> : null}
                  {t.tags.map((tag) => (
                    <span key={tag} className="task-tag">
                      {tag.startsWith('#') ? tag : `#${tag}`}
                    </span>
                  ))}
                </div>
                {t.note !== null ? <p className="task-note">↳ {t.note}</p> : null}
              </div>
            </div>
            {child.children.length > 0 ? (
              <SubTasks parent={t} groups={child.children} locked={locked} onSetCompleted={onSetCompleted} />
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

/** Handlers that stay the same object for the life of the screen; they read the latest props. */
interface GroupActions {
  changeGroup(rootId: string, priority: Zone): void;
  onSetCompleted(id: string, completed: boolean): unknown;
  onSetPartial(id: string, percent: number, note: string): Promise<boolean>;
  onSetFailed(id: string, note: string): Promise<boolean>;
  onSetBody(id: string, body: string): Promise<boolean>;
  onMove(id: string, column: string): unknown;
  onConfigureColumns(task: BoardTask, restoreFocus: HTMLElement | null, start: boolean): void;
  dragStart(id: string): void;
  dragEnd(): void;
}

interface GroupProps {
  group: TaskGroup<BoardTask>;
  columns: BoardColumn[];
  targets: MoveTargets;
  busy: boolean;
  notice: WriteNotice | null;
  readOnly: boolean;
  isInFocus: boolean;
  locked: ReadonlySet<string>;
  /** Everything besides the tasks that the drawing depends on; equal keys draw the same. */
  drawKey: string;
  actions: GroupActions;
}

function sameGroup(a: TaskGroup<BoardTask>, b: TaskGroup<BoardTask>): boolean {
  return (
    sameTask(a.task, b.task) && a.children.length === b.children.length && a.children.every((c, i) => sameGroup(c, b.children[i]!))
  );
}

// A new snapshot brings new task objects for every task; compare by content so unchanged groups are not redrawn.
const QuadrantGroup = memo(
  function QuadrantGroup({ group, columns, targets, busy, notice, readOnly, isInFocus, locked, actions }: GroupProps) {
    const root = group.task;
    const summary = groupSummary(group);
    const mixed = someGroupTask(group, (t) => t.priority !== root.priority);
    return (
      <div className="quadrant-task-group" data-group-id={root.id ?? ''}>
        <TaskCard
          task={root}
          columns={columns}
          moveTargets={targets}
          busy={busy}
          notice={notice}
          readOnly={readOnly}
          variant="quadrant"
          isInFocus={isInFocus}
          allowCurrentPriority={mixed}
          onSetCompleted={actions.onSetCompleted}
          onSetPartial={actions.onSetPartial}
          onSetFailed={actions.onSetFailed}
          onSetBody={readOnly ? undefined : actions.onSetBody}
          onMove={actions.onMove}
          onSetPriority={(id: string, priority: Priority) => actions.changeGroup(id, priority)}
          onConfigureColumns={actions.onConfigureColumns}
          onDragStart={actions.dragStart}
          onDragEnd={actions.dragEnd}
        >
          {summary ? (
            <div
              className="quadrant-group"
              // Only the root card is dragged; a drag begun on a sub-task row goes nowhere.
              onDragStart={(event) => {
                event.preventDefault();
                event.stopPropagation();
              }}
            >
              <p className="quadrant-group__summary">{summary}</p>
              <SubTasks parent={root} groups={group.children} locked={locked} onSetCompleted={actions.onSetCompleted} />
            </div>
          ) : null}
        </TaskCard>
      </div>
    );
  },
  (a, b) => a.drawKey === b.drawKey && a.actions === b.actions && sameGroup(a.group, b.group),
);

export function QuadrantView(props: BoardScreenProps) {
  const { snapshot, busyKeys, readOnly } = props;
  const writeNotice = props.writeNotice ?? null;
  const [filter, setFilter] = useState<DueFilter>('all');
  const [dragged, setDraggedState] = useState<string | null>(null);
  const draggedRef = useRef<string | null>(null);
  const [zone, setZone] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const latest = useRef(props);
  latest.current = props;

  const setDragged = (id: string | null) => {
    draggedRef.current = id;
    setDraggedState(id);
  };

  const [actions] = useState<GroupActions>(() => ({
    changeGroup(rootId, priority) {
      const group = buildTaskGroups(latest.current.snapshot).find((g) => g.task.id === rootId);
      if (group) void changeGroupRef.current(group, priority);
    },
    onSetCompleted: (id, completed) => latest.current.onSetCompleted(id, completed),
    onSetPartial: (id, percent, note) => latest.current.onSetPartial(id, percent, note),
    onSetFailed: (id, note) => latest.current.onSetFailed(id, note),
    onSetBody: (id, body) => latest.current.onSetBody?.(id, body) ?? Promise.resolve(false),
    onMove: (id, column) => latest.current.onMove(id, column),
    onConfigureColumns: (task, restoreFocus, start) => latest.current.onConfigureColumns(task, restoreFocus, start),
    dragStart: (id) => setDragged(id),
    dragEnd: () => {
      setDragged(null);
      setZone(null);
    },
  }));
  const changeGroupRef = useRef<(group: TaskGroup<BoardTask>, priority: Zone) => Promise<void>>(async () => undefined);

  const roles = useMemo(() => columnRoles(snapshot.columns), [snapshot.columns]);
  const due: DueSets = useMemo(() => dueSets(snapshot), [snapshot]);
  const groups = useMemo(() => buildTaskGroups(snapshot), [snapshot]);

  // The cells' ordered groups per filter, worked out once per snapshot (a drag redraws the screen often).
  const zones = useMemo(() => {
    const focusIds = new Set(roles.focusColumns.map((c) => c.id));
    const byFilter = new Map<DueFilter, Map<Zone, TaskGroup<BoardTask>[]>>();
    return {
      get(key: DueFilter): Map<Zone, TaskGroup<BoardTask>[]> {
        let found = byFilter.get(key);
        if (!found) {
          const kept = key === 'all' ? groups : groups.filter((g) => someGroupTask(g, (t) => t.id !== null && due[key].has(t.id)));
          const split = new Map<Zone, TaskGroup<BoardTask>[]>();
          for (const g of orderGroups(kept, focusIds)) {
            const list = split.get(g.task.priority as Zone);
            if (list) list.push(g);
            else split.set(g.task.priority as Zone, [g]);
          }
          byFilter.set(key, (found = split));
        }
        return found;
      },
    };
  }, [groups, roles, due]);

  // A new snapshot that lost the dragged root ends the drag.
  useEffect(() => {
    const id = draggedRef.current;
    if (id === null || groups.some((g) => g.task.id === id)) return;
    setDragged(null);
    setZone(null);
    setAnnouncement(STALE_DRAG_TEXT);
  }, [groups]);

  useEffect(() => (dragged === null ? undefined : startDragAutoScroll()), [dragged]);

  if (snapshot.tasks.length === 0) {
    const unreadable = unreadableSources(snapshot);
    if (unreadable) {
      return (
        <UnreadableSources
          sources={unreadable}
          className="quadrant-view quadrant-view--empty"
          testId="quadrant-empty"
          onOpenHistory={props.onOpenHistory}
        />
      );
    }
    return (
      <section className="quadrant-view quadrant-view--empty view-empty" data-testid="quadrant-empty">
        <p className="quadrant-view__kicker">MIRL.md 已连接</p>
        <h1>还没有 Project Task</h1>
        <p>从顶部快速新增第一项，再把它拖进一个优先级档位。</p>
      </section>
    );
  }

  const doneIds = new Set(roles.done.map((c) => c.id));
  const focusIds = new Set(roles.focusColumns.map((c) => c.id));
  const openTasks = snapshot.tasks.filter((t) => isOpenTask(t, doneIds));
  const openIds = new Set(openTasks.map((t) => t.id).filter((id): id is string => id !== null));
  const unrated = groups.filter((g) => g.task.priority === null);
  const targets: MoveTargets = { todo: roles.backlog[0] ?? null, doing: roles.focus, done: roles.done[0] ?? null };

  const count = (key: DueFilter) => (key === 'all' ? openTasks.length : [...due[key]].filter((id) => openIds.has(id)).length);
  const inZone = (z: Zone) => zones.get(filter)!.get(z) ?? [];

  const groupBusy = (group: TaskGroup<BoardTask>) => someGroupTask(group, (t) => t.id !== null && busyKeys.has(`task:${t.id}`));

  const changeGroup = (changeGroupRef.current = async (group: TaskGroup<BoardTask>, priority: Zone) => {
    const current = latest.current;
    const root = group.task;
    if (!root.id || current.readOnly || !sourceWritable(current.snapshot, root) || groupBusy(group)) return;
    const title = inlineMarkdownText(root.body);
    const label = zoneLabel(priority);
    setAnnouncement(`正在把“${title}”整组移到${label}`);
    let ok = false;
    try {
      ok = await current.onSetPriority(root, priority);
    } catch {
      ok = false;
    }
    setAnnouncement(ok ? `“${title}”整组已移到${label}` : `“${title}”整组没有改动`);
  });

  // A dragenter accepts as a dragover does: WebKit decides a drop released on
  // arrival from the dragenter alone.
  const acceptDrag = (z: Zone) => (event: DragEvent<HTMLElement>) => {
    if (draggedRef.current === null || latest.current.readOnly) {
      event.dataTransfer.dropEffect = 'none';
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    setZone(zoneKey(z));
  };

  const zoneProps = (z: Zone) => ({
    'data-zone': zoneKey(z),
    onDragEnter: acceptDrag(z),
    onDragOver: acceptDrag(z),
    onDragLeave(event: DragEvent<HTMLElement>) {
      const next = event.relatedTarget;
      if (next instanceof Node && event.currentTarget.contains(next)) return;
      setZone((current) => (current === zoneKey(z) ? null : current));
    },
    onDrop(event: DragEvent<HTMLElement>) {
      event.preventDefault();
      const id = draggedRef.current;
      setDragged(null);
      setZone(null);
      if (id === null || latest.current.readOnly) return;
      const group = buildTaskGroups(latest.current.snapshot).find((g) => g.task.id === id);
      if (!group) return;
      if (someGroupTask(group, (t) => t.priority !== z)) void changeGroup(group, z);
    },
  });

  const columnsKey = JSON.stringify(snapshot.columns);
  const targetsKey = [targets.todo?.id, targets.doing?.id, targets.done?.id].join('\n');
  const groupCard = (group: TaskGroup<BoardTask>, index: number) => {
    const tasks = groupTasks(group);
    const locked = new Set<string>();
    for (const t of tasks) {
      if (t.id !== null && (readOnly || !sourceWritable(snapshot, t) || busyKeys.has(`task:${t.id}`))) locked.add(t.id);
    }
    const busy = groupBusy(group);
    // A refused write to any task of the group is told on the group's card.
    const notice = writeNotice && tasks.some((t) => t.id !== null && writeNotice.key === `task:${t.id}`) ? writeNotice : null;
    const isInFocus = group.task.column !== null && focusIds.has(group.task.column);
    return (
      <QuadrantGroup
        key={group.task.id ?? `g${index}`}
        group={group}
        columns={snapshot.columns}
        targets={targets}
        busy={busy}
        notice={notice}
        readOnly={readOnly}
        isInFocus={isInFocus}
        locked={locked}
        drawKey={[columnsKey, targetsKey, busy, notice ? `${notice.title}\n${notice.detail}` : '', readOnly, isInFocus, [...locked].join('\n')].join('\u0000')}
        actions={actions}
      />
    );
  };

  const trayGroups = inZone(null);

  return (
    <section className={dragged !== null ? 'quadrant-view is-dragging' : 'quadrant-view'} data-testid="quadrant-view">
      <header className="view-heading quadrant-view__heading">
        <div className="quadrant-view__title">
          <h1>优先级象限</h1>
          <p className="quadrant-view__summary">
            {groups.length} 个任务组 · {openTasks.length} 项未完成 · {unrated.length} 组未定级{readOnly ? ' · 只读浏览' : ''}
          </p>
        </div>
        <div className="due-summary" role="group" aria-label="按截止日期筛选象限">
          {chipLabels.map(([key, label]) => {
            const n = count(key);
            return (
              <button
                key={key}
                type="button"
                className={filter === key ? 'due-summary__chip is-active' : 'due-summary__chip'}
                aria-pressed={filter === key}
                data-filter={key}
                disabled={key !== 'all' && n === 0}
                onClick={() => setFilter(key)}
              >
                <span>{label}</span>
                <span className="due-summary__count">{n}</span>
              </button>
            );
          })}
        </div>
      </header>
      {openTasks.length === 0 ? <p className="quadrant-all-done">未完成的工作都清空了，已完成在「目标」页</p> : null}
      <div className="quadrant-grid">
        {cells.map(({ level, label }) => {
          const shown = inZone(level);
          return (
            <section
              key={level}
              className={zone === String(level) ? `quadrant-cell quadrant-cell--${level} is-drop-target` : `quadrant-cell quadrant-cell--${level}`}
              aria-label={`!${level} ${label}`}
              {...zoneProps(level)}
            >
              <header className="quadrant-cell__head">
                <span className={`priority-dot priority-dot--${level}`} aria-hidden="true" />
                <strong className="quadrant-cell__level">!{level}</strong>
                <span className="quadrant-cell__label">{label}</span>
                <span className="quadrant-cell__count">{shown.length} 组</span>
              </header>
              <WindowedList className="quadrant-cell__body" items={shown} itemKey={groupKey} keep={[dragged]} estimate={150} renderItem={groupCard}>
                {shown.length === 0 ? (
                  <p className="quadrant-empty">{filter === 'all' ? `拖到这里标为 !${level}` : '当前筛选下没有任务'}</p>
                ) : null}
              </WindowedList>
            </section>
          );
        })}
      </div>
      <section
        className={zone === 'tray' ? 'unranked-tray is-drop-target' : 'unranked-tray'}
        aria-label="未定级"
        {...zoneProps(null)}
      >
        <header className="unranked-tray__head">
          <span className="priority-dot priority-dot--0" aria-hidden="true" />
          <h2 className="unranked-tray__title">未定级 {unrated.length}</h2>
        </header>
        {unrated.length === 0 ? (
          <p className="quadrant-empty">所有任务组都已定级</p>
        ) : trayGroups.length === 0 ? (
          <p className="quadrant-empty">当前筛选下没有任务</p>
        ) : (
          <WindowedList
            className="unranked-tray__list"
            items={trayGroups}
            itemKey={groupKey}
            keep={[dragged]}
            estimate={150}
            renderItem={groupCard}
          />
        )}
      </section>
      <div className="sr-only" role="status" aria-live="polite" data-testid="quadrant-announcement">
        {announcement}
      </div>
    </section>
  );
}
