import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NoteDrawer } from '../src/reading/NoteDrawer';

afterEach(cleanup);

const note = { id: 'n1', title: '随记', markdown: 'ab CD ef', lastEdited: null };

function setup(onSave = vi.fn()) {
  render(<NoteDrawer note={note} saving={false} onSave={onSave} onDelete={() => {}} onClose={() => {}} />);
  const area = screen.getByLabelText('随记正文（Markdown）') as HTMLTextAreaElement;
  return { area, onSave };
}

describe('NoteDrawer', () => {
  it.each([
    ['B', 'ab **CD** ef', 7],
    ['I', 'ab *CD* ef', 6],
    ['• 列表', 'ab \n- CD ef', 8],
    ['☑ 任务', 'ab \n- [ ] CD ef', 12],
    ['— 线', 'ab \n---\nCD ef', 10],
  ])('%s formats the selection and puts the caret after it', async (label, text, caret) => {
    const { area } = setup();
    area.setSelectionRange(3, 5);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(area.value).toBe(text);
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect([area.selectionStart, area.selectionEnd]).toEqual([caret, caret]);
  });

  it('saves with Ctrl+Enter or ⌘+Enter, never a blank text', () => {
    const { area, onSave } = setup();
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    fireEvent.keyDown(area, { key: 'Enter', metaKey: true });
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(onSave.mock.calls).toEqual([['ab CD ef'], ['ab CD ef']]);
    fireEvent.change(area, { target: { value: '   ' } });
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledTimes(2);
    expect((screen.getByRole('button', { name: '保存' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
