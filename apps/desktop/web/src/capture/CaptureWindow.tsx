import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { captureAppend, hideCurrentWindow, isDesktop as hostIsDesktop } from '../bridge/desktopBridge';
import { Icon } from '../shell/Icon';
import { captureByteCounter, createCaptureSheet, type CaptureSheetPorts } from './captureSheet';
import './capture.css';

const defaultPorts: CaptureSheetPorts = {
  captureAppend,
  hideCurrentWindow,
  nextFrame: (callback) => {
    requestAnimationFrame(() => callback());
  },
};

export interface CaptureWindowProps {
  ports?: CaptureSheetPorts;
  /** Inside the desktop host the window hides after a save, so no saved notice is needed. */
  isDesktop?: boolean;
}

/** The whole content of the quick-capture window. */
export function CaptureWindow({ ports = defaultPorts, isDesktop = hostIsDesktop }: CaptureWindowProps) {
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  const [sheet] = useState(() => createCaptureSheet(ports, () => textRef.current?.focus()));
  const view = useSyncExternalStore(sheet.subscribe, sheet.view, sheet.view);

  useEffect(() => {
    const onFocus = () => sheet.windowFocus();
    const onBlur = () => sheet.windowBlur();
    const onKeyDown = (event: KeyboardEvent) => sheet.keyDown(event);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    window.addEventListener('keydown', onKeyDown);
    sheet.windowFocus();
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [sheet]);

  const blank = view.text.trim() === '';

  return (
    <main className="capture-window" data-testid="capture-window">
      <header className="capture-window__header">
        <span className="capture-window__brand">
          <span className="capture-window__mark" aria-hidden="true">
            KQ
          </span>
          <strong>快速随记</strong>
        </span>
        <button type="button" className="capture-window__close" aria-label="关闭速记窗口" onClick={() => sheet.dismiss()}>
          <kbd>Esc</kbd>
        </button>
      </header>
      <div className="capture-window__sheet">
        <span className="capture-window__number">CAPTURE / 01</span>
        <label className="capture-window__label" htmlFor="capture-window-text">
          现在想到什么？
        </label>
        <textarea
          ref={textRef}
          id="capture-window-text"
          className="capture-window__text"
          rows={5}
          placeholder="记下原话，不用整理……"
          value={view.text}
          disabled={view.busy}
          onChange={(event) => sheet.edit(event.target.value)}
        />
        <div className="capture-window__rule" aria-hidden="true" />
        <div className="capture-window__footer">
          <span className="capture-window__count" data-testid="capture-count">
            {captureByteCounter(view.text)}
          </span>
          <button
            type="button"
            className="capture-save"
            data-testid="capture-save"
            aria-keyshortcuts="Control+Enter"
            disabled={blank || view.busy}
            onClick={() => void sheet.save()}
          >
            <span>{view.busy ? '正在存入…' : '存入随记'}</span>
            <span className="capture-save__divider" aria-hidden="true" />
            <span className="capture-save__keys" aria-hidden="true">
              <kbd>Ctrl</kbd>
              <span> + </span>
              <kbd>↵</kbd>
            </span>
          </button>
        </div>
      </div>
      {view.error !== '' ? (
        <div className="capture-window__error" role="alert">
          <Icon name="alert" />
          <span>
            <strong>没有保存，原文仍在。</strong>
            {view.error}
          </span>
        </div>
      ) : null}
      {view.saved && !isDesktop ? (
        <div className="capture-window__saved" role="status">
          已存入随记。
        </div>
      ) : null}
    </main>
  );
}
