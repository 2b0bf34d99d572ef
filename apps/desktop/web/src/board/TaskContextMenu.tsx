import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { BoardColumn, BoardTask } from '../bridge/types';
import { Icon, type IconName } from '../shell/Icon';
import { inlineMarkdownText } from './inlineMarkdown';
import { clampMenu, subMenuPlacement, usesBottomSheet, windowViewport } from './placement';
import { isTabKey } from './focusTrap';

export interface MoveTargets {
  todo: BoardColumn | null;
  doing: BoardColumn | null;
  done: BoardColumn | null;
}

export interface QuickMoveAction {
  label: string;
  column: BoardColumn;
  icon: IconName;
}

export const priorityLabels: Record<1 | 2 | 3 | 4, string> = { 1: '最高', 2: '高', 3: '中', 4: '低' };

export function priorityText(priority: 1 | 2 | 3 | 4 | null): string {
  return priority === null ? '未定级' : `!${priority} ${priorityLabels[priority]}`;
}

export function quickMoveActions(task: BoardTask, targets: MoveTargets): QuickMoveAction[] {
  const out: QuickMoveAction[] = [];
  const add = (column: BoardColumn | null, label: (c: BoardColumn) => string, icon: IconName, unlessCurrent: boolean) => {
    if (!column) return;
    if (unlessCurrent && task.column === column.id) return;
    if (out.some((a) => a.column.id === column.id)) return;
    out.push({ label: label(column), column, icon });
  };
  if (!task.completed) {
    add(targets.doing, (c) => `开始处理（${c.name}）`, 'arrow', true);
    add(targets.todo, (c) => `移回 ${c.name}`, 'arrow', true);
    add(targets.done, (c) => `标为完成（${c.name}）`, 'check', false);
  } else {
    add(targets.done, (c) => `归档到（${c.name}）`, 'check', true);
    add(targets.doing, (c) => `继续处理（${c.name}）`, 'arrow', false);
    add(targets.todo, (c) => `恢复到 ${c.name}`, 'arrow', false);
  }
  return out;
}

type SubKind = 'move' | 'priority';

export interface TaskContextMenuProps {
  task: BoardTask;
  columns: BoardColumn[];
  targets: MoveTargets;
  x: number;
  y: number;
  onMove: (column: string) => void;
  onSetPriority?: ((priority: 1 | 2 | 3 | 4 | null) => void) | undefined;
  onConfigureColumns?: (() => void) | undefined;
  onStartUnclassified?: (() => void) | undefined;
  allowCurrentPriority?: boolean;
  onClose: (restoreFocus: boolean) => void;
}

const MENU_WIDTH = 240;
const SUB_WIDTH = 220;

function entries(root: HTMLElement | null, menu: string): HTMLButtonElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLButtonElement>(`[data-menu="${menu}"]`)].filter((b) => !b.disabled);
}

function finePointer(): boolean {
  return (
    !usesBottomSheet(window.innerWidth) &&
    (typeof window.matchMedia !== 'function' || window.matchMedia('(hover: hover)').matches)
  );
}

export function TaskContextMenu({
  task,
  columns,
  targets,
  x,
  y,
  onMove,
  onSetPriority,
  onConfigureColumns,
  onStartUnclassified,
  allowCurrentPriority = false,
  onClose,
}: TaskContextMenuProps) {
  const title = inlineMarkdownText(task.body);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const subRef = useRef<HTMLDivElement | null>(null);
  const openerRef = useRef<Record<SubKind, HTMLButtonElement | null>>({ move: null, priority: null });
  const [sheet, setSheet] = useState(() => usesBottomSheet(window.innerWidth));
  const [pos, setPos] = useState({ x, y });
  const [sub, setSub] = useState<{ kind: SubKind; focusFirst: boolean } | null>(null);
  const [subPos, setSubPos] = useState<{ x: number; y: number; side: 'right' | 'left' } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // First layout: keep the menu inside the window, then focus its first enabled entry.
  useLayoutEffect(() => {
    const menu = menuRef.current;
    const narrow = usesBottomSheet(window.innerWidth);
    setSheet(narrow);
    if (menu && !narrow) {
      const rect = menu.getBoundingClientRect();
      setPos(clampMenu(x, y, { width: rect.width || MENU_WIDTH, height: rect.height }, windowViewport()));
    }
    entries(menu, 'main')[0]?.focus();
  }, [x, y]);

  useLayoutEffect(() => {
    if (!sub || sheet) {
      setSubPos(null);
      return;
    }
    const menu = menuRef.current;
    const opener = openerRef.current[sub.kind];
    const subMenu = subRef.current;
    if (!menu || !opener || !subMenu) return;
    const rect = menu.getBoundingClientRect();
    const sizeRect = subMenu.getBoundingClientRect();
    setSubPos(
      subMenuPlacement(
        { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
        opener.getBoundingClientRect().top,
        { width: sizeRect.width || SUB_WIDTH, height: sizeRect.height },
        windowViewport(),
      ),
    );
  }, [sub, sheet, pos.x, pos.y, columns.length]);

  useEffect(() => {
    if (sub?.focusFirst) entries(document.body, sub.kind)[0]?.focus();
  }, [sub]);

  useEffect(() => {
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (menuRef.current?.contains(target) || subRef.current?.contains(target));
    const onPointerDown = (event: PointerEvent) => {
      if (!inside(event.target)) closeRef.current(false);
    };
    const onWheel = (event: WheelEvent) => {
      if (!inside(event.target)) closeRef.current(false);
    };
    const onBlur = () => closeRef.current(false);
    const onResize = () => closeRef.current(false);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('wheel', onWheel, true);
    window.addEventListener('blur', onBlur);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('wheel', onWheel, true);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('resize', onResize);
    };
  }, []);

  const activate = (action: () => void) => (event: { stopPropagation(): void; preventDefault(): void }) => {
    event.stopPropagation();
    event.preventDefault();
    onClose(false);
    action();
  };

  const openSub = (kind: SubKind, focusFirst: boolean) => {
    if (kind === 'move' && columns.length === 0) return;
    const focusInSub = Boolean(subRef.current?.contains(document.activeElement));
    setSub({ kind, focusFirst: focusFirst || focusInSub });
  };

  const onKeyDown = (menu: 'main' | SubKind) => (event: ReactKeyboardEvent) => {
    event.stopPropagation();
    const list = entries(document.body, menu);
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (i: number) => list[(i + list.length) % list.length]?.focus();
    const key = event.key;
    if (isTabKey(event) || key === 'Escape') {
      event.preventDefault();
      onClose(true);
    } else if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      if (menu === 'main') setSub(null);
      focus(at < 0 ? (key === 'ArrowDown' ? 0 : -1) : at + (key === 'ArrowDown' ? 1 : -1));
    } else if (key === 'Home' || key === 'End') {
      event.preventDefault();
      if (menu === 'main') setSub(null);
      focus(key === 'Home' ? 0 : -1);
    } else if (key === 'ArrowRight' && menu === 'main') {
      const kind = (document.activeElement as HTMLElement | null)?.dataset.opens as SubKind | undefined;
      if (kind) {
        event.preventDefault();
        openSub(kind, true);
      }
    } else if (key === 'ArrowLeft' && menu !== 'main') {
      event.preventDefault();
      setSub(null);
      openerRef.current[menu]?.focus();
    }
  };

  const quick = quickMoveActions(task, targets);
  const showNoDoingHint = task.column === null && !task.completed && columns.length > 0 && !targets.doing;

  const priorityMenu = (
    <div
      ref={sub?.kind === 'priority' ? subRef : undefined}
      className={sheet ? 'task-context-menu__sub is-inline' : 'task-context-menu task-context-menu__sub'}
      role="menu"
      aria-label="设置优先级"
      onKeyDown={onKeyDown('priority')}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      style={!sheet ? { left: subPos?.x ?? -9999, top: subPos?.y ?? -9999 } : undefined}
      data-side={subPos?.side}
    >
      {([1, 2, 3, 4, null] as const).map((p) => (
        <button
          key={String(p)}
          type="button"
          role="menuitem"
          data-menu="priority"
          className="task-context-menu__item"
          disabled={p === task.priority && !allowCurrentPriority}
          onClick={activate(() => onSetPriority?.(p))}
        >
          <span className={`priority-dot priority-dot--${p ?? 0}`} aria-hidden="true" />
          <span className="task-context-menu__label">{p === null ? '清除优先级' : `!${p} ${priorityLabels[p]}`}</span>
          <kbd>{p ?? 0}</kbd>
        </button>
      ))}
    </div>
  );

  const moveMenu = (
    <div
      ref={sub?.kind === 'move' ? subRef : undefined}
      className={sheet ? 'task-context-menu__sub is-inline' : 'task-context-menu task-context-menu__sub'}
      role="menu"
      aria-label="移动到列"
      onKeyDown={onKeyDown('move')}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      style={!sheet ? { left: subPos?.x ?? -9999, top: subPos?.y ?? -9999 } : undefined}
      data-side={subPos?.side}
    >
      {columns.map((column) => {
        const current = task.column === column.id && task.completed === column.done;
        return (
          <button
            key={column.id}
            type="button"
            role="menuitem"
            data-menu="move"
            className={current ? 'task-context-menu__item is-current' : 'task-context-menu__item'}
            disabled={current}
            onClick={activate(() => onMove(column.id))}
          >
            <span className={column.done ? 'column-dot column-dot--done' : 'column-dot'} aria-hidden="true" />
            <span className="task-context-menu__label">{column.name}</span>
            {current ? <span className="task-context-menu__current">当前</span> : null}
          </button>
        );
      })}
    </div>
  );

  const entry = (label: ReactNode, icon: IconName, onClick: () => void, extra: Record<string, unknown> = {}) => (
    <button
      type="button"
      role="menuitem"
      data-menu="main"
      className="task-context-menu__item"
      onClick={activate(onClick)}
      onPointerEnter={() => {
        if (!finePointer()) return;
        const focusInSub = Boolean(subRef.current?.contains(document.activeElement));
        setSub(null);
        if (focusInSub) entries(menuRef.current, 'main')[0]?.focus();
      }}
      {...extra}
    >
      <Icon name={icon} />
      <span className="task-context-menu__label">{label}</span>
    </button>
  );

  const menu = (
    <div
      ref={menuRef}
      className={sheet ? 'task-context-menu is-sheet' : 'task-context-menu'}
      role="menu"
      aria-label={`“${title}”的任务菜单`}
      style={sheet ? undefined : { left: pos.x, top: pos.y }}
      onKeyDown={onKeyDown('main')}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      <div className="task-context-menu__title" aria-hidden="true">
        {title}
      </div>
      {onStartUnclassified ? entry('开始处理', 'arrow', onStartUnclassified) : null}
      {showNoDoingHint ? (
        <p className="task-context-menu__hint">此来源没有可用的推进列，不能开始处理；不会覆盖已有列。</p>
      ) : null}
      {quick.map((action) => (
        <button
          key={action.column.id}
          type="button"
          role="menuitem"
          data-menu="main"
          className="task-context-menu__item"
          onClick={activate(() => onMove(action.column.id))}
          onPointerEnter={() => {
            if (!finePointer()) return;
            const focusInSub = Boolean(subRef.current?.contains(document.activeElement));
            setSub(null);
            if (focusInSub) (document.querySelector(`[data-quick="${CSS.escape(action.column.id)}"]`) as HTMLElement | null)?.focus();
          }}
          data-quick={action.column.id}
        >
          <Icon name={action.icon} />
          <span className="task-context-menu__label">{action.label}</span>
        </button>
      ))}
      {quick.length > 0 ? <div className="task-context-menu__separator" role="separator" /> : null}
      {onSetPriority ? (
        <button
          ref={(el) => {
            openerRef.current.priority = el;
          }}
          type="button"
          role="menuitem"
          data-menu="main"
          data-opens="priority"
          aria-haspopup="menu"
          aria-expanded={sub?.kind === 'priority'}
          className="task-context-menu__item"
          onClick={(event) => {
            event.stopPropagation();
            if (sub?.kind === 'priority') setSub(null);
            else openSub('priority', true);
          }}
        >
          <Icon name="grid" />
          <span className="task-context-menu__label">优先级…</span>
          <Icon name="chevron-right" className="task-context-menu__chevron" />
        </button>
      ) : null}
      {sheet && sub?.kind === 'priority' ? priorityMenu : null}
      <button
        ref={(el) => {
          openerRef.current.move = el;
        }}
        type="button"
        role="menuitem"
        data-menu="main"
        data-opens="move"
        aria-haspopup="menu"
        aria-expanded={sub?.kind === 'move'}
        className="task-context-menu__item"
        disabled={columns.length === 0}
        onClick={(event) => {
          event.stopPropagation();
          openSub('move', true);
        }}
        onPointerEnter={() => {
          if (finePointer()) openSub('move', false);
        }}
      >
        <Icon name="move" />
        <span className="task-context-menu__label">移动到…</span>
        <Icon name="chevron-right" className="task-context-menu__chevron" />
      </button>
      {columns.length === 0 ? <p className="task-context-menu__hint">当前来源未定义列，无法移动任务。</p> : null}
      {columns.length === 0 && onConfigureColumns ? entry('配置任务列…', 'grid', onConfigureColumns) : null}
      {sheet && sub?.kind === 'move' ? moveMenu : null}
    </div>
  );

  return createPortal(
    <>
      {menu}
      {!sheet && sub?.kind === 'priority' ? priorityMenu : null}
      {!sheet && sub?.kind === 'move' ? moveMenu : null}
    </>,
    document.body,
  );
}
