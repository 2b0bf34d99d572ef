import { Icon } from '../shell/Icon';
import { fullTime, relativeTime } from '../shell/display';
import type { ReadingArticle } from './types';

export interface NoteCardProps {
  note: ReadingArticle;
  busy: boolean;
  onEdit: (note: ReadingArticle) => void;
  onDelete: (note: ReadingArticle) => void;
}

export function NoteCard({ note, busy, onEdit, onDelete }: NoteCardProps) {
  const time = note.updated_at ?? note.added_at;
  const edited = note.updated_at !== null && note.updated_at !== note.added_at;
  return (
    <article
      className={['reading-card reading-card--note', busy ? 'is-busy' : ''].filter(Boolean).join(' ')}
      data-testid="reading-card"
      data-article={note.id}
      aria-label={`随记：${note.title}`}
    >
      <button type="button" className="reading-card__main" aria-label={`编辑随记：${note.title}`} disabled={busy} onClick={() => onEdit(note)}>
        <span className="reading-card__pad" aria-hidden="true">
          MD
        </span>
        <span className="reading-card__text">
          <strong className="reading-card__title">
            <span className="reading-chip">随记</span> {note.title}
          </strong>
          {note.excerpt ? <span className="reading-card__excerpt">{note.excerpt}</span> : null}
          <span className="reading-card__meta">
            <time title={fullTime(time)}>{relativeTime(time)}</time>
            {edited ? (
              <>
                <span className="reading-card__sep">·</span>
                <span className="reading-chip">已编辑</span>
              </>
            ) : null}
            {note.triaged_to !== undefined ? (
              <>
                <span className="reading-card__sep">·</span>
                <span className="reading-chip reading-chip--task" data-testid="note-triaged">
                  已分拣为任务 → {note.triaged_to}
                </span>
              </>
            ) : null}
          </span>
        </span>
      </button>
      <div className="reading-card__side">
        <button
          type="button"
          className="icon-action"
          title="编辑随记：Markdown 源码直编，保存后全端可见"
          aria-label={`编辑随记：${note.title}`}
          disabled={busy}
          onClick={() => onEdit(note)}
        >
          <Icon name="capture" />
        </button>
        <button
          type="button"
          className="icon-action"
          title="删除：移出收件箱"
          aria-label={`删除随记：${note.title}`}
          disabled={busy}
          onClick={() => onDelete(note)}
        >
          <Icon name="trash" />
        </button>
      </div>
    </article>
  );
}
