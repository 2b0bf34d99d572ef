// The article body, made ready once per article: cleaned again in the page,
// local images pointed at the asset protocol, inserted, bare links made
// links, blocks numbered for the reading anchor.
import { numberReaderBlocks, rewriteImageSources } from '../helpers';
import { linkifyBareUrls } from '../linkify';
import { sanitizeArticleHtml } from '../safeHtml';
import type { ReadingArticleDetail } from '../types';

/**
 * Fills `body` with the article and returns its numbered blocks. Cleaning
 * runs before the image rewrite, because the cleaner would drop the asset
 * scheme it does not know.
 */
export function prepareBody(body: HTMLElement, article: Pick<ReadingArticleDetail, 'content_html' | 'image_dir'>): HTMLElement[] {
  const html = rewriteImageSources(sanitizeArticleHtml(article.content_html), article.image_dir);
  // A template's content is inert: nothing loads before the attributes are set.
  const template = body.ownerDocument.createElement('template');
  template.innerHTML = html;
  for (const img of template.content.querySelectorAll('img[src]')) {
    // An image that could not be downloaded still points at its site, which learns nothing of us.
    if (/^\s*https?:/i.test(img.getAttribute('src') ?? '')) img.setAttribute('referrerpolicy', 'no-referrer');
  }
  body.replaceChildren(template.content);
  linkifyBareUrls(body);
  return numberReaderBlocks(body);
}

export function clearBody(body: HTMLElement): void {
  body.replaceChildren();
}
