import { columnRoles } from '../board/columnRoles';
import { TaskCard } from '../board/TaskCard';
import type { WriteNotice } from '../board/projectBoardController';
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
  /** Writes the task file into the open project's folder; absent where that cannot be done. */
  onCreateTaskFile?: (() => void) | undefined;
  /** Opens the restore points of a source that failed to read. */
  onOpenHistory?: ((path: string) => void) | undefined;
  /** A quick add just wrote a task: the ids shown before it, so the board can find and show the new card. */
  arrival?: QuickArrival | null;
  /** A refused write's reason, drawn on the card it targeted. */
  writeNotice?: WriteNotice | null;
}

export interface QuickArrival {
  before: ReadonlySet<string>;
  /** Tells one add from the next. */
  serial: number;
}

/** Stands in for a board screen: the board's tasks as cards in snapshot order. */
export function BoardPlaceholder(props: BoardScreenProps & { title: string }) {
  const { snapshot, title } = props;
  const roles = columnRoles(snapshot.columns);
  const targets = { todo: roles.backlog[0] ?? null, doing: roles.focus, done: roles.done[0] ?? null };
  return (
    <section className="board-placeholder" data-testid="board-placeholder">
      <h1>{title}</h1>
      <div className="board-placeholder__list">
        {snapshot.tasks.map((task, index) => (
          <TaskCard
            key={task.id ?? `i${index}`}
            task={task}
            columns={snapshot.columns}
            moveTargets={targets}
            busy={task.id !== null && props.busyKeys.has(`task:${task.id}`)}
            readOnly={props.readOnly}
            onSetCompleted={props.onSetCompleted}
            onSetPartial={props.onSetPartial}
            onSetFailed={props.onSetFailed}
            onSetBody={props.onSetBody}
            onMove={props.onMove}
            onSetPriority={(id, priority) => {
              const found = snapshot.tasks.find((t) => t.id === id);
              if (found) void props.onSetPriority(found, priority);
            }}
            onConfigureColumns={props.onConfigureColumns}
          />
        ))}
      </div>
    </section>
  );
}
