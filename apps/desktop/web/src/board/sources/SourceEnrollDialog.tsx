import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { projectDisplayName } from '../../bridge/projectName';
import type { TaskSource } from '../../bridge/types';
import { modalKeyDown, useModalFocus } from '../focusTrap';
import { sourceStatusLabel, splitSourcePath, withMember } from './enrollment';

export interface SourceEnrollDialogProps {
  projectPath: string;
  sources: TaskSource[];
  enrolled: ReadonlySet<string> | null;
  pending: ReadonlySet<string>;
  firstRun: boolean;
  onConfirm: (paths: string[]) => void;
  onCancel: () => void;
}

export function SourceEnrollDialog({ projectPath, sources, enrolled, pending, firstRun, onConfirm, onCancel }: SourceEnrollDialogProps) {
  const [chosen, setChosen] = useState<ReadonlySet<string>>(
    () => new Set(sources.map((s) => s.path).filter((p) => !enrolled || enrolled.has(p))),
  );
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const ids = useId();
  const latest = useRef(onCancel);
  latest.current = onCancel;

  useModalFocus(dialogRef, { initial: () => dialogRef.current?.querySelector<HTMLInputElement>('.enroll-row input') });

  const picked = sources.filter((s) => chosen.has(s.path));
  const tasks = picked.reduce((n, s) => n + s.task_count, 0);
  const managed = sources.filter((s) => s.status === 'managed');
  const toggle = (path: string, on: boolean) => setChosen((current) => withMember(current, path, on));
  const confirm = () => {
    if (picked.length > 0) onConfirm(picked.map((s) => s.path));
  };

  return createPortal(
    <div
      className="enroll-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) latest.current();
      }}
    >
      <div
        ref={dialogRef}
        className="enroll-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        onKeyDown={(event) => modalKeyDown(event, dialogRef.current, () => latest.current())}
      >
        <header className="enroll-panel__head">
          <h2 id={`${ids}-title`}>{firstRun ? '录入任务来源' : '调整录入的来源'}</h2>
          {!firstRun ? (
            <button type="button" className="icon-action" aria-label="关闭" onClick={onCancel}>
              ×
            </button>
          ) : null}
        </header>
        <p className="enroll-panel__lead">
          在 <strong>{projectDisplayName(projectPath)}</strong> 发现 {sources.length}{' '}
          个任务文件。勾选要汇入看板的来源；未勾选的仍在发现列表里，随时可以回来录入。这个选择只保存在本机。
        </p>
        <div className="enroll-toolbar" role="group" aria-label="批量选择">
          <button type="button" className="text-action" onClick={() => setChosen(new Set(sources.map((s) => s.path)))}>
            全选
          </button>
          <button
            type="button"
            className="text-action"
            disabled={managed.length === 0}
            onClick={() => setChosen(new Set(managed.map((s) => s.path)))}
          >
            只选已管理
          </button>
          <button type="button" className="text-action" disabled={chosen.size === 0} onClick={() => setChosen(new Set())}>
            清空
          </button>
          <span className="enroll-toolbar__count">
            已选 {picked.length} / {sources.length} · {tasks} 项任务
          </span>
        </div>
        <div className="enroll-list" role="group" aria-label="发现的任务来源">
          {sources.map((s) => {
            const [folder, file] = splitSourcePath(s.path);
            return (
              <label key={s.path} className="enroll-row" data-path={s.path}>
                <input
                  type="checkbox"
                  aria-label={`录入 ${s.path}`}
                  checked={chosen.has(s.path)}
                  onChange={(event) => toggle(s.path, event.target.checked)}
                />
                <span className="enroll-row__path">
                  <span className="enroll-row__folder">{folder}</span>
                  <span className="enroll-row__file">{file}</span>
                </span>
                {s.error ? <span className="enroll-row__error">{s.error}</span> : null}
                {pending.has(s.path) ? <span className="enroll-row__new">新发现</span> : null}
                <span className={`enroll-row__status enroll-row__status--${s.status}`}>{sourceStatusLabel(s)}</span>
                <span className="enroll-row__count">{s.task_count} 项</span>
              </label>
            );
          })}
        </div>
        <footer className="enroll-panel__foot">
          {firstRun ? (
            <button type="button" className="text-action" onClick={() => onConfirm(sources.map((s) => s.path))}>
              全部录入
            </button>
          ) : (
            <button type="button" className="text-action" onClick={onCancel}>
              取消
            </button>
          )}
          <button
            type="button"
            className="solid-action"
            disabled={picked.length === 0}
            title={picked.length === 0 ? '至少录入一个来源' : undefined}
            onClick={confirm}
          >
            {firstRun ? `录入所选（${picked.length}）` : `保存（${picked.length}）`}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
