// Why the article was saved, what to look for, when to read it again, and
// its links to projects and tasks; above the article in the reader.
import { useEffect, useState } from 'react';
import { copyText, COPY_FAILED } from '../../app/clipboard';
import { isRefetchableUrl } from '../helpers';
import { readingApi, type ReadingApi } from '../readingApi';
import type { ReadingArticleDetail, ReadingContext, ReadingLink } from '../types';

type FieldKey = 'saved_reason' | 'focus_questions' | 'revisit_condition' | 'personal_notes';

const FIELDS: Array<{ key: FieldKey; label: string; placeholder: string; rows: number }> = [
  { key: 'saved_reason', label: '收藏原因', placeholder: '为什么保存这篇文章？例如：研究 GitOps 部署流程时发现。', rows: 2 },
  { key: 'focus_questions', label: '未来关注点', placeholder: '以后阅读时重点回答什么问题？', rows: 2 },
  { key: 'revisit_condition', label: '复访条件', placeholder: '满足什么条件时重新阅读？', rows: 1 },
  { key: 'personal_notes', label: '个人笔记', placeholder: '阅读后的理解与结论。', rows: 3 },
];

export interface ReadingContextPanelProps {
  article: ReadingArticleDetail;
  onDetail: (detail: ReadingArticleDetail) => void;
  api?: Pick<
    ReadingApi,
    'updateContext' | 'refetch' | 'linkProject' | 'unlinkProject' | 'linkTask' | 'unlinkTask' | 'exportReference'
  >;
}

const startsExpanded = (article: ReadingArticleDetail) => {
  const c = article.context;
  return c.saved_reason !== '' || c.focus_questions !== '' || c.personal_notes !== '' || c.parse_status === 'failed';
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function ReadingContextPanel({ article, onDetail, api = readingApi }: ReadingContextPanelProps) {
  const context = article.context;
  const [draft, setDraft] = useState<ReadingContext>(context);
  const [expanded, setExpanded] = useState(() => startsExpanded(article));
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [linkInput, setLinkInput] = useState('');

  useEffect(() => setDraft(context), [context]);

  // Every operation: busy while it runs, the detail to the reader, the error cleared or shown.
  const run = async (operation: () => Promise<ReadingArticleDetail | null>, success: string | null): Promise<boolean> => {
    setBusy(true);
    try {
      const detail = await operation();
      if (detail) {
        onDetail(detail);
        setDraft(detail.context);
      }
      setError(null);
      if (success !== null) setStatus(success);
      return true;
    } catch (failure) {
      setError(messageOf(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const saveField = (key: FieldKey) => {
    if (draft[key] === context[key]) return;
    void run(
      () =>
        api.updateContext(article.id, {
          saved_reason: draft.saved_reason,
          focus_questions: draft.focus_questions,
          revisit_condition: draft.revisit_condition,
          personal_notes: draft.personal_notes,
          revisit_type: context.revisit_type || 'NONE',
        }),
      '上下文已保存',
    );
  };

  const reference = linkInput.trim();
  const link = async (kind: 'project' | 'task') => {
    const ok = await run(
      () => (kind === 'project' ? api.linkProject(article.id, reference, '') : api.linkTask(article.id, reference, '')),
      '关联已保存',
    );
    if (ok) setLinkInput('');
  };

  const exportReference = () =>
    void run(async () => {
      const note = await api.exportReference(article.id);
      const copied = await copyText(note);
      if (!copied.ok) throw new Error(COPY_FAILED);
      return null;
    }, '引用卡片已复制到剪贴板');

  const chips = (kind: 'project' | 'task', links: ReadingLink[]) =>
    links.map((l) => {
      const name = l.label || l.reference;
      return (
        <span key={l.reference} className="reading-context__chip" title={l.reference}>
          {name}
          <button
            type="button"
            className="reading-context__chip-remove"
            aria-label={`移除关联 ${name}`}
            disabled={busy}
            onClick={() =>
              void run(
                () => (kind === 'project' ? api.unlinkProject(article.id, l.reference) : api.unlinkTask(article.id, l.reference)),
                null,
              )
            }
          >
            ×
          </button>
        </span>
      );
    });

  return (
    <section className="reading-context" data-testid="reading-context" data-expanded={expanded}>
      <div className="reading-context__head">
        <button type="button" className="reading-context__toggle text-action" aria-expanded={expanded} onClick={() => setExpanded((e) => !e)}>
          阅读上下文
        </button>
        {!expanded && context.saved_reason !== '' ? <span className="reading-context__preview">{context.saved_reason}</span> : null}
        <span className="reading-context__spacer" />
        {context.parse_status === 'failed' ? <span className="reading-context__failed">解析失败 · URL 已保留</span> : null}
        {isRefetchableUrl(article.url) ? (
          <button
            type="button"
            className="line-action"
            disabled={busy}
            onClick={() => void run(() => api.refetch(article.id), '已重新解析（上下文与笔记保留）')}
          >
            重新解析
          </button>
        ) : null}
      </div>
      {expanded ? (
        <div className="reading-context__body">
          {FIELDS.map((field) => (
            <label key={field.key} className="reading-context__field">
              <span>{field.label}</span>
              <textarea
                name={field.key}
                rows={field.rows}
                placeholder={field.placeholder}
                value={draft[field.key]}
                onChange={(event) => {
                  const value = event.target.value;
                  setDraft((d) => ({ ...d, [field.key]: value }));
                }}
                onBlur={() => saveField(field.key)}
              />
            </label>
          ))}
          <div className="reading-context__links">
            <div role="group" aria-label="关联项目" className="reading-context__group">
              <span className="reading-context__group-label">关联项目</span>
              {chips('project', context.project_links)}
            </div>
            <div role="group" aria-label="关联任务" className="reading-context__group">
              <span className="reading-context__group-label">关联任务</span>
              {chips('task', context.task_links)}
            </div>
            <div className="reading-context__link-row">
              <input
                aria-label="输入项目或任务 ID 关联（例如注册项目 ID / 任务 ID）"
                placeholder="输入项目或任务 ID 关联（例如注册项目 ID / 任务 ID）"
                value={linkInput}
                onChange={(event) => setLinkInput(event.target.value)}
              />
              <button type="button" className="line-action" disabled={busy || reference === ''} onClick={() => void link('project')}>
                关联项目
              </button>
              <button type="button" className="line-action" disabled={busy || reference === ''} onClick={() => void link('task')}>
                关联任务
              </button>
              <button type="button" className="line-action" disabled={busy} onClick={exportReference}>
                导出引用
              </button>
            </div>
          </div>
        </div>
      ) : null}
      {status !== null ? (
        <p className="reading-context__status" role="status">
          {status}
        </p>
      ) : null}
      {error !== null ? (
        <p className="reading-context__error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
