// The article body, made ready once per article: cleaned again in the page,
// local images pointed at the asset protocol, bare links made links, blocks
// numbered for the reading anchor, then inserted.
import { numberReaderBlocks, rewriteImageSources } from '../helpers';
import { linkifyBareUrls } from '../linkify';
import { sanitizeArticleFragment } from '../safeHtml';
import type { ReadingArticleDetail } from '../types';

/**
 * Fills `body` with the article and returns its numbered blocks. The article
 * is cleaned into an inert fragment and finished there before one insertion:
 * the image rewrite comes after the cleaning, which would drop the asset
 * scheme it does not know, and nothing loads before the sources are set.
 */
export function prepareBody(body: HTMLElement, article: Pick<ReadingArticleDetail, 'content_html' | 'image_dir'>): HTMLElement[] {
  const fragment = sanitizeArticleFragment(article.content_html);
  rewriteImageSources(fragment, article.image_dir);
  linkifyBareUrls(fragment);
  const blocks = numberReaderBlocks(fragment);
  body.replaceChildren(fragment);
  return blocks;
}

export function clearBody(body: HTMLElement): void {
  body.replaceChildren();
}
