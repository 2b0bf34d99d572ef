import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { BoardState, ProjectBoardController } from '../src/board/projectBoardController';
import { useProjectBoard } from '../src/board/useProjectBoard';

function store(initial: Partial<BoardState>) {
  let state = initial as BoardState;
  const listeners = new Set<() => void>();
  const controller = {
    getState: () => state,
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  } as unknown as ProjectBoardController;
  return {
    controller,
    push(next: Partial<BoardState>) {
      state = { ...state, ...next };
      listeners.forEach((l) => l());
    },
    listeners,
  };
}

function Phase({ controller }: { controller: ProjectBoardController }) {
  const state = useProjectBoard(controller);
  return <p data-testid="phase">{state.phase}</p>;
}

describe('useProjectBoard', () => {
  it('follows the controller state and unsubscribes on unmount', () => {
    const s = store({ phase: 'loading' });
    const view = render(<Phase controller={s.controller} />);
    expect(screen.getByTestId('phase').textContent).toBe('loading');
    act(() => s.push({ phase: 'ready' }));
    expect(screen.getByTestId('phase').textContent).toBe('ready');
    view.unmount();
    expect(s.listeners.size).toBe(0);
  });
});
