import { useEffect, useRef, useState } from 'react';
import { modalKeyDown, useModalFocus } from '../board/focusTrap';
import { Icon } from '../shell/Icon';
import { relativeTime } from '../shell/display';

export interface EditedNote {
  id: string;
  title: string;
  markdown: string;
  lastEdited: number | null;
}

export interface NoteDrawerProps {
  note: EditedNote;
  saving: boolean;
  onSave: (markdown: string) => void;
  onDelete: () => void;
  onClose: () => void;
}

// [before the selection, after it]
const FORMATS: Array<[string, string, string]> = [
  ['B', '**', '**'],
  ['I', '*', '*'],
  ['• 列表', '\n- ', ''],
  ['☑ 任务', '\n- [ ] ', ''],
  ['— 线', '\n---\n', ''],
];

export function NoteDrawer({ note, saving, onSave, onDelete, onClose }: NoteDrawerProps) {
  const [text, setText] = useState(note.markdown);
  const area = useRef<HTMLTextAreaElement>(null);
  const root = useRef<HTMLDivElement>(null);
  useModalFocus(root, { initial: () => area.current });

  const save = () => {
    if (saving || text.trim() === '') return;
    onSave(text);
  };
  const format = (open: string, close: string) => {
    const el = area.current;
    if (!el) return;
    const { selectionStart: start, selectionEnd: end } = el;
    const selected = text.slice(start, end);
    const next = text.slice(0, start) + open + selected + close + text.slice(end);
    setText(next);
    const caret = start + open.length + selected.length;
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };

  return (
    <div className="note-drawer__backdrop">
      <div
        ref={root}
        className="note-drawer"
        role="dialog"
        aria-modal="true"
        aria-label="编辑随记"
        onKeyDown={(event) => modalKeyDown(event, root.current, onClose)}
      >
        <header className="note-drawer__head">
          <span className="reading-chip">随记</span>
          <h2>编辑随记</h2>
          {note.lastEdited !== null ? <span className="note-drawer__time">最后编辑 {relativeTime(note.lastEdited)}</span> : null}
          <button type="button" className="icon-action" aria-label="关闭" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="note-drawer__tools">
          {FORMATS.map(([label, open, close]) => (
            <button key={label} type="button" className="text-action" onMouseDown={(e) => e.preventDefault()} onClick={() => format(open, close)}>
              {label}
            </button>
          ))}
        </div>
        <textarea
          ref={area}
          className="note-drawer__text"
          aria-label="随记正文（Markdown）"
          spellCheck={false}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              save();
            }
          }}
        />
        <footer className="note-drawer__foot">
          <button type="button" className="text-action is-danger" disabled={saving} onClick={onDelete}>
            删除
          </button>
          <span className="note-drawer__hint" data-testid="note-save-hint">
            <kbd>Ctrl</kbd>
            {' + '}
            <kbd>Enter</kbd> 保存
          </span>
          <button type="button" className="solid-action" disabled={saving || text.trim() === ''} onClick={save}>
            {saving ? '保存中…' : '保存'}
          </button>
        </footer>
      </div>
    </div>
  );
}
