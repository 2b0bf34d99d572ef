import { describe, expect, it } from 'vitest';
import {
  bannerForError,
  classifyBridgeError,
  DesktopBridgeError,
  HttpError,
  isMissingCommand,
  toBridgeError,
  type BridgeErrorKind,
} from '../src/bridge/errors';

describe('classifyBridgeError', () => {
  const cases: Array<[string, BridgeErrorKind]> = [
    ['no project is open', 'no_project'],
    ['NO PROJECT IS OPEN', 'no_project'],
    ['not a MIRL.md task file: missing frontmatter with mirl-spec: 1', 'no_project'],
    ['项目未打开', 'no_project'],
    ['optimistic lock failed: file changed since it was read; rebase required', 'conflict'],
    ['project changed before this write; reload and retry', 'unknown'],
    ['文件已被外部更新', 'conflict'],
    ['timed out after 2000ms waiting for advisory lock x', 'locked'],
    ['request timeout', 'locked'],
    ['database is busy', 'locked'],
    ['git conflict marker found on line 12; file is read-only', 'parse'],
    ['GIT CONFLICT MARKER found on line 1; file is read-only', 'parse'],
    ['merge conflict in notes', 'conflict'],
    ['failed to PARSE the heading', 'parse'],
    ['frontmatter is not a mapping', 'parse'],
    ['task not found: a1', 'unknown'],
    ['source is read-only; adopt it before writing', 'unknown'],
    ['', 'unknown'],
  ];
  it.each(cases)('%j → %s', (message, kind) => {
    expect(classifyBridgeError(message)).toBe(kind);
  });
});

describe('DesktopBridgeError', () => {
  it('is a real error whose kind comes from its message unless given', () => {
    const classified = new DesktopBridgeError('no project is open');
    expect(classified).toBeInstanceOf(Error);
    expect(classified.name).toBe('DesktopBridgeError');
    expect(classified.kind).toBe('no_project');
    expect(classified.stack).toBeTypeOf('string');
    expect(new DesktopBridgeError('no project is open', 'locked').kind).toBe('locked');
  });
});

describe('toBridgeError', () => {
  it('keeps a DesktopBridgeError as it is', () => {
    const original = new DesktopBridgeError('x', 'parse');
    expect(toBridgeError(original)).toBe(original);
  });

  const cases: Array<[string, unknown, string, BridgeErrorKind]> = [
    ['409 without words', new HttpError('newer file on server', 409), 'newer file on server', 'conflict'],
    ['other status', new HttpError('task not found: z', 404), 'task not found: z', 'unknown'],
    ['other status with words', new HttpError('file is busy', 500), 'file is busy', 'locked'],
    ['plain error', new TypeError('no project is open'), 'no project is open', 'no_project'],
    ['text', 'timed out after 10ms waiting for advisory lock /p', 'timed out after 10ms waiting for advisory lock /p', 'locked'],
    ['plain object', { message: 'no project is open' }, '桌面后端返回了未知错误', 'unknown'],
    ['number', 42, '桌面后端返回了未知错误', 'unknown'],
    ['undefined', undefined, '桌面后端返回了未知错误', 'unknown'],
  ];
  it.each(cases)('%s', (_name, value, message, kind) => {
    const error = toBridgeError(value);
    expect(error).toBeInstanceOf(DesktopBridgeError);
    expect(error.message).toBe(message);
    expect(error.kind).toBe(kind);
    expect('status' in error).toBe(false);
  });
});

describe('bannerForError', () => {
  const cases: Array<[string, unknown, string, string, string]> = [
    [
      'conflict',
      'optimistic lock failed: file changed since it was read; rebase required',
      'warning',
      '文件已在外部更新，请重试',
      '已放弃这次写入，并尝试重新载入 MIRL.md 的最新状态。',
    ],
    [
      'locked',
      new Error('timed out after 2000ms waiting for advisory lock x'),
      'warning',
      '项目文件暂时繁忙',
      '等待文件锁超时，本次操作没有写入。稍后重试即可。',
    ],
    [
      'parse',
      new DesktopBridgeError('git conflict marker found on line 12; file is read-only'),
      'error',
      'MIRL.md 暂时无法解析',
      '界面保持只读，修复 frontmatter 或 Git 冲突标记后再重新载入。',
    ],
    ['no_project', 'no project is open', 'info', '尚未打开项目', '选择一个包含 MIRL.md 的仓库后再继续。'],
    ['unknown with text', 'task not found: a1', 'error', '操作没有完成', 'task not found: a1'],
    ['unknown, empty message', new Error(''), 'error', '操作没有完成', '桌面后端返回了未知错误，请重试。'],
    ['409 without words stays unknown', new HttpError('newer file', 409), 'error', '操作没有完成', 'newer file'],
  ];
  it.each(cases)('%s', (_name, value, tone, title, detail) => {
    expect(bannerForError(value)).toEqual({ tone, title, detail });
  });

  it('keeps the kind a DesktopBridgeError was given', () => {
    expect(bannerForError(new DesktopBridgeError('whatever', 'conflict')).title).toBe('文件已在外部更新，请重试');
  });
});

describe('isMissingCommand', () => {
  const cases: Array<[string, unknown, boolean]> = [
    ['bridge error', new DesktopBridgeError('Command capture_list not found'), true],
    ['host text', 'Command ai_list not found', true],
    ['a name with a space, as the host echoes it', 'Command snapshot  not found', true],
    ['a task that is missing', 'task not found: a1', false],
    ['longer text', 'Command capture_list not found; retry', false],
    ['lower case', 'command capture_list not found', false],
    ['no name', 'Command not found', false],
    ['not an error', { message: 'Command x not found' }, false],
  ];
  it.each(cases)('%s', (_name, value, expected) => {
    expect(isMissingCommand(value)).toBe(expected);
  });
});
