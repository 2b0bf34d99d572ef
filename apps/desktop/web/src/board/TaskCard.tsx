import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import type { BoardColumn, BoardTask } from '../bridge/types';
import { Icon } from '../shell/Icon';
import { formatDueDate, shortTaskId } from '../shell/display';
import { useReaderLinkMenu } from '../shell/useReaderLinkMenu';
import { BodyEditor } from './BodyEditor';
import { columnRoles } from './columnRoles';
import { inlineNodesText, parseInlineMarkdown, renderInlineNodes } from './inlineMarkdown';
import { OutcomeInline, type OutcomeKind } from './OutcomeInline';
import { buttonMenuPoint, cardMenuPoint } from './placement';
import { TaskContextMenu, type MoveTargets } from './TaskContextMenu';

export type TaskCardVariant = 'card' | 'focus' | 'compact' | 'quadrant';
export type Priority = 1 | 2 | 3 | 4 | null;

export interface TaskCardProps {
  task: BoardTask;
  columns: BoardColumn[];
  moveTargets: MoveTargets;
  busy: boolean;
  /** Why the last write to this task was refused; the card shows it until it is withdrawn. */
  notice?: { title: string; detail: string } | null;
  readOnly: boolean;
  variant?: TaskCardVariant;
  isInFocus?: boolean;
  allowCurrentPriority?: boolean;
  onSetCompleted: (id: string, completed: boolean) => unknown;
  onSetPartial?: ((id: string, percent: number, note: string) => Promise<boolean>) | undefined;
  onSetFailed?: ((id: string, note: string) => Promise<boolean>) | undefined;
  onSetBody?: ((id: string, body: string) => Promise<boolean>) | undefined;
  onMove?: ((id: string, column: string) => unknown) | undefined;
  onSetPriority?: ((id: string, priority: Priority) => unknown) | undefined;
  onConfigureColumns?: ((task: BoardTask, restoreFocus: HTMLElement | null, start: boolean) => void) | undefined;
  onDragStart?: ((id: string) => void) | undefined;
  onDragEnd?: (() => void) | undefined;
  children?: ReactNode;
}

/** Today's local date as YYYY-MM-DD. */
export function localToday(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

interface OwnColumns {
  ownColumns: BoardColumn[];
  targets: MoveTargets;
}

// The columns of each source and their move targets, worked out once per column list
// rather than once per card (a board draws thousands of cards over a handful of sources).
const ownColumnsCache = new WeakMap<BoardColumn[], Map<string, OwnColumns>>();

function ownColumnsOf(columns: BoardColumn[], sourcePath: string): OwnColumns {
  let bySource = ownColumnsCache.get(columns);
  if (!bySource) {
    bySource = new Map();
    ownColumnsCache.set(columns, bySource);
  }
  let found = bySource.get(sourcePath);
  if (!found) {
    const own = columns.filter((c) => c.source_path === sourcePath);
    const roles = columnRoles(own);
    found = { ownColumns: own, targets: { todo: roles.backlog[0] ?? null, doing: roles.focus, done: roles.done[0] ?? null } };
    bySource.set(sourcePath, found);
  }
  return found;
}

interface MenuAt {
  x: number;
  y: number;
  restore: HTMLElement | null;
}

function focusLater(element: HTMLElement | null) {
  requestAnimationFrame(() => {
    if (element && element.isConnected) element.focus({ preventScroll: true });
  });
}

export function TaskCard({
  task,
  columns,
  moveTargets,
  busy,
  notice = null,
  readOnly: viewReadOnly,
  variant = 'card',
  isInFocus = false,
  allowCurrentPriority = false,
  onSetCompleted,
  onSetPartial,
  onSetFailed,
  onSetBody,
  onMove,
  onSetPriority,
  onConfigureColumns,
  onDragStart,
  onDragEnd,
  children,
}: TaskCardProps) {
  const [outcome, setOutcome] = useState<OutcomeKind | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const cardRef = useRef<HTMLElement | null>(null);
  const bodyRef = useRef<HTMLParagraphElement | null>(null);
  const links = useReaderLinkMenu();

  const id = task.id;
  const readOnly = viewReadOnly || task.source_writable === false;
  // One parse of the body serves the drawn text and the plain title.
  const bodyNodes = useMemo(() => parseInlineMarkdown(task.body), [task.body]);
  const title = useMemo(() => inlineNodesText(bodyNodes), [bodyNodes]);

  const { ownColumns, targets } =
    task.source_path === undefined ? { ownColumns: columns, targets: moveTargets } : ownColumnsOf(columns, task.source_path);

  const setupPossible = Boolean(onConfigureColumns) && task.source_path !== undefined && ownColumns.length === 0 && !readOnly;
  const menuEnabled =
    id !== null && (ownColumns.length > 1 || Boolean(onSetPriority) || setupPossible) && !busy && !readOnly;
  const outcomeAllowed = id !== null && !readOnly && !task.completed;
  const priorityKeys = id !== null && Boolean(onSetPriority) && !busy && !readOnly;
  const bodyEditable = id !== null && Boolean(onSetBody) && !readOnly;
  const startPossible = setupPossible && Boolean(task.local_id) && task.column === null && !task.completed;

  // The outcome form closes by itself once the task is completed.
  useEffect(() => {
    if (task.completed) setOutcome(null);
  }, [task.completed]);

  const openMenu = (at: { x: number; y: number }, restore: HTMLElement | null) => {
    if (!menuEnabled || outcome || editorOpen) return;
    setMenu({ ...at, restore });
  };

  const closeMenu = (restoreFocus: boolean) => {
    const restore = menu?.restore ?? null;
    setMenu(null);
    if (restoreFocus) focusLater(restore);
  };

  const openEditor = () => {
    setMenu(null);
    setEditorOpen(true);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget || outcome) return;
    const plain = !event.metaKey && !event.ctrlKey && !event.altKey;
    let handled = false;
    if ((event.key === 'Enter' || event.key === 'F2') && plain && id !== null) {
      openEditor();
      handled = true;
    } else if (/^[0-4]$/.test(event.key) && plain && priorityKeys && id !== null) {
      const digit = Number(event.key);
      onSetPriority?.(id, digit === 0 ? null : (digit as Priority));
      handled = true;
    } else if ((event.key === 'F10' && event.shiftKey) || event.key === 'ContextMenu') {
      const rect = event.currentTarget.getBoundingClientRect();
      openMenu(cardMenuPoint({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }), event.currentTarget);
      handled = true;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  const onDragStartCard = (event: DragEvent<HTMLElement>) => {
    if (id === null || editorOpen) {
      event.preventDefault();
      return;
    }
    setMenu(null);
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', id);
    onDragStart?.(id);
  };

  const overdue = !task.completed && task.due !== null && /^\d{4}-\d{2}-\d{2}$/.test(task.due) && task.due < localToday();
  const showProgress = !task.completed && task.progress !== null;
  const showFailed = !task.completed && task.failed_on !== null;
  const focus = variant === 'focus';

  const classes = [
    'task-card',
    `task-card--${variant}`,
    task.completed ? 'is-complete' : '',
    busy ? 'is-busy' : '',
    outcome ? 'is-editing' : '',
    editorOpen ? 'is-editing-body' : '',
    isInFocus ? 'is-in-focus' : '',
    readOnly ? 'is-read-only' : '',
  ]
    .filter(Boolean)
    .join(' ');

  const toolButtons = (withText: boolean) => (
    <>
      {outcomeAllowed ? (
        <>
          <button
            type="button"
            className="outcome-button"
            aria-label={`部分完成“${title}”`}
            title="记录部分完成"
            aria-expanded={outcome === 'partial'}
            disabled={busy}
            onClick={(event) => {
              event.stopPropagation();
              setOutcome((o) => (o === 'partial' ? null : 'partial'));
            }}
          >
            <Icon name="half" />
            {withText ? <span>部分完成</span> : null}
          </button>
          <button
            type="button"
            className="outcome-button"
            aria-label={`记录“${title}”的失败`}
            title="记录失败"
            aria-expanded={outcome === 'failed'}
            disabled={busy}
            onClick={(event) => {
              event.stopPropagation();
              setOutcome((o) => (o === 'failed' ? null : 'failed'));
            }}
          >
            <Icon name="alert" />
            {withText ? <span>记录失败</span> : null}
          </button>
        </>
      ) : null}
      {!readOnly && id !== null ? (
        <button
          type="button"
          className="move-menu"
          aria-label={`打开“${title}”的任务菜单`}
          title="任务菜单"
          aria-haspopup="menu"
          aria-expanded={menu !== null}
          disabled={!menuEnabled}
          onClick={(event) => {
            event.stopPropagation();
            const rect = event.currentTarget.getBoundingClientRect();
            openMenu(buttonMenuPoint({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }), event.currentTarget);
          }}
        >
          <Icon name="move" />
          {withText ? <span>移动</span> : null}
        </button>
      ) : null}
    </>
  );

  const progressLabel = showProgress ? (
    <span className="task-partial" aria-label={`已完成 ${task.progress}%`}>
      ◐ {task.progress}%
    </span>
  ) : null;

  return (
    <article
      ref={cardRef}
      className={classes}
      tabIndex={0}
      data-task-id={id ?? ''}
      aria-label={`${task.completed ? '已完成' : '未完成'} Project Task：${title}`}
      aria-disabled={readOnly || undefined}
      draggable={menuEnabled && !outcome && !editorOpen}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        if (!menuEnabled || outcome || editorOpen) return;
        event.preventDefault();
        openMenu({ x: event.clientX, y: event.clientY }, cardRef.current);
      }}
      onDragStart={onDragStartCard}
      onDragEnd={() => onDragEnd?.()}
    >
      <div className="task-card__top">
        <button
          type="button"
          className="task-check"
          aria-pressed={task.completed}
          aria-label={task.completed ? `将“${title}”标为未完成` : `完成“${title}”`}
          disabled={readOnly || busy || id === null}
          onClick={(event) => {
            event.stopPropagation();
            if (id !== null) void onSetCompleted(id, !task.completed);
          }}
        >
          {task.completed ? <Icon name="check" /> : null}
        </button>
        <code className="task-id">{shortTaskId(task.local_id ?? task.id)}</code>
        {task.source_path !== undefined ? (
          <span className="task-source" title={task.source_path}>
            {task.source_path}
            {readOnly ? ' · 只读' : ''}
          </span>
        ) : null}
        {focus ? progressLabel : <span className="task-card__tools">{toolButtons(false)}</span>}
      </div>
      {variant === 'quadrant' && (isInFocus || task.column === null) ? (
        <div className="task-card__marks">
          {isInFocus ? <span className="task-card__mark">推进中</span> : null}
          {task.column === null ? <span className="task-card__mark">未归列</span> : null}
        </div>
      ) : null}
      <p
        ref={bodyRef}
        className="task-card__body"
        title={bodyEditable ? '点击编辑正文（Enter / F2）' : '点击查看并选择文字'}
        onClick={(event) => {
          if (links.openFromEvent(event)) return;
          if (id === null) return;
          if (editorOpen) setEditorOpen(false);
          else openEditor();
        }}
      >
        {renderInlineNodes(bodyNodes)}
      </p>
      {links.node}
      {focus && showProgress ? (
        <progress className="task-card__progress" max={100} value={task.progress ?? 0} aria-label="完成比例" />
      ) : null}
      <div className="task-card__meta">
        {task.priority !== null && variant !== 'quadrant' ? (
          <span className={`priority priority--${task.priority}`} aria-label={`优先级 ${task.priority}`}>
            P{task.priority}
          </span>
        ) : null}
        {task.due !== null ? (
          <span className={overdue ? 'due-date due-date--overdue' : 'due-date'}>{formatDueDate(task.due)}</span>
        ) : null}
        {task.tags.map((tag) => (
          <span key={tag} className="task-tag">
            {tag.startsWith('#') ? tag : `#${tag}`}
          </span>
        ))}
        {!focus ? progressLabel : null}
        {showFailed ? (
          <span className="task-failed" aria-label={`上次失败于 ${task.failed_on}`}>
            ⚠ {task.failed_on}
          </span>
        ) : null}
        {focus && task.evidence ? (
          <span className="task-evidence" title="Git 物证区间">
            🔗 {task.evidence.slice(0, 7)}…
          </span>
        ) : null}
      </div>
      {task.note !== null ? <p className="task-note">↳ {task.note}</p> : null}
      {notice ? (
        <p className="task-card__notice" role="status">
          <strong>{notice.title}</strong> {notice.detail}
        </p>
      ) : null}
      {focus ? <div className="task-card__actions">{toolButtons(true)}</div> : null}
      {outcome && id !== null ? (
        <OutcomeInline
          key={outcome}
          kind={outcome}
          title={title}
          initialPercent={task.progress}
          busy={busy}
          onSubmit={(percent, note) =>
            outcome === 'partial'
              ? (onSetPartial?.(id, percent, note) ?? Promise.resolve(false))
              : (onSetFailed?.(id, note) ?? Promise.resolve(false))
          }
          onClose={() => setOutcome(null)}
        />
      ) : null}
      {children}
      {menu && id !== null ? (
        <TaskContextMenu
          task={task}
          columns={ownColumns}
          targets={targets}
          x={menu.x}
          y={menu.y}
          onMove={(column) => void onMove?.(id, column)}
          onSetPriority={onSetPriority ? (p) => void onSetPriority(id, p) : undefined}
          onConfigureColumns={setupPossible ? () => onConfigureColumns?.(task, cardRef.current, false) : undefined}
          onStartUnclassified={startPossible ? () => onConfigureColumns?.(task, cardRef.current, true) : undefined}
          allowCurrentPriority={allowCurrentPriority}
          onClose={closeMenu}
        />
      ) : null}
      {editorOpen && id !== null ? (
        <BodyEditor
          body={task.body}
          sourcePath={task.source_path}
          readOnly={readOnly || !bodyEditable}
          busy={busy}
          anchor={bodyRef}
          onSave={(body) => onSetBody?.(id, body) ?? Promise.resolve(false)}
          onClose={(restore) => {
            setEditorOpen(false);
            if (restore) focusLater(cardRef.current);
          }}
        />
      ) : null}
      {busy ? <span className="task-card__busy">写入中</span> : null}
    </article>
  );
}
