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

/**
 * The empty state of a board whose every source failed to read: the tasks are
 * still in the files, so it names the failure instead of an empty project.
 */
export function UnreadableSources({ sources, className, testId }: { sources: TaskSource[]; className: string; testId: string }) {
  return (
    <section className={`${className} view-empty board-unreadable`} data-testid={testId}>
      <h1>任务来源读取失败</h1>
      <p className="board-unreadable__subtitle">原文件未被改写</p>
      <p>修复下面的错误并保存文件后，看板会自动重新载入。</p>
      <ul className="board-unreadable__errors" aria-label="读取错误">
        {sources.map((s) => (
          <li key={s.path}>
            <code>{s.path}</code>
            <span>{s.error ?? '读取错误'}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
