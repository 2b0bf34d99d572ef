import type { MouseEvent, ReactNode } from 'react';
import { Icon } from '../shell/Icon';
import { fullTime, relativeTime } from '../shell/display';
import { formatCardExcerpt, hostLabel, isRefetchableUrl, readingStatus } from './helpers';
import { ReadingCardCover } from './ReadingCardCover';
import type { ReadingArticle } from './types';

export interface ReadingCardProps {
  article: ReadingArticle;
  busy: boolean;
  opening: boolean;
  onOpen: (id: string) => void;
  onRetry: (id: string) => void;
  onSetRead: (id: string, read: boolean) => void;
  onDelete: (article: ReadingArticle) => void;
  /** The export record's chip and folder action (a later step). */
  extras?: ReactNode;
  onContextMenu?: (event: MouseEvent, article: ReadingArticle) => void;
}

function join(parts: ReactNode[]): ReactNode[] {
  const out: ReactNode[] = [];
  parts.forEach((part, i) => {
    if (i > 0) out.push(<span key={`sep${i}`} className="reading-card__sep">·</span>);
    out.push(part);
  });
  return out;
}

export function ReadingCard({ article, busy, opening, onOpen, onRetry, onSetRead, onDelete, extras, onContextMenu }: ReadingCardProps) {
  const status = readingStatus(article);
  const pending = article.parse_status === 'pending';
  const failed = article.parse_status === 'failed';
  const refetchable = isRefetchableUrl(article.url);
  // Without a web address the stored text is all there is: it opens whatever its parse state says.
  const unparsed = refetchable && (pending || failed);
  const read = status === 'read';
  const classes = ['reading-card', `reading-card--${status}`, busy ? 'is-busy' : '', unparsed ? 'is-unparsed' : '']
    .filter(Boolean)
    .join(' ');
  const meta: ReactNode[] = [];
  if (pending) meta.push(<span key="p" className="reading-card__state">解析中…</span>);
  if (failed) meta.push(<span key="f" className="reading-card__state is-failed">解析失败</span>);
  meta.push(
    <span key="s" title={article.url}>
      {article.site_name || hostLabel(article.url)}
    </span>,
  );
  if (article.word_count > 0) meta.push(<span key="m">{article.reading_minutes} 分钟</span>);
  meta.push(
    <time key="t" title={fullTime(article.added_at)}>
      {relativeTime(article.added_at)}
    </time>,
  );
  if (article.annotation_count > 0) {
    meta.push(
      <span key="a">
        <Icon name="highlighter" /> {article.annotation_count} 处标记
      </span>,
    );
  }

  let side: ReactNode;
  if (failed && refetchable) {
    side = (
      <button type="button" className="solid-action" disabled={busy} onClick={() => onRetry(article.id)}>
        重试解析
      </button>
    );
  } else if (pending && refetchable) {
    side = <span className="reading-chip">解析中…</span>;
  } else if (read) {
    side = (
      <span className="reading-chip is-read">
        <Icon name="check" /> 已读
      </span>
    );
  } else {
    side = (
      <button
        type="button"
        className={status === 'reading' ? 'solid-action' : 'line-action'}
        disabled={busy || opening}
        onClick={() => onOpen(article.id)}
      >
        {opening ? '打开中…' : status === 'unread' ? '开始阅读' : `继续阅读 · ${article.progress_percent}%`}
      </button>
    );
  }

  return (
    <article
      className={classes}
      data-testid="reading-card"
      data-article={article.id}
      data-parse-status={article.parse_status}
      aria-label={article.title}
      onContextMenu={
        onContextMenu
          ? (event) => {
              event.preventDefault();
              onContextMenu(event, article);
            }
          : undefined
      }
    >
      <span className="reading-card__progress" data-testid="reading-progress" style={{ width: `${read ? 100 : article.progress_percent}%` }} />
      <button
        type="button"
        className="reading-card__main"
        aria-label={`打开：${article.title}`}
        disabled={busy || opening || unparsed}
        onClick={() => onOpen(article.id)}
      >
        <ReadingCardCover article={article} />
        <span className="reading-card__text">
          <strong className="reading-card__title">{article.title}</strong>
          {article.excerpt ? <span className="reading-card__excerpt">{formatCardExcerpt(article.excerpt)}</span> : null}
          {failed && article.parse_error ? (
            <span className="reading-card__error" title={article.parse_error}>
              {article.parse_error}
            </span>
          ) : null}
          <span className="reading-card__meta">{join(meta)}</span>
        </span>
      </button>
      <div className="reading-card__side">
        {side}
        {extras}
        {refetchable ? (
          <button
            type="button"
            className="icon-action"
            title={pending ? '解析中…' : '重新解析：重新抓取正文与图片，笔记与上下文保留'}
            aria-label={`重新解析：${article.title}`}
            disabled={busy || pending}
            onClick={() => onRetry(article.id)}
          >
            <Icon name="refresh" />
          </button>
        ) : null}
        <button
          type="button"
          className="icon-action"
          title={read ? '标为未读：回到未读列表' : '标为已读：直接完成，不再出现在待读里'}
          aria-label={`${read ? '标为未读' : '标为已读'}：${article.title}`}
          disabled={busy}
          onClick={() => onSetRead(article.id, !read)}
        >
          <Icon name={read ? 'refresh' : 'check'} />
        </button>
        <button
          type="button"
          className="icon-action"
          title="删除：移出阅读库，本地正文、图片与笔记一并删除"
          aria-label={`删除：${article.title}`}
          disabled={busy}
          onClick={() => onDelete(article)}
        >
          <Icon name="trash" />
        </button>
      </div>
    </article>
  );
}
