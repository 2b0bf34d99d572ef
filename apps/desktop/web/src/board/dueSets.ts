// Task ids behind the due-date filter chips.

interface DueTask {
  id: string | null;
}

export interface DueSnapshot {
  today: { overdue: DueTask[]; today: DueTask[]; upcoming: DueTask[] };
}

export interface DueSets {
  overdue: Set<string>;
  today: Set<string>;
  upcoming: Set<string>;
}

function ids(tasks: DueTask[]): Set<string> {
  const out = new Set<string>();
  for (const task of tasks) if (task.id) out.add(task.id);
  return out;
}

export function dueSets(snapshot: DueSnapshot): DueSets {
  return {
    overdue: ids(snapshot.today.overdue),
    today: ids(snapshot.today.today),
    upcoming: ids(snapshot.today.upcoming),
  };
}
