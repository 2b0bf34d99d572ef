import { useState } from 'react';
import type { PartialTriage } from '../board/projectBoardController';
import type { BoardColumn, Capture } from '../bridge/types';
import { useAskDialog } from '../shell/ask/AskDialog';
import { ColumnPicker } from '../shell/ColumnPicker';
import { formatShortDateTime } from '../shell/display';
import { Icon } from '../shell/Icon';

export interface CaptureItemProps {
  capture: Capture;
  columns: readonly BoardColumn[];
  busy: boolean;
  readOnly: boolean;
  partial?: PartialTriage;
  onDelete: (id: string) => void;
  onTriage: (id: string, columnId: string) => void;
}

export const DELETE_CONFIRM = '删除这条随记？删除后不可恢复。';

/** The first column that is not done, else the first, else none. */
export function defaultTriageColumn(columns: readonly BoardColumn[]): string | null {
  return (columns.find((c) => !c.done) ?? columns[0])?.id ?? null;
}

export function CaptureItem({ capture, columns, busy, readOnly, partial, onDelete, onTriage }: CaptureItemProps) {
  const [chosen, setChosen] = useState<string | null>(() => defaultTriageColumn(columns));
  const ask = useAskDialog();
  // A choice that is no longer offered is made again by the same rule.
  const column = chosen !== null && columns.some((c) => c.id === chosen) ? chosen : defaultTriageColumn(columns);
  if (column !== chosen) setChosen(column);

  const className = ['capture-item', partial ? 'capture-item--partial' : '', busy ? 'is-busy' : ''].filter(Boolean).join(' ');
  const taskId = partial ? partial.taskId.slice(0, 6) || 'no-id' : '';

  return (
    <article className={className} data-testid="capture-item" data-id={capture.id}>
      <div className="capture-item__body">
        <div className="capture-item__meta">
          <time dateTime={capture.created_at}>{formatShortDateTime(capture.created_at)}</time>
          <code>{capture.id}</code>
        </div>
        <p className="capture-item__text">{capture.text}</p>
      </div>
      {partial ? (
        <div className="partial-success" role="status">
          <strong>
            <Icon name="alert" />
            任务已创建，随记仍保留
          </strong>
          <span>
            Project Task <code>{taskId}</code> 已经写入。请只删除这条 Capture，不要再次分拣。
          </span>
          <small>{partial.message}</small>
        </div>
      ) : (
        <div className="capture-item__triage">
          <ColumnPicker
            value={column}
            columns={columns.map((c) => ({ id: c.id, name: c.name }))}
            disabled={readOnly || busy}
            onChange={setChosen}
          />
          <button
            type="button"
            className="line-action"
            disabled={readOnly || column === null || busy}
            onClick={() => {
              if (column !== null) onTriage(capture.id, column);
            }}
          >
            分拣为任务 <Icon name="arrow" />
          </button>
        </div>
      )}
      <button
        type="button"
        className="icon-action capture-item__delete"
        title="删除 Capture"
        aria-label={`删除 Capture：${capture.text}`}
        disabled={readOnly || busy}
        onClick={() => {
          void ask.confirm(DELETE_CONFIRM, { confirmLabel: '删除', danger: true }).then((ok) => {
            if (ok) onDelete(capture.id);
          });
        }}
      >
        <Icon name="trash" />
      </button>
      {busy ? <span className="capture-item__saving">处理中</span> : null}
      {ask.dialog}
    </article>
  );
}
