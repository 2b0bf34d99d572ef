import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ReadingCard } from '../src/reading/ReadingCard';
import { blankArticle } from '../src/reading/demoLibrary';
import type { ReadingArticle } from '../src/reading/types';

afterEach(cleanup);

function card(patch: Partial<ReadingArticle>) {
  const article = { ...blankArticle('a1', 'https://a.example/post', '读书方法', 1), ...patch };
  const onRetry = vi.fn();
  const onOpen = vi.fn();
  render(
    <ReadingCard
      article={article}
      busy={false}
      opening={false}
      onOpen={onOpen}
      onRetry={onRetry}
      onSetRead={() => {}}
      onDelete={() => {}}
    />,
  );
  return { onRetry, onOpen };
}

const reparse = () => screen.queryByRole('button', { name: '重新解析：读书方法' });
const retry = () => screen.queryByRole('button', { name: '重试解析' });
const open = () => screen.getByRole('button', { name: '打开：读书方法' }) as HTMLButtonElement;

describe('the re-parse of a reading card', () => {
  it.each([
    ['a local import', 'local-file://0123456789abcdef'],
    ['a note', 'note://n1'],
  ])('%s offers none, in any parse state, and opens', (_name, url) => {
    for (const parse_status of ['ok', 'failed', 'pending'] as const) {
      const { onOpen } = card({ url, parse_status, parse_error: parse_status === 'failed' ? '抓取失败: unsupported scheme' : '' });
      expect(reparse()).toBeNull();
      expect(retry()).toBeNull();
      expect(open().disabled).toBe(false);
      fireEvent.click(open());
      expect(onOpen).toHaveBeenCalledWith('a1');
      cleanup();
    }
  });

  it('a web article offers it; failed, also "重试解析", and it does not open', () => {
    const { onRetry } = card({ parse_status: 'ok' });
    fireEvent.click(reparse()!);
    expect(onRetry).toHaveBeenCalledWith('a1');
    expect(retry()).toBeNull();
    cleanup();
    card({ url: 'http://a.example/post', parse_status: 'failed', parse_error: '抓取失败: 网页返回 HTTP 404' });
    expect(reparse()).not.toBeNull();
    expect(retry()).not.toBeNull();
    expect(open().disabled).toBe(true);
  });
});
