import { useState } from 'react';
import type { Snapshot } from '../../bridge/types';

export interface SourceControlsProps {
  snapshot: Snapshot;
  busy: boolean;
  discoveredCount: number;
  pendingCount: number;
  onSelect: (path: string | null) => void;
  onAdjustEnrollment?: (() => void) | undefined;
  onBatchAdopt?: (() => void) | undefined;
}

export function SourceControls({ snapshot, busy, discoveredCount, pendingCount, onSelect, onAdjustEnrollment, onBatchAdopt }: SourceControlsProps) {
  const [warningsOpen, setWarningsOpen] = useState(false);
  const sources = snapshot.sources ?? [];
  const warnings = snapshot.warnings ?? [];
  const notWritable = sources.filter((s) => !(s.status === 'managed' && s.writable)).length;
  const unmanaged = sources.filter((s) => s.status === 'unmanaged').length;
  const stateOf = (s: (typeof sources)[number]) =>
    s.loose ? '宽松解析 Beta' : s.status === 'error' ? '读取错误' : s.status === 'unmanaged' ? '未接管' : s.writable ? '已管理' : '只读';
  const count = discoveredCount > sources.length ? `已录入 ${sources.length} / ${discoveredCount} 个来源` : `${sources.length} 个来源`;
  const summary = busy ? '正在读取来源…' : `${count}${notWritable > 0 ? ` · ${notWritable} 个只读或待处理` : ''}`;

  return (
    <section className="source-controls" aria-label="项目任务来源">
      <label className="source-controls__select">
        <span>任务来源</span>
        <select
          aria-label="任务来源"
          value={snapshot.selected_source ?? ''}
          disabled={busy}
          onChange={(event) => onSelect(event.target.value === '' ? null : event.target.value)}
        >
          <option value="">所有来源</option>
          {sources.map((s) => (
            <option key={s.path} value={s.path}>
              {s.path} · {stateOf(s)}
            </option>
          ))}
        </select>
      </label>
      <span className="source-controls__summary" data-testid="source-summary">
        {summary}
      </span>
      {snapshot.selected_source == null ? (
        <span className="source-controls__hint">聚合浏览；新增需明确选择来源，扫描与分拣请先选单文件。</span>
      ) : null}
      <div className="source-controls__tools">
        {pendingCount > 0 && onAdjustEnrollment ? (
          <button type="button" className="text-action source-controls__pending" onClick={onAdjustEnrollment}>
            <span className="source-controls__dot" aria-hidden="true" />
            发现 {pendingCount} 个新来源，尚未录入
          </button>
        ) : null}
        {onBatchAdopt && unmanaged > 0 ? (
          <button type="button" className="text-action" onClick={onBatchAdopt}>
            接管 {unmanaged} 个未接管…
          </button>
        ) : null}
        {onAdjustEnrollment && discoveredCount > 1 ? (
          <button type="button" className="text-action" onClick={onAdjustEnrollment}>
            调整录入…
          </button>
        ) : null}
        {warnings.length > 0 ? (
          <button type="button" className="text-action" aria-expanded={warningsOpen} onClick={() => setWarningsOpen((o) => !o)}>
            发现提示 <span className="source-controls__badge">{warnings.length}</span>
          </button>
        ) : null}
      </div>
      {warningsOpen && warnings.length > 0 ? (
        <ul className="source-hints" aria-label="发现提示">
          {warnings.map((w, i) => (
            <li key={i}>
              <code>{w}</code>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
