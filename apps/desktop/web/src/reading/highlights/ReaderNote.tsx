// One highlight with its note in the side panel.
import { memo, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { fullTime, relativeTime } from '../../shell/display';
import type { ReadingAnnotation } from '../types';

/** What a card asks of the panel; one object for every card, so unchanged cards skip rendering. */
export interface ReaderNoteActions {
  locate: (id: string) => void;
  edit: (id: string) => void;
  remove: (id: string) => void;
  cancel: () => void;
  save: (id: string, text: string) => void;
}

export interface ReaderNoteProps {
  annotation: ReadingAnnotation;
  selected: boolean;
  editing: boolean;
  saving: boolean;
  actions: ReaderNoteActions;
}

export const ReaderNote = memo(function ReaderNote({ annotation, selected, editing, saving, actions }: ReaderNoteProps) {
  const { id } = annotation;
  const onLocate = () => actions.locate(id);
  const onEdit = () => actions.edit(id);
  const onDelete = () => actions.remove(id);
  const onCancel = () => actions.cancel();
  const onSave = (text: string) => actions.save(id, text);
  const [draft, setDraft] = useState(annotation.note);
  const area = useRef<HTMLTextAreaElement>(null);
  const hasNote = annotation.note.trim() !== '';

  // A new edit, or a stored note that changed meanwhile, starts from the stored text.
  useEffect(() => {
    if (!editing) return;
    setDraft(annotation.note);
    area.current?.focus();
  }, [editing, annotation.note]);

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!saving) onSave(draft);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      submit();
    }
  };

  const time = (
    <time className="reader-note__time" dateTime={new Date(annotation.updated_at).toISOString()} title={fullTime(annotation.updated_at)}>
      {relativeTime(annotation.updated_at)}
    </time>
  );

  return (
    <li
      className={`reader-note${selected ? ' is-selected' : ''}${editing ? ' is-editing' : ''}`}
      data-annotation={annotation.id}
      aria-current={selected ? 'true' : undefined}
    >
      <button type="button" className="reader-note__quote" title="在正文中定位" onClick={onLocate}>
        {annotation.quote}
      </button>
      {editing ? (
        <form className="reader-note__form" onSubmit={submit}>
          <textarea
            ref={area}
            rows={3}
            placeholder="写下你的想法…"
            aria-label="笔记内容"
            value={draft}
            disabled={saving}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={onKeyDown}
          />
          <div className="reader-note__bar">
            {time}
            <span className="reader-note__actions">
              <button type="button" className="reader-note__danger" disabled={saving} onClick={onDelete}>
                删除标记
              </button>
              <button type="button" disabled={saving} onClick={onCancel}>
                取消
              </button>
              <button type="submit" className="reader-note__primary" disabled={saving}>
                {saving ? '保存中…' : '保存'}
              </button>
            </span>
          </div>
        </form>
      ) : (
        <>
          {hasNote && <p className="reader-note__text">{annotation.note}</p>}
          <div className="reader-note__bar">
            {time}
            <span className="reader-note__actions">
              <button type="button" className="reader-note__danger" onClick={onDelete}>
                删除
              </button>
              <button type="button" onClick={onEdit}>
                {hasNote ? '编辑' : '添加笔记'}
              </button>
            </span>
          </div>
        </>
      )}
    </li>
  );
});
