import { useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { AiRecord } from '../bridge/types';
import { Icon } from '../shell/Icon';
import { fullTime, pathTail, relativeTime, shortTaskId, workspaceFileLabel } from '../shell/display';
import { AI_OUTCOME_LABELS, AI_STATE_LABELS, effectiveState, needsAttention } from './aiFeedController';

const LISTED_FILES = 3;

export interface AiCardProps {
  record: AiRecord;
  busy: boolean;
  readOnly: boolean;
  hasTarget: boolean;
  onOpen(): void;
  onToTask(): void;
  onAck(): void;
  onRemove(): void;
}

/** Text cut to a few lines; the toggle shows only when the cut hides something. */
function ClampedText({ lines, className, children, after }: { lines: 3 | 4; className: string; children: ReactNode; after?: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || expanded) return;
    // Measured only while collapsed: expanded text never overflows.
    const measure = () => setOverflows(element.scrollHeight - element.clientHeight > 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [expanded, children]);

  return (
    <div className={`${className} ai-clamp`}>
      <div ref={ref} className={expanded ? 'ai-clamp__text' : `ai-clamp__text ai-clamp__text--${lines}`}>
        {children}
        {expanded ? after : null}
      </div>
      {overflows ? (
        <button type="button" className="text-action ai-clamp__toggle" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          {expanded ? '收起' : '展开'}
        </button>
      ) : null}
    </div>
  );
}

export function AiCard({ record, busy, readOnly, hasTarget, onOpen, onToTask, onAck, onRemove }: AiCardProps) {
  const titleId = useId();
  const state = effectiveState(record);
  const title = record.title || '未命名会话';
  const outcome = record.outcome && record.outcome !== 'completed' ? AI_OUTCOME_LABELS[record.outcome] : null;
  const fileTotal = Math.max(record.changed_file_count, record.changed_files.length);
  const listed = record.changed_files.slice(0, LISTED_FILES);
  const toTaskTitle = !hasTarget ? '先打开一个项目' : readOnly ? '只读模式下不能新增任务' : '在当前项目新增 Project Task';

  return (
    <article className={`ai-card ai-card--${state}`} aria-labelledby={titleId} data-key={`${record.source}/${record.session_id}`}>
      <div className="ai-card__top">
        <span className={`ai-badge ai-badge--${state}`}>{AI_STATE_LABELS[state]}</span>
        {outcome ? <span className="ai-card__outcome">{outcome}</span> : null}
        {record.workspace ? (
          <span className="ai-card__workspace" title={record.workspace}>
            {pathTail(record.workspace)}
          </span>
        ) : null}
        <time className="ai-card__time" title={fullTime(record.event_at)}>
          {relativeTime(record.event_at)}
        </time>
      </div>
      <h3 id={titleId} className="ai-card__title">
        {title}
      </h3>
      {record.action ? (
        <div className="ai-card__action">
          <span>待确认：{record.action}</span>
          {record.params ? <pre className="ai-card__params">{record.params}</pre> : null}
        </div>
      ) : null}
      {record.question ? (
        <ClampedText lines={4} className="ai-card__question">
          <span className="ai-card__tag">提问</span>「{record.question}」
        </ClampedText>
      ) : null}
      {record.reply ? (
        <ClampedText lines={3} className="ai-card__reply" after={record.reply_truncated ? '（来源已截断）' : null}>
          {record.reply}
        </ClampedText>
      ) : null}
      {fileTotal > 0 ? (
        <ul className="ai-card__files" aria-label={`改动 ${fileTotal} 个文件`}>
          {listed.map((path, index) => {
            const file = workspaceFileLabel(path, record.workspace);
            return (
              <li key={`${index}:${path}`} title={file.title}>
                {file.label}
              </li>
            );
          })}
          {fileTotal > listed.length ? <li className="ai-card__more">+{fileTotal - listed.length}</li> : null}
        </ul>
      ) : null}
      <div className="ai-card__actions">
        <button
          type="button"
          className="line-action"
          disabled={busy || !record.open_url}
          title={record.open_url ?? '来源没有提供会话链接'}
          onClick={onOpen}
        >
          打开会话 <Icon name="arrow" />
        </button>
        {record.task_id ? (
          <span className="ai-card__linked">
            已转为任务 <code>{shortTaskId(record.task_id)}</code>
          </span>
        ) : (
          <button
            type="button"
            className="line-action"
            disabled={busy || readOnly || !hasTarget}
            title={toTaskTitle}
            onClick={onToTask}
          >
            转为任务
          </button>
        )}
        {needsAttention(record) ? (
          <button type="button" className="solid-action" disabled={busy || readOnly} onClick={onAck}>
            {record.params_digest ? '确认执行' : '标记已读'}
          </button>
        ) : null}
        <button
          type="button"
          className="icon-action ai-card__remove"
          disabled={busy || readOnly}
          aria-label={`移除会话：${title}`}
          title="从列表移除（不影响宿主）"
          onClick={onRemove}
        >
          <Icon name="trash" />
        </button>
      </div>
    </article>
  );
}
