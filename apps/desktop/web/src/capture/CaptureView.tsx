import { useState, type CSSProperties } from 'react';
import type { PartialTriage } from '../board/projectBoardController';
import type { Capture, Snapshot } from '../bridge/types';
import { Icon } from '../shell/Icon';
import { SubViewHead } from '../shell/SubViewHead';
import { CaptureItem } from './CaptureItem';
import './capture.css';

export interface CaptureViewProps {
  snapshot: Snapshot | null;
  captures: readonly Capture[];
  capturesLoading: boolean;
  busyKeys: ReadonlySet<string>;
  partialTriages: ReadonlyMap<string, PartialTriage>;
  readOnly: boolean;
  onAppend: (text: string) => Promise<boolean>;
  onDelete: (id: string) => void;
  onTriage: (id: string, columnId: string) => void;
  /** No single writable source is selected: notes can be written, not sorted. */
  triageUnavailable?: boolean;
  onBack: () => void;
}

const NEW_KEY = 'capture:new';

function InlineCapture({ readOnly, busy, onAppend }: { readOnly: boolean; busy: boolean; onAppend: (text: string) => Promise<boolean> }) {
  const [text, setText] = useState('');
  const blocked = readOnly || busy || text.trim() === '';
  const submit = async () => {
    if (blocked) return;
    // The field is emptied only once the note is stored; a failure keeps the text.
    if (await onAppend(text)) setText('');
  };
  return (
    <form
      className="inline-capture"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <span className="inline-capture__mark" aria-hidden="true">
        +
      </span>
      <div className="inline-capture__field">
        <label className="inline-capture__label" htmlFor="inline-capture-text">
          记下一件还没想清楚的事
        </label>
        <textarea
          id="inline-capture-text"
          className="inline-capture-text"
          rows={2}
          value={text}
          disabled={readOnly}
          placeholder={readOnly ? '只读模式下不能新增随记' : '先记原话，稍后再分拣……'}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              void submit();
            }
          }}
        />
        <span className="inline-capture__hint" aria-hidden="true">
          <kbd>Ctrl</kbd>
          <span> + </span>
          <kbd>Enter</kbd>
        </span>
      </div>
      <button type="submit" className="solid-action" disabled={blocked}>
        {readOnly ? '只读' : busy ? '保存中' : '存入随记'}
      </button>
    </form>
  );
}

/** The capture-triage screen: waiting notes, each sorted into a column of the open project. */
export function CaptureView({
  snapshot,
  captures,
  capturesLoading,
  busyKeys,
  partialTriages,
  readOnly,
  onAppend,
  onDelete,
  onTriage,
  triageUnavailable = false,
  onBack,
}: CaptureViewProps) {
  const columns = triageUnavailable || !snapshot ? [] : snapshot.columns;
  return (
    <section className="capture-view" data-testid="capture-view">
      <SubViewHead crumbs={[{ label: '收件箱', onClick: onBack }, { label: '随记分拣' }]} onBack={onBack} backLabel="返回收件箱" />
      <header className="view-heading view-heading--capture">
        <h1>随记，不急着承诺</h1>
        <p className="view-heading__meta">
          <span>{captures.length} 条 Capture</span>
          <span aria-hidden="true">·</span>
          <span>个人收件箱</span>
        </p>
        <p className="view-heading__note">Capture 是个人原始文本；分拣后才成为当前项目的工作。</p>
      </header>
      {triageUnavailable ? (
        <p className="source-unavailable" role="note">
          分拣依赖单个可写来源，请先在「任务来源」选择已管理文件。个人随记仍可记录。
        </p>
      ) : null}
      <InlineCapture readOnly={readOnly} busy={busyKeys.has(NEW_KEY)} onAppend={onAppend} />
      <section className="capture-ledger" aria-label="随记列表">
        <div className="capture-ledger__rule">
          <span>CAPTURE LEDGER</span>
          <span data-testid="capture-ledger-target">
            {snapshot ? `TRIAGE → ${snapshot.columns.length} COLUMNS` : 'TRIAGE PAUSED / NO PROJECT'}
          </span>
        </div>
        {capturesLoading ? (
          <div className="capture-loading" role="status" aria-label="正在读取随记">
            <span className="capture-loading__bar" />
            <span className="capture-loading__bar" />
            <span className="capture-loading__bar" />
          </div>
        ) : captures.length > 0 ? (
          <ol className="capture-list">
            {captures.map((capture, index) => (
              <li key={capture.id} className="capture-list__entry" style={{ '--capture-index': index } as CSSProperties}>
                <CaptureItem
                  capture={capture}
                  columns={columns}
                  busy={busyKeys.has(`capture:${capture.id}`)}
                  readOnly={readOnly}
                  partial={partialTriages.get(capture.id)}
                  onDelete={onDelete}
                  onTriage={onTriage}
                />
              </li>
            ))}
          </ol>
        ) : (
          <div className="capture-empty">
            <span className="capture-empty__mark" aria-hidden="true">
              <Icon name="check" />
            </span>
            <h2>随记已经清空</h2>
            <p>没有等待分拣的 Capture。新的想法会从全局速记窗口汇入这里。</p>
          </div>
        )}
      </section>
    </section>
  );
}
