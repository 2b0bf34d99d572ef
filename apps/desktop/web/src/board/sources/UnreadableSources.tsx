import type { Snapshot, TaskSource } from '../../bridge/types';

/**
 * The sources a board shows when not one of them could be read (the selected
 * one alone when a source is selected), else null. Such a board has no task
 * because of the failure, not because the files are empty.
 */
export function unreadableSources(snapshot: Snapshot): TaskSource[] | null {
  const sources = snapshot.sources;
  if (!sources) return null;
  const shown = snapshot.selected_source != null ? sources.filter((s) => s.path === snapshot.selected_source) : sources;
  return shown.length > 0 && shown.every((s) => s.status === 'error') ? shown : null;
}

/** The shown sources that failed to read, whether or not others could be. */
export function brokenSources(snapshot: Snapshot): TaskSource[] {
  const sources = snapshot.sources ?? [];
  const shown = snapshot.selected_source != null ? sources.filter((s) => s.path === snapshot.selected_source) : sources;
  return shown.filter((s) => s.status === 'error');
}

/**
 * Where the tasks of a source that failed to read would be, when other sources
 * still fill the board: the file, its error and the way to its restore points.
 */
export function BrokenSourcesNotice({ sources, onOpenHistory }: { sources: TaskSource[]; onOpenHistory?: ((path: string) => void) | undefined }) {
  if (sources.length === 0) return null;
  return (
    <section className="broken-sources" role="alert" aria-label="无法读取的来源" data-testid="broken-sources">
      <strong>{sources.length === 1 ? '这个来源无法读取，其中的任务暂不显示' : `${sources.length} 个来源无法读取，其中的任务暂不显示`}</strong>
      <ul className="board-unreadable__errors">
        {sources.map((s) => (
          <BrokenSourceRow key={s.path} source={s} onOpenHistory={onOpenHistory} />
        ))}
      </ul>
    </section>
  );
}

function BrokenSourceRow({ source, onOpenHistory }: { source: TaskSource; onOpenHistory?: ((path: string) => void) | undefined }) {
  return (
    <li>
      <code>{source.path}</code>
      <span>{source.error ?? '读取错误'}</span>
      {onOpenHistory ? (
        <button type="button" className="line-action" onClick={() => onOpenHistory(source.path)}>
          历史与恢复
        </button>
      ) : null}
    </li>
  );
}

/**
 * The empty state of a board whose every source failed to read: the tasks are
 * still in the files, so it names the failure instead of an empty project.
 */
export function UnreadableSources({
  sources,
  className,
  testId,
  onOpenHistory,
}: {
  sources: TaskSource[];
  className: string;
  testId: string;
  onOpenHistory?: ((path: string) => void) | undefined;
}) {
  return (
    <section className={`${className} view-empty board-unreadable`} data-testid={testId}>
      <h1>任务来源读取失败</h1>
      <p className="board-unreadable__subtitle">原文件未被改写</p>
      <p>修复下面的错误并保存文件后，看板会自动重新载入。</p>
      <ul className="board-unreadable__errors" aria-label="读取错误">
        {sources.map((s) => (
          <BrokenSourceRow key={s.path} source={s} onOpenHistory={onOpenHistory} />
        ))}
      </ul>
      {onOpenHistory ? <p>也可以在「历史与恢复」里预览写入前的还原点，恢复到较早的版本。</p> : null}
    </section>
  );
}
