// Shown for an open article until the reader lands: its title and a way back.
import { Icon } from '../shell/Icon';
import type { ReadingArticleDetail } from './types';

export function ReaderStandIn({ article, onClose }: { article: ReadingArticleDetail; onClose: () => void }) {
  return (
    <section className="view-empty" data-testid="reader-stand-in" data-article={article.id}>
      <h1>{article.title}</h1>
      <button type="button" className="icon-action" aria-label="关闭" onClick={onClose}>
        <Icon name="close" />
      </button>
    </section>
  );
}
