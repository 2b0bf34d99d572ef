import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { WorkspacesView } from '../src/workspaces/WorkspacesView';
import { fakeHostInit } from './e2e/fakeHost/init';

afterEach(() => {
  cleanup();
  delete (window as { __MIRL_HOST__?: unknown }).__MIRL_HOST__;
  delete (window as { __MIRL_FAKE__?: unknown }).__MIRL_FAKE__;
});

describe('WorkspacesView', () => {
  it('in StrictMode over an empty registry creates one default workspace', async () => {
    fakeHostInit({ label: 'main' });
    render(
      <StrictMode>
        <WorkspacesView onOpenProject={vi.fn()} openProjectPath={null} />
      </StrictMode>,
    );
    expect(await screen.findByRole('heading', { name: '默认工作空间' })).toBeTruthy();
    expect(await screen.findByText('还没有项目。添加一个真实目录，或从其他工作空间共享项目。')).toBeTruthy();
    const commands = window.__MIRL_FAKE__!.calls.map((c) => c.command);
    expect(commands.filter((c) => c === 'workspace_create')).toHaveLength(1);
    expect(screen.getAllByRole('heading', { name: '默认工作空间' })).toHaveLength(1);
  });
});
