import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { desktopBridge } from '../bridge/desktopBridge';
import { Icon } from './Icon';
import { linkMenuPoint, windowViewport } from '../board/placement';
import { copyText, COPY_FAILED } from '../app/clipboard';

interface LinkMenuState {
  href: string;
  x: number;
  y: number;
}

export interface ReaderLinkMenu {
  openFromEvent: (event: ReactMouseEvent | MouseEvent) => boolean;
  node: ReactNode;
  close: () => void;
}

export const COPIED_CLOSE_MS = 700;
/** How long a failed copy says so in place of the item's label. */
export const COPY_FAILED_MS = 1_200;

export function useReaderLinkMenu(): ReaderLinkMenu {
  const [state, setState] = useState<LinkMenuState | null>(null);
  const [copied, setCopied] = useState<'idle' | 'copied' | 'failed'>('idle');
  const failTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const close = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setState(null);
  }, []);

  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
    if (failTimer.current !== null) clearTimeout(failTimer.current);
  }, []);

  useEffect(() => {
    if (!state) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!(event.target instanceof Node && menuRef.current?.contains(event.target))) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [state, close]);

  const openFromEvent = useCallback((event: ReactMouseEvent | MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    const link = target?.closest('a[href]') as HTMLAnchorElement | null;
    const href = link?.getAttribute('href') ?? '';
    if (!link || !/^https?:\/\//i.test(href)) return false;
    event.preventDefault();
    event.stopPropagation();
    const rect = link.getBoundingClientRect();
    const point = linkMenuPoint({ left: rect.left, top: rect.top, width: rect.width, height: rect.height }, windowViewport());
    setCopied('idle');
    setState({ href, ...point });
    return true;
  }, []);

  const node = state
    ? createPortal(
        <div
          ref={menuRef}
          className="reader-link-menu"
          role="menu"
          aria-label="链接操作"
          style={{ left: state.x, top: state.y }}
          onClick={(event) => event.stopPropagation()}
          onPointerDown={(event) => event.stopPropagation()}
        >
          <button
            type="button"
            role="menuitem"
            className="reader-link-menu__item"
            onClick={() => {
              void desktopBridge.openExternal(state.href).catch(() => undefined);
              close();
            }}
          >
            <Icon name="external" />
            在浏览器打开
          </button>
          <button
            type="button"
            role="menuitem"
            className="reader-link-menu__item"
            onClick={() => {
              const href = state.href;
              void (async () => {
                const result = await copyText(href);
                if (!result.ok) {
                  // The menu stays open; the label says so for a moment.
                  setCopied('failed');
                  if (failTimer.current !== null) clearTimeout(failTimer.current);
                  failTimer.current = setTimeout(() => setCopied((c) => (c === 'failed' ? 'idle' : c)), COPY_FAILED_MS);
                  return;
                }
                setCopied('copied');
                if (timer.current !== null) clearTimeout(timer.current);
                timer.current = setTimeout(close, COPIED_CLOSE_MS);
              })();
            }}
          >
            <Icon name="link" />
            {copied === 'copied' ? '已复制' : copied === 'failed' ? COPY_FAILED : '复制链接'}
          </button>
        </div>,
        document.body,
      )
    : null;

  return { openFromEvent, node, close };
}
