import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { PICKER_MAX_HEIGHT, pickerBox, windowViewport, type PickerBox } from '../board/placement';
import { Icon } from './Icon';
import { isTabKey } from '../board/focusTrap';

export interface PickerColumn {
  id: string;
  name: string;
}

export function ColumnPicker({
  value,
  columns,
  disabled = false,
  onChange,
}: {
  value: string | null;
  columns: PickerColumn[];
  disabled?: boolean;
  onChange: (id: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [box, setBox] = useState<PickerBox | null>(null);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);
  const listId = useId();
  const chosen = columns.find((c) => c.id === value) ?? null;
  const isDisabled = disabled || columns.length === 0;

  const openList = () => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const rect = trigger.getBoundingClientRect();
    setBox(pickerBox({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }, columns.length, windowViewport()));
    setActive(Math.max(0, columns.findIndex((c) => c.id === value)));
    setOpen(true);
  };
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) triggerRef.current?.focus();
  };

  useLayoutEffect(() => {
    if (open) listRef.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const onResize = () => close(false);
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && listRef.current?.contains(event.target))) close(false);
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (listRef.current?.contains(target) || triggerRef.current?.contains(target))) return;
      close(false);
    };
    window.addEventListener('resize', onResize);
    document.addEventListener('scroll', onScroll, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      window.removeEventListener('resize', onResize);
      document.removeEventListener('scroll', onScroll, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
    };
  }, [open]);

  const choose = (index: number) => {
    const column = columns[index];
    if (!column) return;
    onChange(column.id);
    close(true);
  };

  const style = box
    ? {
        left: box.left,
        width: box.width,
        maxHeight: `min(${PICKER_MAX_HEIGHT}px, 60vh)`,
        ...(box.direction === 'up' ? { bottom: box.bottom } : { top: box.top }),
      }
    : undefined;

  return (
    <div className="column-picker">
      <button
        ref={triggerRef}
        type="button"
        className={open ? 'column-picker__trigger is-open' : 'column-picker__trigger'}
        aria-label="选择目标列"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={isDisabled}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={(event) => {
          if (!open && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
            event.preventDefault();
            openList();
          }
        }}
      >
        <span className="column-picker__value">{chosen ? chosen.name : '选择列'}</span>
        <Icon name="chevron" className="column-picker__chevron" />
      </button>
      {open && box
        ? createPortal(
            <ul
              ref={listRef}
              id={listId}
              className={`column-picker__list column-picker__list--${box.direction}`}
              role="listbox"
              aria-label="选择目标列"
              aria-activedescendant={`${listId}-${active}`}
              tabIndex={-1}
              style={style}
              onKeyDown={(event) => {
                const last = columns.length - 1;
                const handled: Record<string, () => void> = {
                  ArrowDown: () => setActive((i) => Math.min(last, i + 1)),
                  ArrowUp: () => setActive((i) => Math.max(0, i - 1)),
                  Home: () => setActive(0),
                  End: () => setActive(last),
                  Enter: () => choose(active),
                  ' ': () => choose(active),
                  Escape: () => close(true),
                };
                if (isTabKey(event)) {
                  close(true);
                  return;
                }
                const action = handled[event.key];
                if (action) {
                  event.preventDefault();
                  action();
                }
              }}
            >
              {columns.map((column, index) => (
                <li
                  key={column.id}
                  id={`${listId}-${index}`}
                  data-index={index}
                  role="option"
                  aria-selected={column.id === value}
                  className={[
                    'column-picker__option',
                    index === active ? 'is-active' : '',
                    column.id === value ? 'is-selected' : '',
                  ]
                    .filter(Boolean)
                    .join(' ')}
                  onPointerEnter={() => setActive(index)}
                  onClick={() => choose(index)}
                >
                  <span>{column.name}</span>
                  {column.id === value ? <Icon name="check" /> : null}
                </li>
              ))}
            </ul>,
            document.body,
          )
        : null}
    </div>
  );
}
