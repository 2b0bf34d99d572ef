import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { INITIAL_SERVER_ADDRESS, ProjectPicker, projectServerAddress } from '../src/shell/ProjectPicker';
import type { ServerCapabilities } from '../src/bridge/transport';

afterEach(cleanup);

describe('projectServerAddress', () => {
  it.each([
    ['http://localhost:3017', 'http://localhost:3017/'],
    ['http://127.0.0.1:3017/', 'http://127.0.0.1:3017/'],
    ['http://[::1]:4000/', 'http://[::1]:4000/'],
    ['http://LOCALHOST:3017/', 'http://localhost:3017/'],
    ['http://127.0.0.1/', 'http://127.0.0.1/'],
  ])('accepts %s as %s', (text, normalised) => {
    expect(projectServerAddress(text)).toBe(normalised);
  });

  it.each([
    'https://localhost:3017/',
    'http://localhost:3017/app',
    'http://localhost:3017/?x=1',
    'http://localhost:3017/?',
    'http://localhost:3017/#top',
    'http://me@localhost:3017/',
    'http://me:pw@localhost:3017/',
    'http://127.0.0.2:3017/',
    'http://0.0.0.0:3017/',
    'http://example.com/',
    'localhost:3017',
    '',
  ])('refuses %s', (text) => {
    expect(projectServerAddress(text)).toBeNull();
  });
});

function Host({ capabilities, onClose }: { capabilities: ServerCapabilities | null; onClose: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        项目
      </button>
      {open ? (
        <ProjectPicker
          capabilities={capabilities}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        />
      ) : null}
    </>
  );
}

describe('ProjectPicker', () => {
  it('in demonstration mode: focus on cancel, no server line, Escape closes and returns the focus', () => {
    const onClose = vi.fn();
    render(<Host capabilities={null} onClose={onClose} />);
    const button = screen.getByRole('button', { name: '项目' });
    button.focus();
    fireEvent.click(button);
    expect(screen.getByText('打开项目')).toBeTruthy();
    expect(screen.getByText('当前为演示模式')).toBeTruthy();
    expect(screen.queryByText('服务端项目：')).toBeNull();
    expect(document.activeElement?.textContent).toBe('取消');
    const link = screen.getByRole('link', { name: '打开本机项目服务' });
    expect(link.getAttribute('href')).toBe(INITIAL_SERVER_ADDRESS);
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
    expect(screen.queryByText('打开项目')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('against a project server names its project; a refused address shows the alert and hides the link', () => {
    render(<ProjectPicker capabilities={{ writable: true, project: 'p' }} onClose={vi.fn()} />);
    expect(screen.getByText('当前连接到项目服务')).toBeTruthy();
    expect(screen.getByText('服务端项目：').querySelector('code')!.textContent).toBe('p');
    const field = screen.getByLabelText('本机项目服务地址') as HTMLInputElement;
    expect(field.getAttribute('spellcheck')).toBe('false');
    fireEvent.change(field, { target: { value: 'http://localhost:3017/x' } });
    expect(screen.getByRole('alert').textContent).toBe(
      `请输入本机 HTTP 服务根地址，例如 ${INITIAL_SERVER_ADDRESS}，不含账号、路径或查询参数。`,
    );
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(screen.queryByRole('link')).toBeNull();
    fireEvent.change(field, { target: { value: 'http://localhost:3017' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('link', { name: '打开本机项目服务' }).getAttribute('href')).toBe('http://localhost:3017/');
  });
});
