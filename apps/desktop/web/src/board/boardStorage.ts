/**
 * Per-project choices of the board in local storage. Every key ends with the
 * snapshot's project path. Storage failures never fail an operation: a read
 * that fails gives the default, a write that fails is dropped.
 */
export type BoardStorage = Pick<Storage, 'getItem' | 'setItem'>;

export const SELECTED_SOURCE_PREFIX = 'mirl.selected-source:';
export const NEW_SOURCE_PREFIX = 'mirl.new-source:';
export const LOOSE_SOURCES_PREFIX = 'mirl.loose-sources.v1:';

/** Local storage, or null when it is absent or touching it throws. */
export function safeLocalStorage(): BoardStorage | null {
  try {
    const storage = globalThis.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

function readJson(storage: BoardStorage | null, key: string): unknown {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(storage: BoardStorage | null, key: string, value: unknown): void {
  if (!storage) return;
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // A choice that is not remembered is better than a failed operation.
  }
}

function readPath(storage: BoardStorage | null, key: string): string | null {
  const value = readJson(storage, key);
  return typeof value === 'string' ? value : null;
}

export const readSelectedSource = (storage: BoardStorage | null, project: string) =>
  readPath(storage, SELECTED_SOURCE_PREFIX + project);

export const writeSelectedSource = (storage: BoardStorage | null, project: string, path: string | null) =>
  writeJson(storage, SELECTED_SOURCE_PREFIX + project, path);

export const readNewTaskSource = (storage: BoardStorage | null, project: string) =>
  readPath(storage, NEW_SOURCE_PREFIX + project);

export const writeNewTaskSource = (storage: BoardStorage | null, project: string, path: string | null) =>
  writeJson(storage, NEW_SOURCE_PREFIX + project, path);

function distinctTexts(list: unknown[]): string[] {
  const seen = new Set<string>();
  for (const entry of list) if (typeof entry === 'string') seen.add(entry);
  return [...seen];
}

export function readLooseSources(storage: BoardStorage | null, project: string): string[] {
  const value = readJson(storage, LOOSE_SOURCES_PREFIX + project);
  return Array.isArray(value) ? distinctTexts(value) : [];
}

export function writeLooseSources(storage: BoardStorage | null, project: string, paths: readonly string[]): void {
  writeJson(storage, LOOSE_SOURCES_PREFIX + project, distinctTexts([...paths]));
}
