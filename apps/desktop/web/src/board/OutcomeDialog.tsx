import { useEffect, useRef, useState, type FormEvent } from 'react';
import { createPortal } from 'react-dom';
import type { BoardTask } from '../bridge/types';
import type { OutcomeChoice } from '../shell/completionFlow';
import { renderInlineMarkdown } from './inlineMarkdown';
import { useModalFocus } from './focusTrap';

export type Outcome = 'done' | 'partial' | 'failed';

export const completionOutcomes: ReadonlyArray<{ value: Outcome; label: string; detail: string }> = [
  { value: 'done', label: '完成', detail: '验收通过，关闭任务' },
  { value: 'partial', label: '部分完成', detail: '保留任务，记录当前进度' },
  { value: 'failed', label: '失败', detail: '保留任务，记录失败原因' },
];

const noteLabel: Record<Outcome, string> = { done: '完成说明', partial: '进度说明', failed: '失败原因' };

export function OutcomeDialog({
  task,
  initialOutcome = 'done',
  busy,
  onCancel,
  onConfirm,
}: {
  task: BoardTask;
  initialOutcome?: Outcome;
  busy: boolean;
  onCancel: () => void;
  onConfirm: (choice: OutcomeChoice) => void;
}) {
  const evidence = task.evidence_availability;
  const available = evidence.status === 'available';
  const [outcome, setOutcome] = useState<Outcome>(initialOutcome);
  const [percent, setPercent] = useState<number>(task.progress ?? 50);
  const [note, setNote] = useState('');
  const [attach, setAttach] = useState(available);
  const noteRef = useRef<HTMLTextAreaElement | null>(null);
  const panelRef = useRef<HTMLFormElement | null>(null);
  useModalFocus(panelRef, { initial: () => noteRef.current });
  const latest = useRef({ busy, onCancel });
  latest.current = { busy, onCancel };

  useEffect(() => noteRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (!latest.current.busy) latest.current.onCancel();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const trimmed = note.trim();
  const canConfirm =
    trimmed !== '' && !busy && (outcome !== 'partial' || (Number.isInteger(percent) && percent >= 1 && percent <= 99));
  const chosen = completionOutcomes.find((o) => o.value === outcome)!;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canConfirm) return;
    if (outcome === 'done') {
      onConfirm(
        attach && available
          ? { outcome: 'done', note: trimmed, evidence: { from: evidence.from, to: evidence.to } }
          : { outcome: 'done', note: trimmed },
      );
    } else if (outcome === 'partial') {
      onConfirm({ outcome: 'partial', percent, note: trimmed });
    } else {
      onConfirm({ outcome: 'failed', note: trimmed });
    }
  };

  return createPortal(
    <div
      className="completion-dialog"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) onCancel();
      }}
    >
      <form ref={panelRef} className="completion-panel" role="dialog" aria-modal="true" aria-labelledby="outcome-title" onSubmit={submit}>
        <h2 id="outcome-title">确认任务结局</h2>
        <p className="completion-panel__body">{renderInlineMarkdown(task.body)}</p>
        <fieldset className="completion-outcomes">
          <legend>选择结局</legend>
          {completionOutcomes.map((o) => (
            <label key={o.value} className={o.value === outcome ? 'completion-outcomes__choice is-selected' : 'completion-outcomes__choice'}>
              <input
                type="radio"
                name="completion-outcome"
                value={o.value}
                checked={o.value === outcome}
                onChange={() => setOutcome(o.value)}
              />
              <span className="completion-outcomes__label">{o.label}</span>
              <span className="completion-outcomes__detail">{o.detail}</span>
            </label>
          ))}
        </fieldset>
        {outcome === 'partial' ? (
          <label className="completion-field">
            <span>
              完成比例 <strong>1–99</strong>
            </span>
            <input
              type="number"
              aria-label="完成比例"
              min={1}
              max={99}
              value={Number.isFinite(percent) ? percent : ''}
              onChange={(event) => setPercent(event.target.value === '' ? Number.NaN : Number(event.target.value))}
            />
          </label>
        ) : null}
        <label className="completion-field">
          <span>
            {noteLabel[outcome]} <strong>必填</strong>
          </span>
          <textarea
            ref={noteRef}
            rows={4}
            aria-label={noteLabel[outcome]}
            value={note}
            onChange={(event) => setNote(event.target.value)}
          />
          <small>本次结局必须留下说明；旧说明不会自动沿用。</small>
        </label>
        {available ? (
          <label className="completion-evidence completion-evidence--available">
            <input
              type="checkbox"
              checked={attach && outcome === 'done'}
              disabled={outcome !== 'done'}
              onChange={(event) => setAttach(event.target.checked)}
            />
            <span>附带 Git 物证</span>
            <code>
              {evidence.from}..{evidence.to}
            </code>
          </label>
        ) : (
          <div className="completion-evidence completion-evidence--unavailable">
            <span>物证不可用</span>
            <span>{evidence.reason}</span>
          </div>
        )}
        <div className="completion-panel__actions">
          <button type="button" className="text-action" disabled={busy} onClick={onCancel}>
            取消
          </button>
          <button type="submit" className="solid-action" disabled={!canConfirm}>
            {busy ? '写入中…' : `确认${chosen.label}`}
          </button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
