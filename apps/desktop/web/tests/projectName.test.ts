import { describe, expect, it } from 'vitest';
import { projectDisplayName } from '../src/bridge/projectName';

describe('projectDisplayName', () => {
  it.each([
    ['C:\\Users\\me\\demo\\MIRL.md', 'demo'],
    ['/home/me/demo/mirl.MD', 'demo'],
    ['/home/me/demo/', 'demo'],
    ['/home/me/demo/notes.md', 'notes.md'],
    ['/home/me/MIRL.md.d', 'MIRL.md.d'],
    ['MIRL.md', 'MIRL.md'],
    ['///', '当前项目'],
    ['', '当前项目'],
  ])('%j → %j', (path, name) => {
    expect(projectDisplayName(path)).toBe(name);
  });
});
