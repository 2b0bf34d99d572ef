export type BridgeErrorKind = 'no_project' | 'conflict' | 'locked' | 'parse' | 'unknown';

export type BannerTone = 'warning' | 'error' | 'info';

export interface Banner {
  tone: BannerTone;
  title: string;
  detail: string;
}

export const UNKNOWN_BACKEND_ERROR = '桌面后端返回了未知错误';

// Tested in this order; the first kind whose words occur wins, so the
// optimistic-lock text (which holds "lock" and "rebase") is a conflict.
const KIND_WORDS: ReadonlyArray<[BridgeErrorKind, readonly string[]]> = [
  ['no_project', ['no project', 'not a mirl.md task file', 'not task file', '未打开']],
  ['conflict', ['rebase', 'conflict', '外部更新']],
  ['locked', ['lock', 'timeout', 'busy']],
  ['parse', ['parse', 'marker', 'frontmatter']],
];

export function classifyBridgeError(message: string): BridgeErrorKind {
  const text = String(message ?? '').toLowerCase();
  // A conflict marker in the task file is a file that cannot be read, not a
  // write that lost a race: the board must stay read-only and say so.
  if (text.includes('conflict marker')) return 'parse';
  for (const [kind, words] of KIND_WORDS) {
    if (words.some((word) => text.includes(word))) return kind;
  }
  return 'unknown';
}

export class DesktopBridgeError extends Error {
  readonly kind: BridgeErrorKind;

  constructor(message: string, kind?: BridgeErrorKind) {
    super(message);
    this.name = 'DesktopBridgeError';
    this.kind = kind ?? classifyBridgeError(message);
  }
}

export class HttpError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = 'HttpError';
    this.status = status;
  }
}

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error;
}

export function toBridgeError(value: unknown): DesktopBridgeError {
  if (value instanceof DesktopBridgeError) return value;
  if (value instanceof HttpError && value.status === 409) {
    return new DesktopBridgeError(value.message, 'conflict');
  }
  if (isErrorObject(value)) return new DesktopBridgeError(value.message);
  if (typeof value === 'string') return new DesktopBridgeError(value);
  return new DesktopBridgeError(UNKNOWN_BACKEND_ERROR);
}

const BANNERS: Record<Exclude<BridgeErrorKind, 'unknown'>, Banner> = {
  conflict: {
    tone: 'warning',
    title: '文件已在外部更新，请重试',
    detail: '已放弃这次写入，并尝试重新载入 MIRL.md 的最新状态。',
  },
  locked: {
    tone: 'warning',
    title: '项目文件暂时繁忙',
    detail: '等待文件锁超时，本次操作没有写入。稍后重试即可。',
  },
  parse: {
    tone: 'error',
    title: 'MIRL.md 暂时无法解析',
    detail: '界面保持只读，修复 frontmatter 或 Git 冲突标记后再重新载入。',
  },
  no_project: {
    tone: 'info',
    title: '尚未打开项目',
    detail: '选择一个包含 MIRL.md 的仓库后再继续。',
  },
};

// The desktop host's answer for a command that this build does not route yet.
const MISSING_COMMAND = /^Command .+ not found$/s;

/** A read that the desktop host has no handler for yet: nothing to show, nothing went wrong. */
export function isMissingCommand(value: unknown): boolean {
  const message = value instanceof Error ? value.message : typeof value === 'string' ? value : null;
  return message !== null && MISSING_COMMAND.test(message);
}

/**
 * A failure to read the open project's folder itself: the core names the path
 * it could not read, and this one is the project's root (the folder was moved
 * or deleted outside). The words after the path come from the system and may
 * be in any language, so only the core's own prefix and the path are matched.
 */
export function isMissingProjectFolder(value: unknown, projectPath: string | null): boolean {
  if (!projectPath) return false;
  const message = value instanceof Error ? value.message : typeof value === 'string' ? value : null;
  if (message === null) return false;
  const text = message.startsWith(WATCHER_PREFIX) ? message.slice(WATCHER_PREFIX.length) : message;
  return text.startsWith(`I/O error for ${projectPath}: `);
}

const WATCHER_PREFIX = 'MIRL.md watcher error: ';

export function bannerForError(value: unknown): Banner {
  let error: DesktopBridgeError;
  if (value instanceof DesktopBridgeError) error = value;
  else if (isErrorObject(value)) error = new DesktopBridgeError(value.message);
  else error = new DesktopBridgeError(String(value));

  if (error.kind === 'unknown') {
    return {
      tone: 'error',
      title: '操作没有完成',
      detail: error.message === '' ? `${UNKNOWN_BACKEND_ERROR}，请重试。` : error.message,
    };
  }
  return { ...BANNERS[error.kind] };
}
