import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/react';

afterEach(cleanup);
import { AiView } from '../src/agents/AiView';
import { feedView, type AiFeed, type AiFeedState } from '../src/agents/aiFeedController';
import type { AiRecord } from '../src/bridge/types';
import { aiRecord } from './support/ai';

function feedOf(records: AiRecord[]): AiFeed {
  const state: AiFeedState = {
    records, connected: true, loading: false, error: null, busy: new Set(),
    visible: new Set(['running', 'waiting', 'unread', 'failed', 'seen']), scopeChoice: 'project', projectPath: null,
  };
  const none = vi.fn(async () => false);
  return { ...feedView(state), refresh: vi.fn(async () => undefined), clearError: vi.fn(), setScope: vi.fn(),
    toggleVisible: vi.fn(), ack: none, remove: none, toTask: vi.fn(async () => null), open: none };
}

describe('AiView', () => {
  it('shows an acknowledged waiting record under 已读 without 标记已读', () => {
    render(
      <AiView
        feed={feedOf([aiRecord({ session_id: 'w', title: '已确认', state: 'waiting', acked_at: 5 }), aiRecord({ session_id: 'u', title: '未读', state: 'unread' })])}
        snapshot={null}
        newTaskSource={null}
        readOnly={false}
      />,
    );
    const seen = within(screen.getByRole('region', { name: '已读' }));
    const card = seen.getByRole('article', { name: '已确认' });
    expect(within(card).queryByRole('button', { name: '标记已读' })).toBeNull();
    expect(within(screen.getByRole('article', { name: '未读' })).getByRole('button', { name: '标记已读' })).toBeTruthy();
    expect(screen.getByText(/1 项需要关注/)).toBeTruthy();
  });
});
