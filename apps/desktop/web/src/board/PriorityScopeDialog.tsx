import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import type { BoardTask } from '../bridge/types';
import { renderInlineMarkdown } from './inlineMarkdown';
import { priorityText } from './TaskContextMenu';
import { isTabKey } from './focusTrap';

export function PriorityScopeDialog({
  task,
  descendantCount,
  priority,
  busy,
  onCancel,
  onConfirm,
}: {
  task: BoardTask;
  descendantCount: number;
  priority: 1 | 2 | 3 | 4 | null;
  busy: boolean;
  onCancel: () => void;
  onConfirm: (scope: 'task' | 'subtree') => void;
}) {
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ busy, onCancel });
  latest.current = { busy, onCancel };

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    dialogRef.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      requestAnimationFrame(() => {
        if (before && before.isConnected) before.focus({ preventScroll: true });
      });
    };
  }, []);

  const buttons = () => [...(dialogRef.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])].filter((b) => !b.disabled);

  return createPortal(
    <div
      className="priority-scope-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget && !latest.current.busy) latest.current.onCancel();
      }}
    >
      <div
        ref={dialogRef}
        className="priority-scope-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="priority-scope-title"
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === 'Escape') {
            event.preventDefault();
            if (!busy) onCancel();
          } else if (isTabKey(event)) {
            event.preventDefault();
            const list = buttons();
            const at = list.indexOf(document.activeElement as HTMLButtonElement);
            const next = at < 0 ? 0 : (at + (event.shiftKey ? -1 : 1) + list.length) % list.length;
            list[next]?.focus();
          }
        }}
      >
        <h2 id="priority-scope-title">这个任务包含子任务</h2>
        <p>
          将「{renderInlineMarkdown(task.body)}」移到 {priorityText(priority)}。选择这次要改动的范围。
        </p>
        <div className="priority-scope-dialog__actions">
          <button type="button" className="button-primary" disabled={busy} onClick={() => onConfirm('task')}>
            仅修改这一项
          </button>
          <button type="button" className="line-action" disabled={busy} onClick={() => onConfirm('subtree')}>
            同时修改 {descendantCount} 个子任务
          </button>
          <button type="button" className="text-action" disabled={busy} onClick={onCancel}>
            取消
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
