// Which discovered task sources the board gathers, kept per project in local storage only.
import { useMemo, useSyncExternalStore } from 'react';
import type { Snapshot, TaskSource } from '../../bridge/types';
import { safeLocalStorage, type BoardStorage } from '../boardStorage';

export const ENROLLMENT_PREFIX = 'mirl.source-enrollment.v1:';

export interface SourceEnrollmentRecord {
  enrolled: string[];
  seen: string[];
}

export interface EnrollmentState {
  enrolled: ReadonlySet<string> | null;
  pending: ReadonlySet<string>;
  needsDecision: boolean;
}

function textList(value: unknown): string[] | null {
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) return null;
  return [...new Set(value as string[])];
}

export function readEnrollment(projectPath: string, storage: BoardStorage | null = safeLocalStorage()): SourceEnrollmentRecord | null {
  if (!storage) return null;
  let parsed: unknown;
  try {
    const text = storage.getItem(ENROLLMENT_PREFIX + projectPath);
    if (text === null) return null;
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  const enrolled = textList(record.enrolled);
  if (!enrolled) return null;
  return { enrolled, seen: textList(record.seen) ?? enrolled };
}

let changes = 0;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const changeCount = () => changes;

export function saveEnrollment(
  projectPath: string,
  enrolled: readonly string[],
  shown: readonly string[],
  storage: BoardStorage | null = safeLocalStorage(),
): void {
  const record: SourceEnrollmentRecord = { enrolled: [...new Set(enrolled)], seen: [...new Set([...shown, ...enrolled])] };
  try {
    storage?.setItem(ENROLLMENT_PREFIX + projectPath, JSON.stringify(record));
  } catch {
    // A full or refused store keeps the earlier record.
  }
  changes += 1;
  for (const listener of [...listeners]) listener();
}

export function decideEnrollment(snapshot: Snapshot | null, record: SourceEnrollmentRecord | null): EnrollmentState {
  const sources = snapshot?.sources ?? [];
  if (sources.length === 0) return { enrolled: null, pending: new Set(), needsDecision: false };
  if (!record) return { enrolled: null, pending: new Set(), needsDecision: sources.length > 1 };
  const paths = new Set(sources.map((s) => s.path));
  const seen = new Set(record.seen);
  return {
    enrolled: new Set(record.enrolled.filter((p) => paths.has(p))),
    pending: new Set(sources.map((s) => s.path).filter((p) => !seen.has(p))),
    needsDecision: false,
  };
}

/** The enrolment state of the shown snapshot; follows every save in the page. */
export function useSourceEnrollmentState(snapshot: Snapshot | null): EnrollmentState {
  const version = useSyncExternalStore(subscribe, changeCount, changeCount);
  return useMemo(
    () => decideEnrollment(snapshot, snapshot?.sources ? readEnrollment(snapshot.project_path) : null),
    // The change counter makes a save in any view read the record again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [snapshot, version],
  );
}

export const sourceEnrollmentState = useSourceEnrollmentState;

export function enrolledView(snapshot: Snapshot, enrolled: ReadonlySet<string> | null): Snapshot {
  if (!snapshot.sources || !enrolled) return snapshot;
  const keep = <T extends { source_path?: string | undefined }>(list: T[]) =>
    list.filter((x) => x.source_path !== undefined && enrolled.has(x.source_path));
  return {
    ...snapshot,
    sources: snapshot.sources.filter((s) => enrolled.has(s.path)),
    columns: keep(snapshot.columns),
    tasks: keep(snapshot.tasks),
    today: {
      overdue: keep(snapshot.today.overdue),
      today: keep(snapshot.today.today),
      upcoming: keep(snapshot.today.upcoming),
      next: keep(snapshot.today.next),
    },
  };
}

export function sourceStatusLabel(source: TaskSource): string {
  if (source.status === 'error') return '读取错误';
  if (source.status === 'unmanaged') return '未接管';
  return source.writable ? '已管理' : '只读';
}

export function splitSourcePath(path: string): [string, string] {
  const at = path.lastIndexOf('/');
  return at < 0 ? ['', path] : [path.slice(0, at + 1), path.slice(at + 1)];
}

/** A copy of `set` with `item` present or absent. */
export function withMember<T>(set: ReadonlySet<T>, item: T, present: boolean): Set<T> {
  const next = new Set(set);
  if (present) next.add(item);
  else next.delete(item);
  return next;
}
