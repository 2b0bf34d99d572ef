import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import type { BoardTask } from '../bridge/types';
import { Icon } from '../shell/Icon';
import { useModalFocus } from './focusTrap';
import { renderInlineMarkdown } from './inlineMarkdown';

/** True while an input method composes text; its Enter belongs to the composition. */
export function isComposingKey(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

export function CompleteConfirmDialog({
  task,
  busy,
  onCancel,
  onConfirm,
}: {
  task: BoardTask;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  useModalFocus(panelRef, { initial: () => confirmRef.current });
  const latest = useRef({ busy, onCancel, onConfirm });
  latest.current = { busy, onCancel, onConfirm };

  useEffect(() => confirmRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' && event.key !== 'Enter') return;
      if (isComposingKey(event)) return;
      event.preventDefault();
      if (latest.current.busy) return;
      if (event.key === 'Escape') latest.current.onCancel();
      else latest.current.onConfirm();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return createPortal(
    <div
      className="completion-dialog"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) onCancel();
      }}
    >
      <div ref={panelRef} className="confirm-panel" role="dialog" aria-modal="true" aria-labelledby="confirm-title">
        <Icon name="check" className="confirm-panel__icon" />
        <h2 id="confirm-title">标为完成？</h2>
        <p className="confirm-panel__body">{renderInlineMarkdown(task.body)}</p>
        <p className="confirm-panel__hint">会写入 MIRL.md 并建立还原点；可以在设置里关闭这一步确认。</p>
        <div className="confirm-panel__actions">
          <button type="button" className="text-action" disabled={busy} onClick={onCancel}>
            取消 <kbd>Esc</kbd>
          </button>
          <button ref={confirmRef} type="button" className="solid-action" disabled={busy} onClick={onConfirm}>
            {busy ? '写入中…' : '完成'} <kbd>⏎</kbd>
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
