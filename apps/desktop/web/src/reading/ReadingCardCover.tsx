import { useState } from 'react';
import { Icon } from '../shell/Icon';
import { coverImageSource } from './helpers';
import type { ReadingArticle } from './types';

export function ReadingCardCover({ article }: { article: ReadingArticle }) {
  const source = coverImageSource(article);
  const [failed, setFailed] = useState(false);
  if (!source || failed) {
    return (
      <span className="reading-card__cover reading-card__cover--empty" aria-hidden="true">
        <Icon name="book" />
      </span>
    );
  }
  return <img className="reading-card__cover" src={source} alt="" loading="lazy" onError={() => setFailed(true)} />;
}
