import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ColumnPicker } from '../src/shell/ColumnPicker';
import { SubViewHead } from '../src/shell/SubViewHead';

afterEach(cleanup);

const columns = Array.from({ length: 10 }, (_, i) => ({ id: `c${i}`, name: `Column ${i}` }));

function picker(value: string | null = null, cols = columns) {
  const onChange = vi.fn();
  render(
    <div>
      <ColumnPicker value={value} columns={cols} onChange={onChange} />
      <button type="button">after</button>
    </div>,
  );
  return { onChange, trigger: screen.getByRole('button', { name: '选择目标列' }) };
}

const activeName = () => document.querySelector('.column-picker__option.is-active')?.textContent;

describe('ColumnPicker', () => {
  it('disabled with "选择列" without columns', () => {
    const { trigger } = picker(null, []);
    expect((trigger as HTMLButtonElement).disabled).toBe(true);
    expect(trigger.textContent).toBe('选择列');
  });

  it('ArrowDown opens at the chosen column; keys stop at the ends; Enter chooses', () => {
    const { onChange, trigger } = picker('c8');
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    const list = screen.getByRole('listbox', { name: '选择目标列' });
    expect(document.activeElement).toBe(list);
    expect(activeName()).toBe('Column 8');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(activeName()).toBe('Column 9');
    fireEvent.keyDown(list, { key: 'Home' });
    expect(activeName()).toBe('Column 0');
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(activeName()).toBe('Column 0');
    fireEvent.keyDown(list, { key: 'End' });
    fireEvent.keyDown(list, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith('c9');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('Escape returns the focus to the trigger; Tab closes', () => {
    const { onChange, trigger } = picker();
    fireEvent.click(trigger);
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(trigger);
    fireEvent.click(trigger);
    expect(activeName()).toBe('Column 0');
    fireEvent.keyDown(screen.getByRole('listbox'), { key: 'Tab' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it('marks the chosen option selected and closes on an outside press', () => {
    const { trigger } = picker('c2');
    fireEvent.click(trigger);
    const chosen = screen.getByRole('option', { selected: true });
    expect(chosen.textContent).toBe('Column 2');
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('SubViewHead', () => {
  it('renders a button, plain text and the current page with hidden separators', () => {
    const onFirst = vi.fn();
    const onBack = vi.fn();
    render(<SubViewHead crumbs={[{ label: '收件箱', onClick: onFirst }, { label: '来源' }, { label: '文章' }]} onBack={onBack} />);
    const nav = screen.getByRole('navigation', { name: '面包屑' });
    const button = screen.getByRole('button', { name: '收件箱' });
    fireEvent.click(button);
    expect(onFirst).toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: '来源' })).toBeNull();
    expect(screen.getByText('文章').getAttribute('aria-current')).toBe('page');
    const seps = nav.querySelectorAll('[aria-hidden="true"]');
    expect([...seps].map((s) => s.textContent)).toEqual(['/', '/']);
    fireEvent.click(screen.getByRole('button', { name: '返回' }));
    expect(onBack).toHaveBeenCalled();
  });
});
