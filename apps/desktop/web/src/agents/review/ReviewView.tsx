import { useEffect, useRef, useState } from 'react';
import { toBridgeError } from '../../bridge/errors';
import {
  alignmentPrompt as bridgeAlignmentPrompt,
  applyRewrite as bridgeApplyRewrite,
  historyList as bridgeHistoryList,
  historyPreview as bridgeHistoryPreview,
  scanRepository as bridgeScanRepository,
} from '../../bridge/desktopBridge';
import type { HistoryEntry, RewriteProposal, ScanOutcome, Snapshot, TaskSource } from '../../bridge/types';
import { DiffView } from '../../board/diff';
import { fullTime } from '../../shell/display';
import { WindowedList } from '../../board/WindowedList';
import { ScanProgress } from './ScanProgress';

export interface ReviewBridge {
  scanRepository: typeof bridgeScanRepository;
  historyList: typeof bridgeHistoryList;
  historyPreview: typeof bridgeHistoryPreview;
  applyRewrite: typeof bridgeApplyRewrite;
  alignmentPrompt: typeof bridgeAlignmentPrompt;
}

const defaultBridge: ReviewBridge = {
  scanRepository: bridgeScanRepository,
  historyList: bridgeHistoryList,
  historyPreview: bridgeHistoryPreview,
  applyRewrite: bridgeApplyRewrite,
  alignmentPrompt: bridgeAlignmentPrompt,
};

export interface ReviewViewProps {
  snapshot: Snapshot | null;
  readOnly: boolean;
  onSnapshot(snapshot: Snapshot): void;
  bridge?: ReviewBridge;
  /** The source failed to read: no import into it, but its restore points are here. */
  broken?: TaskSource | null;
}

type BusyAction = 'scan' | 'import' | 'history' | 'apply';

interface PendingPreview {
  rewrite: RewriteProposal;
  op: 'scan-import' | 'restore';
  version: number | null;
  title: string;
  leftLabel: string;
  rightLabel: string;
  /** The source's revision the preview was made from. */
  revision: string;
  /** The write was refused because the file changed since. */
  refused?: boolean;
}

/** The revision of the file a preview is made from: its source's, else the board's. */
function sourceRevision(snapshot: Snapshot, source: string | null): string {
  return snapshot.sources?.find((s) => s.path === source)?.revision ?? snapshot.revision;
}

/** What a restore does, read from its diff (restore point left, current file right). */
export function restoreSummary(diff: { added: number; removed: number }): string {
  return `恢复后将去掉当前文件的 ${diff.added} 行，加回还原点的 ${diff.removed} 行`;
}

/** The column that imported findings land in. */
export function importColumn(snapshot: Snapshot): string {
  const first = snapshot.columns[0];
  return first?.local_id ?? first?.id ?? 'todo';
}

interface FindingRow {
  key: string;
  tag: string;
  path: string;
  line: number;
  text: string;
}

// Loose checkboxes first, then code comments, each in the order received.
const findingCache = new WeakMap<ScanOutcome, FindingRow[]>();
function findingRows(outcome: ScanOutcome): FindingRow[] {
  let rows = findingCache.get(outcome);
  if (!rows) {
    rows = [
      ...outcome.report.loose_checkboxes.map((item, index) => ({ key: `md${index}`, tag: 'md', path: item.path, line: item.line, text: item.text })),
      ...outcome.report.code_comments.map((item, index) => ({
        key: `c${index}`,
        tag: item.marker.toLowerCase(),
        path: item.path,
        line: item.line,
        text: item.text,
      })),
    ];
    findingCache.set(outcome, rows);
  }
  return rows;
}

/**
 * Resolves once the frame that shows the scan's progress is drawn. The desktop
 * host runs the scan on its window's thread, which draws no frame until the
 * scan ends: the progress line has to be on screen before the call.
 */
function progressShown(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function findingCount(outcome: ScanOutcome): number {
  return outcome.report.loose_checkboxes.length + outcome.report.code_comments.length;
}

export function ReviewView({ snapshot, readOnly, onSnapshot, bridge = defaultBridge, broken = null }: ReviewViewProps) {
  const [markdown, setMarkdown] = useState(true);
  const [comments, setComments] = useState(true);
  const [scan, setScan] = useState<ScanOutcome | null>(null);
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [pending, setPending] = useState<PendingPreview | null>(null);
  const [busy, setBusy] = useState<BusyAction | null>(null);
  const [busySince, setBusySince] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [prompt, setPrompt] = useState<string | null>(null);
  const shown = useRef(true);
  // One action at a time, also between two clicks of the same render.
  const running = useRef(false);
  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );
  // A file that cannot be read is mended from its restore points: show them at once.
  const refreshHistoryRef = useRef<() => Promise<void>>(async () => {});
  const brokenPath = broken?.path ?? null;
  useEffect(() => {
    if (brokenPath !== null) void refreshHistoryRef.current();
  }, [brokenPath]);

  if (!snapshot) {
    return (
      <section className="view-empty review-view" data-testid="review-view">
        <p>请先打开一个项目。</p>
      </section>
    );
  }
  const source = snapshot.selected_source ?? null;
  const column = importColumn(snapshot);
  const projectPath = snapshot.project_path;

  const run = async (action: BusyAction, step: () => Promise<void>, onFailure?: (kind: string) => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(action);
    setBusySince(Date.now());
    setError(null);
    try {
      await step();
    } catch (failure) {
      const error = toBridgeError(failure);
      if (shown.current) {
        setError(error.message);
        onFailure?.(error.kind);
      }
    } finally {
      running.current = false;
      if (shown.current) setBusy(null);
    }
  };

  const doScan = () =>
    run('scan', async () => {
      setPending(null);
      await progressShown();
      const result = await bridge.scanRepository(markdown, comments, null, source);
      if (shown.current) setScan(result);
    });

  const previewImport = () => {
    if (readOnly) return;
    void run('import', async () => {
      await progressShown();
      const result = await bridge.scanRepository(markdown, comments, column, source);
      if (!shown.current) return;
      setScan(result);
      if (result.rewrite) {
        setPending({
          rewrite: result.rewrite,
          op: 'scan-import',
          version: null,
          title: '导入扫描结果',
          leftLabel: '当前 MIRL.md',
          rightLabel: '导入后',
          revision: sourceRevision(snapshot, source),
        });
      }
    });
  };

  const refreshHistory = () =>
    run('history', async () => {
      const list = await bridge.historyList(source);
      if (shown.current) setHistory(list);
    });
  refreshHistoryRef.current = refreshHistory;

  const previewRestore = (version: number) => {
    if (readOnly) return;
    void run('history', async () => {
      const proposal = await bridge.historyPreview(version, source);
      if (!shown.current) return;
      setPending({
        rewrite: proposal,
        op: 'restore',
        version,
        title: `恢复到 v${version}`,
        leftLabel: `v${version}（还原点）`,
        rightLabel: '当前 MIRL.md',
        revision: sourceRevision(snapshot, source),
      });
    });
  };

  const confirm = () => {
    if (readOnly || !pending) return;
    const preview = pending;
    const refused = (kind: string) => {
      if (kind === 'conflict') setPending((now) => (now === preview ? { ...preview, refused: true } : now));
    };
    void run('apply', async () => {
      const written = await bridge.applyRewrite(preview.rewrite, preview.op, source, column, preview.version, projectPath);
      // A write that lands after the screen was left still happened; only this screen ignores it.
      if (!shown.current) return;
      onSnapshot(written);
      setPending(null);
      setScan(null);
      const list = await bridge.historyList(source);
      if (shown.current) setHistory(list);
    }, refused);
  };

  const fetchPrompt = () =>
    run('scan', async () => {
      const text = await bridge.alignmentPrompt(source);
      if (shown.current) setPrompt(text);
    });

  const isBusy = busy !== null;
  const found = scan ? findingCount(scan) : 0;
  const alert = error ? (
    <p className="review-view__error" role="alert">
      {error}
    </p>
  ) : null;

  if (pending) {
    // The file changed after the preview: what it shows is no longer what a write would do.
    const stale = pending.refused === true || sourceRevision(snapshot, source) !== pending.revision;
    const again = () => (pending.op === 'restore' && pending.version !== null ? previewRestore(pending.version) : previewImport());
    const staleText = `这份预览已过期：${source ?? 'MIRL.md'} 在预览之后被改动过，写入会被拒绝。请重新预览。`;
    return (
      <section className="review-view" data-testid="review-view">
        <div className={stale ? 'review-panel review-preview is-stale' : 'review-panel review-preview'} data-stale={stale || undefined}>
          <div className="review-preview__head">
            <h2>{pending.title}</h2>
            {stale ? <span className="review-preview__stale-tag">已过期</span> : null}
          </div>
          <p className="review-panel__note">确认后才会写入文件；写入前会自动建立还原点。</p>
          <DiffView
            diff={pending.rewrite.diff}
            leftLabel={pending.leftLabel}
            rightLabel={pending.rightLabel}
            // The restore diff has the restore point on the left: what it adds on the right, the restore takes out.
            summary={pending.op === 'restore' ? restoreSummary(pending.rewrite.diff) : undefined}
          />
          {/* Refusals and staleness show beside the buttons, where the person acted:
              one foot that stays in view however long the diff. */}
          <div className="review-preview__foot">
            {alert}
            {stale ? (
              <p className="review-preview__stale" role="status" data-testid="review-preview-stale">
                {staleText}
              </p>
            ) : null}
            <div className="review-panel__actions">
              <button type="button" className="text-action" disabled={isBusy} onClick={() => setPending(null)}>
                取消
              </button>
              {stale ? (
                <button type="button" className="solid-action" disabled={isBusy || readOnly} onClick={again}>
                  {busy === 'import' || busy === 'history' ? '预览中…' : '重新预览'}
                </button>
              ) : (
                <button type="button" className="solid-action" disabled={isBusy || readOnly} onClick={confirm}>
                  {busy === 'apply' ? '写入中…' : '确认并写入'}
                </button>
              )}
            </div>
          </div>
        </div>
      </section>
    );
  }

  const importTitle = readOnly
    ? '只读模式下不能导入'
    : broken
      ? '来源无法读取，不能导入'
      : found === 0
        ? '先扫描出结果才能导入'
        : undefined;

  return (
    <section className="review-view" data-testid="review-view">
      {broken ? (
        <p className="review-view__error review-view__broken" role="alert" data-testid="review-broken">
          <span>
            <code>{broken.path}</code> 无法读取：{broken.error ?? '读取错误'}。下面的版本历史里可以预览写入前的还原点，恢复到较早的版本。
          </span>
        </p>
      ) : null}
      {alert}
      <div className="review-panel review-scan" role="region" aria-label="扫描全仓">
        <h2>扫描全仓</h2>
        <p className="review-panel__note">找出仓库里还没被跟踪的工作。扫描只读，不会改动任何文件。</p>
        <div className="review-panel__options">
          <label>
            <input type="checkbox" checked={markdown} onChange={(e) => setMarkdown(e.target.checked)} />
            其他 Markdown 里的 checkbox
          </label>
          <label>
            <input type="checkbox" checked={comments} onChange={(e) => setComments(e.target.checked)} />
            代码注释 TODO / FIXME
          </label>
        </div>
        <div className="review-panel__actions">
          <button type="button" className="solid-action" disabled={isBusy || (!markdown && !comments)} onClick={() => void doScan()}>
            {busy === 'scan' ? '扫描中…' : '扫描'}
          </button>
          <button
            type="button"
            className="line-action"
            disabled={readOnly || broken !== null || isBusy || found === 0}
            title={importTitle}
            onClick={previewImport}
          >
            预览导入
          </button>
          <button type="button" className="line-action" disabled={isBusy} onClick={() => void fetchPrompt()}>
            对齐提示词
          </button>
        </div>
        {busy === 'scan' || busy === 'import' ? <ScanProgress startedAt={busySince} /> : null}
        {scan ? (
          <>
            <p className="review-scan__summary" data-testid="scan-summary">
              {'扫描 '}
              {scan.report.stats.files_scanned}
              {' 个文件，跳过 '}
              {scan.report.stats.files_skipped}
              {' 个， 已跟踪而过滤 '}
              {scan.report.stats.duplicates_filtered}
              {' 条 — 发现 '}
              {found}
              {' 条'}
            </p>
            <WindowedList
              as="ul"
              className="review-scan__findings"
              items={findingRows(scan)}
              itemKey={(row) => row.key}
              estimate={24}
              renderItem={(row) => (
                <li>
                  <span className="review-tag">{row.tag}</span> <code>{`${row.path}:${row.line}`}</code> {row.text}
                </li>
              )}
            />
          </>
        ) : null}
      </div>
      {prompt !== null ? (
        <div className="review-panel review-align" role="region" aria-label="对齐提示词">
          <h2>对齐提示词</h2>
          <p className="review-panel__note">
            交给 agent 执行，再用 <code>mirl align --review</code> 校验它的回复。
          </p>
          <textarea readOnly rows={12} value={prompt} aria-label="对齐提示词内容" />
        </div>
      ) : null}
      <div className="review-panel review-history" role="region" aria-label="版本历史">
        <h2>版本历史</h2>
        <p className="review-panel__note">每次写入前自动记录还原点。恢复本身也会成为新的还原点。</p>
        <div className="review-panel__actions">
          <button type="button" className="line-action" disabled={isBusy} onClick={() => void refreshHistory()}>
            {busy === 'history' ? '读取中…' : '刷新历史'}
          </button>
        </div>
        {history.length > 0 ? (
          <WindowedList
            as="ul"
            className="review-history__list"
            items={history}
            itemKey={(entry) => String(entry.version)}
            estimate={32}
            renderItem={(entry) => (
              <li data-version={entry.version}>
                <span className="review-tag">v{entry.version}</span> <code>{entry.op}</code>{' '}
                {/* A restore point holds the file as it was just before that write. */}
                <span className="review-history__before">这次改动之前</span>{' '}
                <span className="review-history__at">{fullTime(Date.parse(entry.at)) || entry.at}</span>
                <button
                  type="button"
                  className="text-action"
                  disabled={readOnly || isBusy}
                  title={readOnly ? '只读模式下不能恢复' : `预览恢复到 ${entry.op} 这次改动之前的内容`}
                  onClick={() => previewRestore(entry.version)}
                >
                  预览恢复
                </button>
              </li>
            )}
          />
        ) : null}
      </div>
    </section>
  );
}
