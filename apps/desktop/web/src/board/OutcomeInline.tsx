import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Icon } from '../shell/Icon';

export type OutcomeKind = 'partial' | 'failed';

export function OutcomeInline({
  kind,
  title,
  initialPercent,
  busy,
  onSubmit,
  onClose,
}: {
  kind: OutcomeKind;
  title: string;
  initialPercent: number | null;
  busy: boolean;
  onSubmit: (percent: number, note: string) => Promise<boolean>;
  onClose: () => void;
}) {
  const [percent, setPercent] = useState(initialPercent ?? 50);
  const [note, setNote] = useState('');
  const noteRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => noteRef.current?.focus(), []);
  const partial = kind === 'partial';
  const canSubmit = note.trim() !== '' && !busy && (!partial || (percent >= 1 && percent <= 99));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (!canSubmit) return;
    if (await onSubmit(percent, note.trim())) onClose();
  };

  return (
    <form
      className={`outcome-inline outcome-inline--${kind}`}
      aria-label={partial ? `记录“${title}”的部分完成` : `记录“${title}”的失败`}
      onSubmit={submit}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose();
        }
      }}
      onClick={(event) => event.stopPropagation()}
    >
      {partial ? (
        <div className="outcome-inline__percent">
          <input
            type="range"
            min={1}
            max={99}
            step={1}
            aria-label="完成比例"
            value={percent}
            onChange={(event) => setPercent(Number(event.target.value))}
          />
          <input
            type="number"
            min={1}
            max={99}
            step={1}
            aria-label="完成比例数值"
            value={Number.isFinite(percent) ? percent : ''}
            onChange={(event) => setPercent(event.target.value === '' ? Number.NaN : Number(event.target.value))}
          />
          <span>%</span>
        </div>
      ) : null}
      <div className="outcome-inline__row">
        <input
          ref={noteRef}
          className="outcome-inline__note"
          aria-label={partial ? '进度说明' : '失败原因'}
          placeholder={partial ? '做到哪了（回车记录）' : '失败原因（回车记录）'}
          value={note}
          onChange={(event) => setNote(event.target.value)}
        />
        <button type="submit" className="solid-action outcome-inline__submit" disabled={!canSubmit}>
          {busy ? '写入中' : '记录'}
        </button>
        <button type="button" className="icon-action" aria-label="取消记录" disabled={busy} onClick={onClose}>
          <Icon name="close" />
        </button>
      </div>
      <p className="outcome-inline__hint">
        {partial ? '写入 ◐ 与 ↳ 说明；任务保留在当前列。' : '写入 ⚠ 与 ↳ 说明；任务不会被标为完成。'}
      </p>
    </form>
  );
}
