// The Goal board's layout record, one for the whole application.

export const GOAL_LAYOUT_KEY = 'mirl.goal-layout.v1';

export interface GoalLayout {
  focusLimit: number;
  todoCollapsed: boolean;
  doneCollapsed: boolean;
}

export const defaultGoalLayout: GoalLayout = { focusLimit: 1, todoCollapsed: false, doneCollapsed: false };

export function clampFocusLimit(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return Math.min(5, Math.max(1, Math.round(value)));
}

export function readGoalLayout(): GoalLayout {
  try {
    if (typeof window === 'undefined') return { ...defaultGoalLayout };
    const text = window.localStorage.getItem(GOAL_LAYOUT_KEY);
    if (text === null) return { ...defaultGoalLayout };
    const raw = JSON.parse(text) as Record<string, unknown> | null;
    return {
      focusLimit: clampFocusLimit(raw?.focusLimit ?? 1),
      todoCollapsed: Boolean(raw?.todoCollapsed),
      doneCollapsed: Boolean(raw?.doneCollapsed),
    };
  } catch {
    return { ...defaultGoalLayout };
  }
}

/** Merges, clamps and stores; a refused write still changes the running view. */
export function updateGoalLayout(current: GoalLayout, partial: Partial<GoalLayout>): GoalLayout {
  const next: GoalLayout = {
    ...current,
    ...partial,
    focusLimit: clampFocusLimit(partial.focusLimit ?? current.focusLimit),
  };
  try {
    window.localStorage.setItem(GOAL_LAYOUT_KEY, JSON.stringify(next));
  } catch {
    // ignored
  }
  return next;
}
