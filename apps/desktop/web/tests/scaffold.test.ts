import { describe, expect, it } from 'vitest';

describe('test harness', () => {
  it('runs in a DOM environment', () => {
    const el = document.createElement('div');
    el.textContent = '当前项目';
    document.body.append(el);
    expect(document.body.textContent).toContain('当前项目');
  });
});
