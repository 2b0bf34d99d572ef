// The small "save as" menu of an article card, kept inside the window.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { clampMenu, windowViewport } from '../../board/placement';
import { Icon } from '../../shell/Icon';
import { isTabKey } from '../../board/focusTrap';

export type ExportFormat = 'html' | 'markdown';

export interface ReaderExportMenuProps {
  x: number;
  y: number;
  onChoose: (format: ExportFormat) => void;
  onClose: () => void;
}

const ITEMS: Array<[ExportFormat, string]> = [
  ['html', '另存为 HTML'],
  ['markdown', '另存为 Markdown'],
];

export function ReaderExportMenu({ x, y, onChoose, onClose }: ReaderExportMenuProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState({ x, y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPlace(clampMenu(x, y, { width: rect.width, height: rect.height }, windowViewport()));
    el.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
  }, [x, y]);

  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (!(event.target instanceof Node && ref.current?.contains(event.target))) onClose();
    };
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('blur', onClose);
    window.addEventListener('resize', onClose);
    return () => {
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('resize', onClose);
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
    const index = items.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(index + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Escape' || isTabKey(event)) {
      event.preventDefault();
      onClose();
    }
  };

  return createPortal(
    <div
      ref={ref}
      className="reader-export-menu"
      role="menu"
      aria-label="另存文章"
      style={{ left: place.x, top: place.y }}
      onKeyDown={onKeyDown}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      {ITEMS.map(([format, label]) => (
        <button
          key={format}
          type="button"
          role="menuitem"
          className="reader-export-menu__item"
          onClick={() => {
            onClose();
            onChoose(format);
          }}
        >
          <Icon name="save" />
          {label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
