import { useCallback, useRef, useState, type DragEvent } from 'react';
import type { BoardColumn, BoardTask, Snapshot } from '../bridge/types';
import type { ColumnRoles } from './columnRoles';
import { inlineMarkdownText } from './inlineMarkdown';
import { holdInViewWhileListsDraw } from './WindowedList';

export type DropRole = 'focus' | 'backlog' | 'done';

export interface DropTarget {
  column: string | null;
  role: DropRole | null;
}

/** The task takes part in drag and drop only when it can be written. */
export function isDraggableTask(snapshot: Snapshot, task: BoardTask, readOnly: boolean): boolean {
  if (readOnly || task.id === null || task.source_writable === false) return false;
  if (!snapshot.sources) return true;
  const source = snapshot.sources.find((s) => s.path === task.source_path);
  return Boolean(source && source.status === 'managed' && source.writable);
}

/** Where a drop of `task` on a zone goes, or null. */
export function dropDestination(
  snapshot: Snapshot,
  roles: ColumnRoles<BoardColumn>,
  task: BoardTask,
  zone: DropTarget,
): BoardColumn | null {
  const given = zone.column === null ? null : (snapshot.columns.find((c) => c.id === zone.column) ?? null);
  if (zone.role === null) return given;
  if (!snapshot.sources) return given;
  const own = (list: BoardColumn[]) => list.find((c) => c.source_path === task.source_path) ?? null;
  if (zone.role === 'focus') return own(roles.focusColumns);
  if (zone.role === 'backlog') return own(roles.backlog);
  return own(roles.done);
}

/** A task of a source without columns dropped on the focus region starts the column set-up. */
export function startsUnclassified(snapshot: Snapshot, task: BoardTask, role: DropRole | null, canConfigure: boolean): boolean {
  return (
    role === 'focus' &&
    canConfigure &&
    task.source_path !== undefined &&
    Boolean(task.local_id) &&
    task.column === null &&
    !task.completed &&
    !snapshot.columns.some((c) => c.source_path === task.source_path)
  );
}

export const PREVIEW_START_TEXT = '请预览创建默认列并推进此任务的差异；确认前不写入。';

const MARGIN = 12;

/**
 * Brings the card into view by scrolling only the nearest box that scrolls it
 * (its region's body on a wide board), never the view around that box, so the
 * source bar and the heading stay where they are.
 */
export function revealInRegion(card: HTMLElement): void {
  for (let box = card.parentElement; box; box = box.parentElement) {
    const overflow = getComputedStyle(box).overflowY;
    if ((overflow !== 'auto' && overflow !== 'scroll') || box.scrollHeight <= box.clientHeight) continue;
    const [outer, inner] = [box.getBoundingClientRect(), card.getBoundingClientRect()];
    if (inner.top < outer.top + MARGIN) box.scrollTop -= outer.top + MARGIN - inner.top;
    else if (inner.bottom > outer.bottom - MARGIN) box.scrollTop += Math.min(inner.bottom - outer.bottom + MARGIN, inner.top - outer.top - MARGIN);
    return;
  }
}

const cardOf = (id: string, root: ParentNode) =>
  [...root.querySelectorAll<HTMLElement>('[data-task-id]')].find((el) => el.dataset.taskId === id);

export function focusTaskCard(id: string, root: ParentNode = document): boolean {
  const card = cardOf(id, root);
  if (!card) return false;
  card.focus({ preventScroll: true });
  revealInRegion(card);
  return true;
}

/** Brings a card into view and marks it a moment, without taking the focus. */
export function markTaskCard(id: string, root: ParentNode = document): boolean {
  const card = cardOf(id, root);
  if (!card) return false;
  revealInRegion(card);
  card.classList.remove('is-arrived');
  void card.offsetWidth;
  card.classList.add('is-arrived');
  card.addEventListener('animationend', () => card.classList.remove('is-arrived'), { once: true });
  return true;
}

/** Runs `act` in the next frame that draws the card (a long list draws it once it is kept), for a few frames at most. */
function whenDrawn(id: string, act: (id: string) => boolean, frames = 10): void {
  requestAnimationFrame(() => {
    if (!act(id) && frames > 1) whenDrawn(id, act, frames - 1);
  });
}
const focusTaskCardSoon = (id: string) => whenDrawn(id, focusTaskCard);

const KEEP_IN_VIEW_MS = 1500;
const PERSON_MOVES = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;

/**
 * Keeps a card just brought into view there a while: a long list that draws
 * the chunks around it replaces their stand-in heights, which would carry the
 * card away. Each drawing of a long list and each frame put it back before
 * they are painted; a scroll or press of the person's own ends it, as does
 * the card leaving the page.
 */
function keepInView(id: string, ms = KEEP_IN_VIEW_MS): void {
  const until = performance.now() + ms;
  let stopped = false;
  const stop = () => {
    stopped = true;
  };
  const release = holdInViewWhileListsDraw(() => {
    const card = stopped || performance.now() > until ? undefined : cardOf(id, document);
    if (card) revealInRegion(card);
  });
  for (const type of PERSON_MOVES) document.addEventListener(type, stop, { capture: true, once: true });
  const step = () => {
    const card = stopped || performance.now() > until ? undefined : cardOf(id, document);
    if (!card) {
      for (const type of PERSON_MOVES) document.removeEventListener(type, stop, { capture: true });
      release();
      return;
    }
    revealInRegion(card);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

export interface GoalDropOptions {
  snapshot: Snapshot;
  roles: ColumnRoles<BoardColumn>;
  readOnly: boolean;
  onMove: (id: string, column: string) => Promise<boolean>;
  onConfigureColumns?: ((task: BoardTask, restoreFocus: HTMLElement | null, start: boolean) => void) | undefined;
}

export function useGoalDropController(options: GoalDropOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [dragged, setDragged] = useState<string | null>(null);
  const draggedRef = useRef<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [announcement, setAnnouncement] = useState('');
  // The card that the last move will focus: long lists keep it drawn.
  const [revealId, setRevealId] = useState<string | null>(null);

  const setDrag = (id: string | null) => {
    draggedRef.current = id;
    setDragged(id);
  };

  const findTask = (id: string | null) =>
    id === null ? undefined : latest.current.snapshot.tasks.find((t) => t.id === id);

  const moveTask = useCallback(async (id: string, columnId: string, force = false): Promise<boolean> => {
    const { snapshot, readOnly, onMove } = latest.current;
    if (readOnly) return false;
    const task = snapshot.tasks.find((t) => t.id === id);
    const column = snapshot.columns.find((c) => c.id === columnId);
    if (!task || !column) return false;
    const title = inlineMarkdownText(task.body);
    if (!force && task.column === column.id && task.completed === column.done) {
      setAnnouncement(`“${title}”仍在${column.name}`);
      return false;
    }
    setAnnouncement(`正在把“${title}”移动到${column.name}顶部`);
    let moved = false;
    try {
      moved = await onMove(id, columnId);
    } catch {
      moved = false;
    }
    setAnnouncement(moved ? `“${title}”已移动到${column.name}顶部` : `“${title}”没有移动，仍保留原位置`);
    setRevealId(id);
    focusTaskCardSoon(id);
    return moved;
  }, []);

  const zoneAccepts = (zone: DropTarget): { destination: BoardColumn | null; start: boolean; task?: BoardTask } => {
    const { snapshot, roles, readOnly, onConfigureColumns } = latest.current;
    const task = findTask(draggedRef.current);
    if (!task || !isDraggableTask(snapshot, task, readOnly)) return { destination: null, start: false };
    const destination = dropDestination(snapshot, roles, task, zone);
    const start = !destination && startsUnclassified(snapshot, task, zone.role, Boolean(onConfigureColumns));
    return { destination, start, task };
  };

  const dropProps = (column: string | null, role: DropRole | null = null) => {
    // WebKit takes the drop operation from the dragenter alone when the pointer
    // reaches a new element, and a dragover follows only on a further move: a
    // zone that accepted only dragovers missed a drag released on arrival.
    const accept = (event: DragEvent<HTMLElement>) => {
      const zone = { column, role };
      const { destination, start } = zoneAccepts(zone);
      if (!destination && !start) {
        event.dataTransfer.dropEffect = 'none';
        return;
      }
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      setTarget((current) => (current && current.column === column && current.role === role ? current : zone));
    };
    return {
      onDragEnter: accept,
      onDragOver: accept,
      onDragLeave(event: DragEvent<HTMLElement>) {
        const next = event.relatedTarget;
        if (next instanceof Node && event.currentTarget.contains(next)) return;
        setTarget(null);
      },
      onDrop(event: DragEvent<HTMLElement>) {
        event.preventDefault();
        const id = draggedRef.current ?? (event.dataTransfer.getData('text/plain') || null);
        // Clear the drag first, so a second drop of the same gesture cannot act.
        setDrag(null);
        setTarget(null);
        const { snapshot, roles, readOnly, onConfigureColumns } = latest.current;
        const task = findTask(id);
        if (!task || !task.id || !isDraggableTask(snapshot, task, readOnly)) return;
        const destination = dropDestination(snapshot, roles, task, { column, role });
        if (destination) {
          void moveTask(task.id, destination.id, false);
        } else if (startsUnclassified(snapshot, task, role, Boolean(onConfigureColumns))) {
          setAnnouncement(PREVIEW_START_TEXT);
          const card = [...document.querySelectorAll<HTMLElement>('[data-task-id]')].find((el) => el.dataset.taskId === task.id);
          onConfigureColumns?.(task, card ?? null, true);
        }
      },
    };
  };

  const cardDragProps = {
    onDragStart: (id: string) => setDrag(id),
    onDragEnd: () => {
      setDrag(null);
      setTarget(null);
    },
  };

  const isDropTarget = (column: string | null, role: DropRole | null = null): boolean => {
    if (!target || dragged === null) return false;
    if (role !== null) return target.role === role;
    return target.role === null && target.column === column;
  };

  // A card that arrived (a quick add), which the board keeps drawn: brought into view and marked.
  // Called as the drawing that holds it is committed, it is in view in the first frame that
  // shows it; a card not on the page yet is looked for in the next frames.
  const revealArrival = useCallback((id: string) => {
    const reveal = (card: string) => markTaskCard(card) && (keepInView(card), true);
    if (!reveal(id)) whenDrawn(id, reveal);
  }, []);

  return { moveTask, dropProps, cardDragProps, isDropTarget, announcement, dragged, revealId, revealArrival };
}
