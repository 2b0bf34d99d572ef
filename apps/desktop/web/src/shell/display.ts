// Shared formatting of times, dates, ids and paths.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function validDate(value: Date): boolean {
  return !Number.isNaN(value.getTime());
}

// One formatter each, made on first use: lists format thousands of times per render.
let monthDayFormat: Intl.DateTimeFormat | null = null;
let fullTimeFormat: Intl.DateTimeFormat | null = null;

function monthDay(date: Date): string {
  monthDayFormat ??= new Intl.DateTimeFormat('zh-CN', { month: 'short', day: 'numeric' });
  return monthDayFormat.format(date);
}

export function relativeTime(time: number, now: number = Date.now()): string {
  const date = new Date(time);
  if (!Number.isFinite(time) || !validDate(date)) return '';
  const age = Math.max(0, now - time);
  if (age < MINUTE) return '刚刚';
  if (age < HOUR) return `${Math.floor(age / MINUTE)} 分钟前`;
  if (age < DAY) return `${Math.floor(age / HOUR)} 小时前`;
  if (age < 2 * DAY) return '昨天';
  if (age < 30 * DAY) return `${Math.floor(age / DAY)} 天前`;
  return monthDay(date);
}

export function fullTime(time: number): string {
  const date = new Date(time);
  if (!Number.isFinite(time) || !validDate(date)) return '';
  fullTimeFormat ??= new Intl.DateTimeFormat('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
  return fullTimeFormat.format(date);
}

export function shortTaskId(id: string | null | undefined): string {
  return id ? id.slice(0, 6) : 'no-id';
}

// Building a formatter costs far more than using one; boards format hundreds of dates per render.
let dueFormat: Intl.DateTimeFormat | null = null;

// Boards draw many cards over few distinct dates; each text is formatted once.
const dueTexts = new Map<string, string>();

export function formatDueDate(text: string): string {
  let shown = dueTexts.get(text);
  if (shown === undefined) {
    shown = formatDueDateOnce(text);
    if (dueTexts.size >= 1024) dueTexts.clear();
    dueTexts.set(text, shown);
  }
  return shown;
}

function formatDueDateOnce(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  // Local noon keeps the day right across daylight-saving changes.
  const date = new Date(year, month - 1, day, 12, 0, 0);
  if (!validDate(date) || date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
    return text;
  }
  dueFormat ??= new Intl.DateTimeFormat('zh-CN', { month: 'short', day: 'numeric', weekday: 'short' });
  return dueFormat.format(date);
}

export function formatShortDateTime<T extends string | number>(value: T): string | T {
  const date = new Date(value);
  if (!validDate(date)) return value;
  return new Intl.DateTimeFormat('zh-CN', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }).format(date);
}

export function shortRevision(revision: string): string {
  return revision.length <= 8 ? revision : revision.slice(-8);
}

export function pathTail(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts.at(-1) ?? path;
}

export function workspaceFileLabel(path: string, workspace: string): { label: string; title: string } {
  const file = path.replace(/\\/g, '/');
  const root = workspace.replace(/\\/g, '/').replace(/\/+$/, '');
  if (root && file.startsWith(`${root}/`) && file.length > root.length + 1) {
    return { label: file.slice(root.length + 1), title: path };
  }
  if (file.startsWith('/') || /^[A-Za-z]:\//.test(file)) return { label: pathTail(file), title: path };
  return { label: path, title: path };
}
