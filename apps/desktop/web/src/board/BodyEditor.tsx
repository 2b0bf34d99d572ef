import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { renderInlineMarkdown } from './inlineMarkdown';
import { bodyEditorBox, visiblePart, windowViewport, type Box } from './placement';
import { useFocusThroughBusy } from '../shell/useFocusThroughBusy';

/** Keeps the body on one line: any run of white space holding a line break becomes one space. */
export function singleLine(text: string): string {
  return text.replace(/\s*[\r\n]\s*/g, ' ');
}

function placement(): Box {
  const content = document.querySelector('.workspace__content');
  const viewport = windowViewport();
  const rect = content?.getBoundingClientRect();
  const area = visiblePart(rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : null, viewport);
  return bodyEditorBox(area.width > 0 && area.height > 0 ? area : visiblePart(null, viewport), viewport);
}

export function BodyEditor({
  body,
  sourcePath,
  readOnly,
  busy,
  anchor,
  onSave,
  onClose,
}: {
  body: string;
  sourcePath?: string | undefined;
  readOnly: boolean;
  busy: boolean;
  anchor: RefObject<HTMLElement | null>;
  onSave: (body: string) => Promise<boolean>;
  onClose: (restoreFocus: boolean) => void;
}) {
  const [draft, setDraft] = useState(body);
  const [box, setBox] = useState<Box>(() => placement());
  const fieldRef = useRef<HTMLTextAreaElement | null>(null);
  useFocusThroughBusy(fieldRef, busy);
  const editorRef = useRef<HTMLDivElement | null>(null);
  const previousBody = useRef(body);
  const latest = useRef({ draft, body, readOnly, onClose });
  latest.current = { draft, body, readOnly, onClose };

  // A new body from a snapshot replaces the draft only while the user has not changed it.
  useEffect(() => {
    if (body === previousBody.current) return;
    setDraft((current) => (current.trim() === previousBody.current ? body : current));
    previousBody.current = body;
  }, [body]);

  useLayoutEffect(() => {
    const field = fieldRef.current;
    if (!field) return;
    field.focus({ preventScroll: true });
    field.setSelectionRange(field.value.length, field.value.length);
  }, []);

  useEffect(() => {
    const replace = () => {
      if (!anchor.current || !anchor.current.isConnected) {
        latest.current.onClose(false);
        return;
      }
      setBox(placement());
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!target || editorRef.current?.contains(target) || anchor.current?.contains(target)) return;
      const { draft: d, body: b, readOnly: ro } = latest.current;
      if (ro || d === b) latest.current.onClose(false);
    };
    window.addEventListener('resize', replace);
    document.addEventListener('scroll', replace, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      window.removeEventListener('resize', replace);
      document.removeEventListener('scroll', replace, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
    };
  }, [anchor]);

  const trimmed = draft.trim();
  const canSave = !readOnly && !busy && trimmed !== '' && trimmed !== body;

  const save = async () => {
    if (readOnly) return;
    if (trimmed === body) {
      onClose(false);
      return;
    }
    if (!canSave) return;
    if (await onSave(trimmed)) onClose(false);
  };

  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();

  return createPortal(
    <div
      ref={editorRef}
      className={readOnly ? 'body-editor is-read-only' : 'body-editor'}
      role="dialog"
      aria-label={readOnly ? '任务正文 · 只读' : '编辑任务正文'}
      style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose(true);
        }
      }}
      onClick={stop}
      onPointerDown={stop}
      onDragStart={stop}
      onContextMenu={stop}
    >
      <header className="body-editor__head">
        <strong>{readOnly ? '任务正文 · 只读' : '编辑任务正文'}</strong>
        {sourcePath ? (
          <span className="body-editor__source" title={sourcePath}>
            {sourcePath}
          </span>
        ) : null}
      </header>
      <textarea
        ref={fieldRef}
        className="body-editor__field"
        aria-label="任务正文 Markdown"
        value={draft}
        readOnly={readOnly}
        disabled={busy}
        spellCheck={false}
        onChange={(event) => setDraft(singleLine(event.target.value))}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          if (event.nativeEvent.isComposing || event.keyCode === 229) return;
          void save();
        }}
      />
      {!readOnly && trimmed !== '' && trimmed !== body ? (
        <div className="body-editor__preview" aria-label="渲染预览" role="region">
          {renderInlineMarkdown(trimmed)}
        </div>
      ) : null}
      <footer className="body-editor__foot">
        <span className="body-editor__hint">
          {readOnly ? '来源只读：可选择并复制文字。' : '支持 **粗体**、`代码`、*斜体*、~~删除线~~、[链接](url)。回车保存，Esc 取消。'}
        </span>
        <button type="button" className="text-action" disabled={busy} onClick={() => onClose(true)}>
          {readOnly ? '关闭' : '取消'}
        </button>
        {!readOnly ? (
          <button type="button" className="solid-action" disabled={!canSave} onClick={() => void save()}>
            {busy ? '写入中' : '保存'}
          </button>
        ) : null}
      </footer>
    </div>,
    document.body,
  );
}
