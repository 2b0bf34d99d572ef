import { useMemo, useState } from 'react';
import { extractArticleUrls, type LinkScope } from './helpers';
import type { BatchError, BatchState } from './readingLibraryController';

export interface BatchPanelProps {
  batch: BatchState;
  errors: readonly BatchError[];
  onImport: (urls: string[]) => Promise<void>;
  onClose: () => void;
}

const SCOPES: Array<[LinkScope, string]> = [
  ['all', '全部类型'],
  ['wechat', '微信文章'],
  ['x', 'X（推特）'],
];

export function BatchPanel({ batch, errors, onImport, onClose }: BatchPanelProps) {
  const [text, setText] = useState('');
  const [scope, setScope] = useState<LinkScope>('all');
  const found = useMemo(
    () => Object.fromEntries(SCOPES.map(([s]) => [s, extractArticleUrls(text, s)])) as Record<LinkScope, string[]>,
    [text],
  );
  const run = async () => {
    if (batch.running || found[scope].length === 0) return;
    await onImport(found[scope]);
    // The panel stays open: what was placed and what was refused shows here.
    setText('');
  };
  return (
    <section className="batch-panel" aria-label="批量导入">
      <textarea
        rows={5}
        value={text}
        disabled={batch.running}
        placeholder="粘贴包含链接的内容，例如聊天记录或笔记。链接之外的文字会被忽略。"
        onChange={(event) => setText(event.target.value)}
      />
      <div className="batch-panel__scopes">
        <div role="group" aria-label="导入范围">
          {SCOPES.map(([s, label]) => (
            <button key={s} type="button" className="filter-chip" aria-pressed={scope === s} onClick={() => setScope(s)}>
              {label} <span className="filter-chip__count">{found[s].length}</span>
            </button>
          ))}
        </div>
        <span className="batch-panel__note">全部类型同时支持普通网页文章</span>
      </div>
      <div className="batch-panel__actions">
        <button type="button" className="solid-action" disabled={batch.running || found[scope].length === 0} onClick={() => void run()}>
          {batch.running ? '正在放入列表…' : '导入'}
        </button>
        <button type="button" className="text-action" onClick={onClose}>
          关闭
        </button>
      </div>
      {batch.total > 0 && !batch.running ? (
        <div className="batch-panel__result" role="status">
          <p>
            已放入 {batch.ok} 条，正文在后台解析；可直接继续添加。
            {batch.failed > 0 ? ` 另有 ${batch.failed} 条链接未能放入，原因见下。` : ''}
          </p>
          {errors.length > 0 ? (
            <ul>
              {errors.slice(-5).map((e) => (
                <li key={e.url} title={e.url}>
                  {e.url} — {e.message}
                </li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
