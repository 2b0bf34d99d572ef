import { renderInlineMarkdown } from '../board/inlineMarkdown';
import type { FlowTask, PriorityValue } from './completionFlow';
import type { ShellSnapshot, ShellTask } from './shellController';

export interface BoardScreenProps {
  snapshot: ShellSnapshot;
  busyKeys: ReadonlySet<string>;
  readOnly: boolean;
  onSetCompleted: (id: string, completed: boolean) => Promise<boolean>;
  onSetPartial: (id: string, percent: number, note: string) => Promise<boolean>;
  onSetFailed: (id: string, note: string) => Promise<boolean>;
  onSetBody: ((id: string, body: string) => Promise<boolean>) | undefined;
  onMove: (id: string, column: string) => Promise<boolean>;
  onConfigureColumns: (task: FlowTask, focus: HTMLElement | null, start?: boolean) => void;
  onSetPriority: (task: ShellTask, priority: PriorityValue) => Promise<boolean>;
  onSetLooseSource: ((path: string, enable: boolean) => Promise<void>) | undefined;
  onOpenScan: () => void;
}

/** Stands in for a board screen: the board's tasks in snapshot order. */
export function BoardPlaceholder({ snapshot, title }: BoardScreenProps & { title: string }) {
  return (
    <section className="board-placeholder" data-testid="board-placeholder">
      <h1>{title}</h1>
      <ol className="board-placeholder__list">
        {snapshot.tasks.map((task, index) => (
          <li key={task.id ?? `i${index}`} data-task-id={task.id ?? ''} data-column={task.column ?? ''}>
            {renderInlineMarkdown(task.body)}
          </li>
        ))}
      </ol>
    </section>
  );
}
