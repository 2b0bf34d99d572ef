import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { RewriteProposal, TaskSource } from '../../bridge/types';
import { SubViewHead } from '../../shell/SubViewHead';
import { DiffView } from '../diff';
import { createSourcePreviewController } from './sourcePreviewController';

export interface SourcePreviewProps {
  source: TaskSource;
  readOnly: boolean;
  /** Asks for the proposed rewrite; nothing is written. */
  loadPreview: (path: string, loose: boolean) => Promise<RewriteProposal>;
  onAdopt: (path: string, baseHash: string) => Promise<boolean>;
  onSetLoose?: ((path: string, enable: boolean) => Promise<void>) | undefined;
  onBack: () => void;
  parentLabel?: string;
  /** For a source that failed to read: its restore points. */
  onOpenHistory?: ((path: string) => void) | undefined;
}

/** Whether a file without checkboxes may be read loosely instead. */
export function offersLooseReading(source: TaskSource, canSetLoose: boolean): boolean {
  return canSetLoose && !source.loose && source.status !== 'error' && source.task_count === 0 && source.loose_candidates > 0;
}

function explanation(source: TaskSource): string {
  if (source.loose) {
    return `宽松解析已开启：把「- 文字」列表项当作任务显示，共 ${source.task_count} 项，只读。文件没有被修改；要让它们可勾选、可拖动，需接管——接管会把这些行改写为「- [ ] 文字」并附上稳定 ID。`;
  }
  if (source.status === 'error') return '此来源读取或解析失败；仅展示原文，不写入。';
  if (source.status === 'unmanaged') return '发现普通任务清单，当前只读。先查看接管 diff，确认后才加入工具管理。';
  return '此来源为只读，不能写入。';
}

export function SourcePreview({
  source,
  readOnly,
  loadPreview,
  onAdopt,
  onSetLoose,
  onBack,
  parentLabel = '任务看板',
  onOpenHistory,
}: SourcePreviewProps) {
  const latest = useRef({ loadPreview, onAdopt });
  latest.current = { loadPreview, onAdopt };
  const [controller] = useState(() =>
    createSourcePreviewController(
      { path: source.path, status: source.status, loose: source.loose },
      { readOnly },
      {
        previewAdopt: (...a) => latest.current.loadPreview(...a),
        adopt: (...a) => latest.current.onAdopt(...a),
      },
    ),
  );
  const { preview, busy, error } = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  const [looseBusy, setLooseBusy] = useState(false);
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => controller.setReadOnly(readOnly), [controller, readOnly]);

  const unmanaged = source.status === 'unmanaged';
  const setLoose = (enable: boolean) => {
    if (!onSetLoose || looseBusy) return;
    setLooseBusy(true);
    // The shell rebuilds this view once the loose flag changes, so only an unchanged view clears the flag.
    void onSetLoose(source.path, enable).finally(() => setLooseBusy(false));
  };

  return (
    <section className="source-preview" aria-label="来源只读预览" data-testid="source-preview">
      <SubViewHead crumbs={[{ label: parentLabel, onClick: onBack }, { label: '来源预览' }]} onBack={onBack} backLabel="返回任务看板" />
      <h2 className="source-preview__title">
        <code>{source.path}</code>
        {source.loose ? <span className="source-preview__badge">宽松解析 · Beta</span> : null}
      </h2>
      <p className="source-preview__explain">{explanation(source)}</p>
      {offersLooseReading(source, Boolean(onSetLoose)) ? (
        <div className="source-preview__offer" role="note">
          <strong>这个文件里没有复选框，但有 {source.loose_candidates} 个「- 」列表项。</strong>
          <p>试试宽松解析（Beta）：把这些列表项当作任务显示，只读、不改文件，随时可以关闭。普通 Markdown 的列表并不都是任务，请自行判断。</p>
          <button type="button" className="line-action" disabled={busy || looseBusy} onClick={() => setLoose(true)}>
            启用宽松解析
          </button>
        </div>
      ) : null}
      {source.loose && !preview && onSetLoose ? (
        <button type="button" className="text-action source-preview__loose-off" disabled={busy || looseBusy} onClick={() => setLoose(false)}>
          关闭宽松解析
        </button>
      ) : null}
      {source.error ? (
        <p className="source-preview__error" role="alert">
          {source.error}
        </p>
      ) : null}
      {source.status === 'error' && onOpenHistory ? (
        <div className="source-preview__actions">
          <button type="button" className="line-action" onClick={() => onOpenHistory(source.path)}>
            历史与恢复
          </button>
          <span className="source-preview__note">预览写入前的还原点，恢复到较早的版本。</span>
        </div>
      ) : null}
      {error ? (
        <p className="source-preview__error" role="alert">
          {error}
        </p>
      ) : null}
      {readOnly && unmanaged ? <p className="source-preview__notice">服务当前只读，不能接管文件。</p> : null}
      {!preview ? (
        <>
          {source.preview ? (
            <pre className="source-preview__raw" aria-label="来源原文" tabIndex={0}>
              {source.preview}
            </pre>
          ) : (
            <p className="source-preview__empty">服务未提供可显示的原文。</p>
          )}
          {source.preview_truncated ? <p className="source-preview__note">原文只显示前 16 KB；接管差异与写入使用完整文件。</p> : null}
          {unmanaged ? (
            <div className="source-preview__actions">
              <button type="button" className="solid-action" disabled={readOnly || busy} onClick={() => void controller.prepare()}>
                {busy ? '生成预览…' : source.loose ? `预览接管差异（转换 ${source.task_count} 个列表项）` : '预览接管差异'}
              </button>
            </div>
          ) : null}
        </>
      ) : (
        <section className="source-preview__diff" aria-label="接管差异预览">
          <h3>接管差异预览</h3>
          <DiffView diff={preview.diff} leftLabel={source.path} rightLabel="接管后" />
          <p className="source-preview__note">只确认当前来源；文件若已在外部变化，服务会拒绝写入。</p>
          <div className="source-preview__actions">
            <button type="button" className="text-action" disabled={busy} onClick={() => controller.cancel()}>
              取消接管
            </button>
            <button type="button" className="solid-action" disabled={readOnly || busy} onClick={() => void controller.adopt()}>
              {busy ? '确认中…' : '确认接管并写入'}
            </button>
          </div>
        </section>
      )}
    </section>
  );
}
