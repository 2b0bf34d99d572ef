import { useEffect, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { toBridgeError } from '../../bridge/errors';
import type { RewriteProposal, TaskSource } from '../../bridge/types';
import { DiffView } from '../diff';
import { modalKeyDown } from '../focusTrap';
import type { AdoptProgress, AdoptRequest, AdoptSourcesResult } from '../projectBoardController';
import { splitSourcePath, withMember } from './enrollment';

export const PREVIEW_SOURCE_MISMATCH = '预览来源不一致，未写入文件。';

export interface BatchAdoptDialogProps {
  /** The unmanaged sources of the enrolled view. */
  sources: TaskSource[];
  readOnly: boolean;
  loadPreview: (path: string, loose: boolean) => Promise<RewriteProposal>;
  onAdopt: (list: AdoptRequest[], progress: AdoptProgress) => Promise<AdoptSourcesResult>;
  onClose: () => void;
}

type Phase = 'select' | 'previewing' | 'review' | 'applying' | 'done';

interface PathResult {
  preview?: RewriteProposal;
  error?: string;
  outcome?: 'adopted' | 'failed';
  message?: string;
}

const errorText = (failure: unknown) => toBridgeError(failure).message;

export function BatchAdoptDialog({ sources, readOnly, loadPreview, onAdopt, onClose }: BatchAdoptDialogProps) {
  const [phase, setPhase] = useState<Phase>('select');
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set(sources.map((s) => s.path)));
  const [results, setResults] = useState<Readonly<Record<string, PathResult>>>({});
  const [unfolded, setUnfolded] = useState<string | null>(null);
  // From the first preview on the rows stay as they were offered: an adopted
  // source leaves the unmanaged list, but its row must still report it.
  const [frozen, setFrozen] = useState<TaskSource[] | null>(null);
  const shown = useRef(true);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const ids = useId();
  const latest = useRef({ onClose, loadPreview, onAdopt });
  latest.current = { onClose, loadPreview, onAdopt };

  const working = phase === 'previewing' || phase === 'applying';
  const workingRef = useRef(working);
  workingRef.current = working;

  useEffect(() => {
    shown.current = true;
    const before = document.activeElement as HTMLElement | null;
    dialogRef.current?.querySelector<HTMLInputElement>('.batch-adopt-row input')?.focus();
    return () => {
      shown.current = false;
      requestAnimationFrame(() => {
        if (before && before.isConnected) before.focus({ preventScroll: true });
      });
    };
  }, []);

  // A control that goes away or turns disabled takes the focus with it; keep it
  // in the dialog so that its keys (Escape, Tab) still arrive here.
  useEffect(() => {
    const root = dialogRef.current;
    const active = document.activeElement as HTMLElement | null;
    if (root && (!active || !root.contains(active) || (active as HTMLButtonElement).disabled)) root.focus({ preventScroll: true });
  }, [phase]);

  const offered = frozen ?? sources;
  const picked = offered.filter((s) => chosen.has(s.path));
  const previewed = picked.filter((s) => results[s.path]?.preview);
  const unpreviewable = picked.filter((s) => results[s.path]?.error !== undefined);
  const addedLines = previewed.reduce((n, s) => n + results[s.path]!.preview!.diff.added, 0);
  const adopted = picked.filter((s) => results[s.path]?.outcome === 'adopted').length;
  const failed = picked.find((s) => results[s.path]?.outcome === 'failed');
  const choosing = phase === 'select' || phase === 'previewing';

  const close = () => {
    if (!workingRef.current) latest.current.onClose();
  };
  const toggle = (path: string, on: boolean) => setChosen((current) => withMember(current, path, on));
  const note = (path: string, result: PathResult) => {
    if (shown.current) setResults((current) => ({ ...current, [path]: { ...current[path], ...result } }));
  };

  const preview = async () => {
    if (picked.length === 0 || readOnly || working) return;
    const list = picked;
    setFrozen(offered);
    setResults({});
    setUnfolded(null);
    setPhase('previewing');
    // All at once: every file is asked before any answer is awaited.
    await Promise.all(
      list.map(async (s) => {
        try {
          const answer = await latest.current.loadPreview(s.path, s.loose === true);
          if (answer.source_path !== s.path) throw new Error(PREVIEW_SOURCE_MISMATCH);
          note(s.path, { preview: answer });
        } catch (failure) {
          note(s.path, { error: errorText(failure) });
        }
      }),
    );
    if (shown.current) setPhase('review');
  };

  const adopt = async () => {
    if (previewed.length === 0 || readOnly || working) return;
    const list = previewed.map((s) => ({ path: s.path, baseHash: results[s.path]!.preview!.base_hash }));
    setPhase('applying');
    let reported = 0;
    try {
      await latest.current.onAdopt(list, (path, outcome, message) => {
        reported += 1;
        note(path, outcome === 'failed' ? { outcome, message: message ?? '' } : { outcome });
      });
    } catch (failure) {
      // The run broke off without a report: the next source is where it stopped.
      const next = list[reported];
      if (next) note(next.path, { outcome: 'failed', message: errorText(failure) });
    }
    if (shown.current) setPhase('done');
  };

  const backToChoosing = () => {
    if (working) return;
    setResults({});
    setUnfolded(null);
    setFrozen(null);
    setPhase('select');
  };

  const lead = (() => {
    if (choosing) {
      return `${offered.length} 个来源尚未接管。接管只在每个复选框行尾追加稳定 ID，并在需要时加上 mirl-spec 声明；正文、换行与其他内容逐字节保留。先生成每个文件的差异，确认后再写入。`;
    }
    if (phase === 'review') {
      return [
        `已生成 ${previewed.length} 个文件的差异，共新增 ${addedLines} 行。`,
        unpreviewable.length > 0 ? `${unpreviewable.length} 个文件无法预览，将被跳过。` : '',
        '文件若在确认前被外部改动，服务会拒绝写入并停止。',
      ].join('');
    }
    if (phase === 'applying') return '正在按顺序写入，每个文件都以预览时的指纹为准…';
    if (failed) {
      return `已接管 ${adopted} 个文件；在「${failed.path}」停止：${results[failed.path]!.message} 未接管的文件保持原样，重新预览后可再试。`;
    }
    return `已接管 ${adopted} 个文件，全部可写。`;
  })();

  const stateOf = (s: TaskSource): string => {
    const r = results[s.path];
    if (r?.outcome === 'adopted') return '已接管';
    if (r?.outcome === 'failed') return '失败';
    if (r?.error !== undefined) return '无法预览';
    if (r?.preview) return `+${r.preview.diff.added} 行`;
    if (phase === 'previewing' && chosen.has(s.path)) return '生成中…';
    return '';
  };

  const rows = choosing ? offered : picked;

  return createPortal(
    <div
      className="enroll-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div
        ref={dialogRef}
        className="enroll-panel batch-adopt"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        aria-busy={working}
        tabIndex={-1}
        onKeyDown={(event) => modalKeyDown(event, dialogRef.current, close)}
      >
        <header className="enroll-panel__head">
          <h2 id={`${ids}-title`}>批量接管来源</h2>
          {!working ? (
            <button type="button" className="icon-action" aria-label="关闭" onClick={close}>
              ×
            </button>
          ) : null}
        </header>
        <p className="enroll-panel__lead" data-testid="batch-adopt-lead">
          {lead}
        </p>
        {choosing ? (
          <div className="enroll-toolbar" role="group" aria-label="批量选择">
            <button
              type="button"
              className="text-action"
              disabled={working}
              onClick={() => setChosen(new Set(offered.map((s) => s.path)))}
            >
              全选
            </button>
            <button type="button" className="text-action" disabled={working || picked.length === 0} onClick={() => setChosen(new Set())}>
              清空
            </button>
            <span className="enroll-toolbar__count">
              已选 {picked.length} / {offered.length}
            </span>
          </div>
        ) : null}
        <div className="enroll-list" role="group" aria-label="待接管的来源">
          {rows.map((s) => {
            const [folder, file] = splitSourcePath(s.path);
            const r = results[s.path];
            const detail = r?.message ?? r?.error;
            const state = stateOf(s);
            const open = unfolded === s.path && r?.preview;
            const path = (
              <span className="enroll-row__path">
                <span className="enroll-row__folder">{folder}</span>
                <span className="enroll-row__file">{file}</span>
              </span>
            );
            return (
              <div key={s.path} className="batch-adopt-item" data-path={s.path}>
                {choosing ? (
                  <label className="enroll-row batch-adopt-row">
                    <input
                      type="checkbox"
                      aria-label={`接管 ${s.path}`}
                      checked={chosen.has(s.path)}
                      disabled={working}
                      onChange={(event) => toggle(s.path, event.target.checked)}
                    />
                    {path}
                    {detail ? <span className="enroll-row__error">{detail}</span> : null}
                    <span className="enroll-row__status">{state}</span>
                    <span className="enroll-row__count">{s.task_count} 项</span>
                  </label>
                ) : (
                  <div className="enroll-row batch-adopt-row">
                    {r?.preview ? (
                      <button
                        type="button"
                        className="text-action batch-adopt-row__toggle"
                        aria-expanded={Boolean(open)}
                        onClick={() => setUnfolded((current) => (current === s.path ? null : s.path))}
                      >
                        {path}
                      </button>
                    ) : (
                      path
                    )}
                    {detail ? <span className="enroll-row__error">{detail}</span> : null}
                    <span className={`enroll-row__status batch-adopt-row__state--${r?.outcome ?? (r?.error !== undefined ? 'error' : 'ready')}`}>
                      {state}
                    </span>
                    <span className="enroll-row__count">{s.task_count} 项</span>
                  </div>
                )}
                {open ? <DiffView diff={r!.preview!.diff} leftLabel={s.path} rightLabel="接管后" /> : null}
              </div>
            );
          })}
        </div>
        <footer className="enroll-panel__foot">
          {choosing ? (
            <>
              <button type="button" className="text-action" disabled={working} onClick={close}>
                取消
              </button>
              <button
                type="button"
                className="solid-action"
                disabled={working || readOnly || picked.length === 0}
                onClick={() => void preview()}
              >
                {phase === 'previewing' ? '生成差异…' : `预览差异（${picked.length}）`}
              </button>
            </>
          ) : phase === 'done' ? (
            <button type="button" className="solid-action" onClick={close}>
              完成
            </button>
          ) : (
            <>
              <button type="button" className="text-action" disabled={working} onClick={backToChoosing}>
                返回选择
              </button>
              <button
                type="button"
                className="solid-action"
                disabled={working || readOnly || previewed.length === 0}
                onClick={() => void adopt()}
              >
                {phase === 'applying' ? '写入中…' : `确认接管并写入（${previewed.length}）`}
              </button>
            </>
          )}
        </footer>
      </div>
    </div>,
    document.body,
  );
}
