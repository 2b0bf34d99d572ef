import { useCallback, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { modalKeyDown, useModalFocus } from '../../board/focusTrap';
import './ask.css';

export interface ConfirmOptions {
  /** Text of the confirming button; "确定" unless given. */
  confirmLabel?: string;
  /** The confirming button is drawn as a danger action. */
  danger?: boolean;
}

export interface PromptOptions {
  /** A text area for long pasted text instead of a one-line field. */
  multiline?: boolean;
  placeholder?: string;
}

type Request =
  | { kind: 'confirm'; message: string; options: ConfirmOptions; resolve: (ok: boolean) => void }
  | { kind: 'prompt'; message: string; options: PromptOptions; resolve: (text: string | null) => void };

/**
 * The interface's own confirmation and text question, in place of the
 * webview's native boxes. Render `dialog` once; `confirm` and `prompt` answer
 * through a promise.
 */
export function useAskDialog(): {
  dialog: ReactNode;
  confirm: (message: string, options?: ConfirmOptions) => Promise<boolean>;
  prompt: (message: string, options?: PromptOptions) => Promise<string | null>;
} {
  const [request, setRequest] = useState<Request | null>(null);
  const current = useRef<Request | null>(null);

  const open = useCallback((next: Request) => {
    // A second question replaces the first, which counts as declined.
    const previous = current.current;
    if (previous) {
      if (previous.kind === 'confirm') previous.resolve(false);
      else previous.resolve(null);
    }
    current.current = next;
    setRequest(next);
  }, []);
  const settle = useCallback((answer: boolean | string | null) => {
    const r = current.current;
    if (!r) return;
    current.current = null;
    setRequest(null);
    if (r.kind === 'confirm') r.resolve(answer === true);
    else r.resolve(typeof answer === 'string' ? answer : null);
  }, []);

  const confirm = useCallback(
    (message: string, options: ConfirmOptions = {}) =>
      new Promise<boolean>((resolve) => open({ kind: 'confirm', message, options, resolve })),
    [open],
  );
  const prompt = useCallback(
    (message: string, options: PromptOptions = {}) =>
      new Promise<string | null>((resolve) => open({ kind: 'prompt', message, options, resolve })),
    [open],
  );

  const dialog = request ? <AskDialog key={`${request.kind}:${request.message}`} request={request} onAnswer={settle} /> : null;
  return { dialog, confirm, prompt };
}

function AskDialog({ request, onAnswer }: { request: Request; onAnswer: (answer: boolean | string | null) => void }) {
  const id = useId();
  const panel = useRef<HTMLFormElement | null>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const confirmButton = useRef<HTMLButtonElement | null>(null);
  const [text, setText] = useState('');
  const isPrompt = request.kind === 'prompt';
  useModalFocus(panel, { initial: () => (isPrompt ? field.current : confirmButton.current) });

  const cancel = () => onAnswer(isPrompt ? null : false);
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!isPrompt) onAnswer(true);
    else if (text.trim() !== '') onAnswer(text);
  };
  const multiline = request.kind === 'prompt' && request.options.multiline === true;
  const danger = request.kind === 'confirm' && request.options.danger === true;
  const label = request.kind === 'confirm' ? (request.options.confirmLabel ?? '确定') : '确定';

  return createPortal(
    <div
      className="dialog-scrim ask-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) cancel();
      }}
    >
      <form
        ref={panel}
        className={multiline ? 'ask-dialog is-wide' : 'ask-dialog'}
        role={isPrompt ? 'dialog' : 'alertdialog'}
        aria-modal="true"
        aria-labelledby={`${id}-message`}
        onSubmit={submit}
        onKeyDown={(event) => {
          // Ctrl+Enter or Cmd+Enter sends a text area; Enter alone starts a new line there.
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && multiline) {
            event.preventDefault();
            event.stopPropagation();
            submit();
            return;
          }
          modalKeyDown(event, panel.current, cancel);
        }}
      >
        {isPrompt ? (
          <label className="ask-dialog__message" id={`${id}-message`} htmlFor={`${id}-field`}>
            {request.message}
          </label>
        ) : (
          <p className="ask-dialog__message" id={`${id}-message`}>
            {request.message}
          </p>
        )}
        {isPrompt ? (
          multiline ? (
            <textarea
              ref={field}
              id={`${id}-field`}
              className="ask-dialog__field"
              rows={10}
              spellCheck={false}
              placeholder={request.options.placeholder}
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
          ) : (
            <input
              ref={field}
              id={`${id}-field`}
              className="ask-dialog__field"
              autoComplete="off"
              spellCheck={false}
              placeholder={request.options.placeholder}
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
          )
        ) : null}
        <div className="dialog-actions ask-dialog__actions">
          {multiline ? <span className="ask-dialog__hint">Ctrl + Enter 确定</span> : null}
          <span className="dialog-actions__spacer" />
          <button type="button" className="text-action" onClick={cancel}>
            取消
          </button>
          <button
            ref={confirmButton}
            type="submit"
            className={danger ? 'solid-action ask-dialog__danger' : 'solid-action'}
            disabled={isPrompt && text.trim() === ''}
          >
            {label}
          </button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
