import { useEffect, useId, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import type { ColumnPreview, ColumnSetupOptions } from '../../bridge/types';
import { DiffView } from '../diff';
import { modalKeyDown } from '../focusTrap';
import { renderInlineMarkdown } from '../inlineMarkdown';
import { createColumnSetupController, type ColumnSetupPorts } from './columnSetupController';

export interface ColumnSetupDialogProps {
  projectPath: string;
  sourcePath: string;
  readOnly: boolean;
  startTask?: { localId: string; body: string } | undefined;
  restoreFocus?: HTMLElement | null;
  loadOptions: ColumnSetupPorts['options'];
  loadPreview: ColumnSetupPorts['preview'];
  onApply: (preview: ColumnPreview, expectedProjectPath: string) => Promise<boolean>;
  onClose: () => void;
}

function headingRows(options: ColumnSetupOptions) {
  return options.headings;
}

export function ColumnSetupDialog(props: ColumnSetupDialogProps) {
  const { projectPath, sourcePath, readOnly, startTask } = props;
  const latest = useRef(props);
  latest.current = props;
  const [controller] = useState(() =>
    createColumnSetupController(
      { projectPath, sourcePath, startTask, readOnly },
      {
        options: (...a) => latest.current.loadOptions(...a),
        preview: (...a) => latest.current.loadPreview(...a),
        apply: (...a) => latest.current.onApply(...a),
        close: () => latest.current.onClose(),
      },
    ),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const ids = useId();

  useEffect(() => {
    void controller.load();
    cancelRef.current?.focus();
    const restore = latest.current.restoreFocus ?? null;
    return () => {
      requestAnimationFrame(() => {
        if (restore && restore.isConnected) restore.focus({ preventScroll: true });
      });
    };
  }, [controller]);

  useEffect(() => controller.setReadOnly(readOnly), [controller, readOnly]);

  const { options, selection, preview, phase, error, needsRepreview, canPreview } = state;
  const applying = phase === 'applying';
  const configured = options?.configured === true;
  const locked = readOnly || applying || !options || configured;
  const existing = selection.mode === 'existing' ? selection.headings : null;

  const toggleHeading = (name: string, use: boolean) => {
    if (!options || !existing) return;
    const chosen = new Map(existing.map((h) => [h.name, h.done]));
    if (use) chosen.set(name, false);
    else chosen.delete(name);
    const headings = headingRows(options)
      .filter((h) => h.selectable && chosen.has(h.name))
      .map((h) => ({ name: h.name, done: chosen.get(h.name)! }));
    controller.change({ mode: 'existing', headings });
  };
  const setDone = (name: string, done: boolean) => {
    if (!existing) return;
    controller.change({ mode: 'existing', headings: existing.map((h) => (h.name === name ? { ...h, done } : h)) });
  };

  const previewLabel = phase === 'previewing' ? '生成预览…' : needsRepreview ? '重新预览差异' : '预览差异';

  return createPortal(
    <div
      className="column-setup-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) controller.close();
      }}
    >
      <div
        ref={dialogRef}
        className="column-setup-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        onKeyDown={(event) => modalKeyDown(event, dialogRef.current, () => controller.close())}
      >
        <h2 id={`${ids}-title`}>{startTask ? '创建列并推进任务' : '配置任务列'}</h2>
        <p className="column-setup-dialog__description">
          {startTask
            ? '为此来源配置默认列，并将下面这项未归列任务及其子任务移到「进行中」顶部。保留勾选状态、备注和元数据，不移动其他任务。确认后一次写入；取消不会创建列或移动任务。'
            : '只配置此来源的任务列，不移动或重排现有任务，不改变任务勾选状态。确认前不会写入文件。'}
        </p>
        {startTask ? <p className="column-setup-dialog__task">{renderInlineMarkdown(startTask.body)}</p> : null}
        <dl className="column-setup-dialog__source">
          <dt>项目</dt>
          <dd>
            <code>{projectPath}</code>
          </dd>
          <dt>来源</dt>
          <dd>
            <code>{sourcePath}</code>
          </dd>
        </dl>
        {phase === 'loading' ? <p className="column-setup-dialog__status">正在读取二级标题…</p> : null}
        {error ? (
          <p className="column-setup-dialog__error" role="alert">
            {error}
          </p>
        ) : null}
        {phase !== 'loading' && !options ? (
          <button type="button" className="text-action" onClick={() => void controller.load()}>
            重新读取
          </button>
        ) : null}
        {readOnly ? <p className="column-setup-dialog__notice">此来源或项目服务为只读，不能配置任务列。</p> : null}
        {configured ? <p className="column-setup-dialog__notice">此来源已定义任务列，不能用初始配置覆盖。请关闭并重新读取项目。</p> : null}
        {!startTask && options && !preview ? (
          <fieldset className="column-setup-choices" disabled={locked}>
            <legend>配置方式</legend>
            <label className="column-setup-choices__option">
              <input
                type="radio"
                name={`${ids}-mode`}
                checked={selection.mode === 'defaults'}
                onChange={() => controller.change({ mode: 'defaults' })}
              />
              <span>
                <strong>创建默认状态列（推荐）</strong>
                <span>待办 / 进行中 / 已完成。缺失的二级标题追加到文件末尾且保持为空；已有唯一同名标题会复用，原有任务留在原处。</span>
              </span>
            </label>
            <label className="column-setup-choices__option">
              <input
                type="radio"
                name={`${ids}-mode`}
                checked={selection.mode === 'existing'}
                onChange={() => controller.change({ mode: 'existing', headings: [] })}
              />
              <span>
                <strong>使用现有标题</strong>
                <span>普通文档标题不等于任务状态。只将明确勾选的二级标题设为列；其中的任务自然归列，但不会移动或改变勾选状态。</span>
              </span>
            </label>
          </fieldset>
        ) : null}
        {!startTask && options && existing && !preview ? (
          <fieldset className="column-setup-headings" disabled={locked}>
            <legend>选择二级标题</legend>
            <p>完成列需明确勾选；不会根据标题名称或任务内容推断。</p>
            {options.headings.length === 0 ? <p>此来源没有可用的二级标题，可改用默认状态列。</p> : null}
            {options.headings.map((h) => {
              const chosen = existing.find((x) => x.name === h.name);
              return (
                <div key={`${h.name}:${h.line}`} className="column-setup-heading">
                  <label>
                    <input
                      type="checkbox"
                      aria-label={`使用「${h.name}」（第 ${h.line} 行）`}
                      disabled={!h.selectable}
                      checked={Boolean(chosen)}
                      onChange={(event) => toggleHeading(h.name, event.target.checked)}
                    />
                    <span className="column-setup-heading__name">{h.name}</span>
                  </label>
                  <span className="column-setup-heading__line">
                    第 {h.line} 行{!h.selectable ? ` · ${h.reason ?? '无法唯一定位，不能选择。'}` : ''}
                  </span>
                  {h.selectable ? (
                    <label className="column-setup-heading__done">
                      <input
                        type="checkbox"
                        aria-label={`将「${h.name}」设为完成列`}
                        disabled={!chosen}
                        checked={chosen?.done ?? false}
                        onChange={(event) => setDone(h.name, event.target.checked)}
                      />
                      完成列
                    </label>
                  ) : null}
                </div>
              );
            })}
          </fieldset>
        ) : null}
        {phase === 'previewing' ? <p className="column-setup-dialog__status">正在生成差异预览，不会写入文件…</p> : null}
        {preview ? (
          <section className="column-setup-preview">
            <h3>差异预览</h3>
            <ul aria-label="将配置的列">
              {preview.columns.map((column) => {
                const startColumn = startTask && column.id === 'doing';
                const made = startColumn
                  ? `${column.created ? '新建标题' : '复用现有标题'}，移入所选任务`
                  : column.created
                    ? '新建空标题'
                    : '复用现有标题';
                return (
                  <li key={column.id}>
                    <strong>{column.name}</strong> {made} · {column.done ? '完成列' : '非完成列'}
                  </li>
                );
              })}
            </ul>
            <DiffView diff={preview.diff} leftLabel={sourcePath} rightLabel="配置后" fullContext />
            <p className="column-setup-preview__note">确认仅提交此来源、选择与预览指纹；若文件已变化，后端会拒绝写入并要求重新预览。</p>
          </section>
        ) : null}
        {applying ? <p className="column-setup-dialog__status">正在确认并写入，请勿重复提交…</p> : null}
        <div className="column-setup-dialog__actions">
          <button ref={cancelRef} type="button" className="text-action" disabled={applying} onClick={() => controller.close()}>
            取消
          </button>
          {!preview ? (
            <button type="button" className="solid-action" disabled={!canPreview} onClick={() => void controller.prepare()}>
              {previewLabel}
            </button>
          ) : (
            <>
              {!startTask ? (
                <button type="button" className="line-action" disabled={applying} onClick={() => controller.change(selection)}>
                  返回选择
                </button>
              ) : null}
              <button type="button" className="solid-action" disabled={locked} onClick={() => void controller.apply()}>
                {applying ? '写入中…' : '确认并写入'}
              </button>
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
