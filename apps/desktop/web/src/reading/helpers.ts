// Pure functions the reading screens share: reading state, link recognition,
// image sources through the asset protocol, reader block numbering.
import { desktopHost } from '../bridge/hostContract';
import type { ReadingArticle, ReadingState } from './types';

export type LinkScope = 'all' | 'wechat' | 'x';

export function readingStatus(item: Pick<ReadingArticle, 'read_at' | 'progress_percent' | 'triaged_to'>): ReadingState {
  // A note made a task is dealt with: it waits for no reading.
  if (item.read_at !== null || item.progress_percent >= 100 || item.triaged_to !== undefined) return 'read';
  if (item.progress_percent > 0) return 'reading';
  return 'unread';
}

export function countByStatus(items: readonly ReadingArticle[]): Record<ReadingState, number> {
  const counts = { unread: 0, reading: 0, read: 0 };
  for (const item of items) counts[readingStatus(item)] += 1;
  return counts;
}

export function filterByStatus<T extends ReadingArticle>(items: readonly T[], filter: 'all' | ReadingState): T[] {
  return filter === 'all' ? [...items] : items.filter((item) => readingStatus(item) === filter);
}

export function unreadBadgeCount(items: readonly ReadingArticle[]): number {
  return items.filter((item) => readingStatus(item) !== 'read').length;
}

export function shouldOfferResume(item: Pick<ReadingArticle, 'read_at' | 'progress_percent'>): boolean {
  return item.read_at === null && item.progress_percent >= 10 && item.progress_percent < 100;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

const stripWww = (host: string) => (host.startsWith('www.') ? host.slice(4) : host);

export function articleHost(text: string): string {
  const url = parseUrl(text);
  return url && url.hostname ? stripWww(url.hostname) : '';
}

export function hostLabel(text: string): string {
  return articleHost(text) || text;
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

export function normalizeArticleUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return null;
  const url = parseUrl(SCHEME.test(trimmed) ? trimmed : `https://${trimmed}`);
  if (!url) return null;
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname.includes('.') && url.hostname !== 'localhost') return null;
  if (/https?:\/\//i.test(url.pathname)) return null;
  return url.href;
}

const X_MAIN_HOSTS = new Set(['x.com', 'twitter.com']);
const X_HOSTS = new Set(['x.com', 'twitter.com', 'mobile.x.com', 'mobile.twitter.com']);
const WECHAT_HOST = 'mp.weixin.qq.com';

export function isXPostUrl(text: string): boolean {
  const url = parseUrl(text);
  if (!url) return false;
  return X_HOSTS.has(stripWww(url.hostname.toLowerCase())) && /\/status(es)?\/\d/.test(url.pathname);
}

export function isWechatArticleUrl(text: string): boolean {
  const url = parseUrl(text);
  return url !== null && stripWww(url.hostname.toLowerCase()) === WECHAT_HOST;
}

// Characters that end a link in chat text, full-width punctuation included.
const RUN = `[^\\s"<>'（）【】《》「」，。；：？！、]+`;
const FULL_LINK = new RegExp(`https?:\\/\\/${RUN}`, 'gi');
const BARE_HOSTS = ['x.com', 'twitter.com', 'mobile.x.com', 'mobile.twitter.com', WECHAT_HOST]
  .map((h) => h.replace(/\./g, '\\.'))
  .join('|');
const BARE_LINK = new RegExp(`(^|[\\s"（(<【「',，;；])((?:${BARE_HOSTS})\\/${RUN})`, 'gi');
const CANDIDATE_TAIL = /[")）\]】」』.,;；:：!！?？'、，。]+$/;

export function extractArticleUrls(text: string, scope: LinkScope = 'all'): string[] {
  const candidates: string[] = [];
  for (const m of text.matchAll(FULL_LINK)) candidates.push(m[0]);
  for (const m of text.matchAll(BARE_LINK)) candidates.push(m[2]!);
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of candidates) {
    const url = normalizeArticleUrl(raw.replace(CANDIDATE_TAIL, ''));
    if (url === null || seen.has(url)) continue;
    // A home or profile page on X is no article.
    if (X_MAIN_HOSTS.has(stripWww(new URL(url).hostname)) && !isXPostUrl(url)) continue;
    seen.add(url);
    if (scope === 'wechat' && !isWechatArticleUrl(url)) continue;
    if (scope === 'x' && !isXPostUrl(url)) continue;
    out.push(url);
  }
  return out;
}

/** Local image references of a saved article, pointed at the asset protocol in the desktop host. */
/**
 * Points the article's local images ("images/<file>") at the asset protocol,
 * in the tree. An image that could not be downloaded keeps its web address
 * (the cleaner has given it no referrer).
 */
export function rewriteImageSources(root: ParentNode, imageDir: string): void {
  const host = desktopHost();
  if (!host) return;
  for (const img of root.querySelectorAll('img[src]')) {
    const src = img.getAttribute('src') ?? '';
    if (src.startsWith('images/') && src.length > 'images/'.length) {
      img.setAttribute('src', host.assetUrl(`${imageDir}/${src.slice('images/'.length)}`));
    }
  }
}

export function coverImageSource(item: Pick<ReadingArticle, 'cover_path'>): string | null {
  const path = item.cover_path;
  if (!path) return null;
  const host = desktopHost();
  if (host) return host.assetUrl(path);
  return path.startsWith('http') ? path : null;
}

const BLOCKS = 'p, h1, h2, h3, h4, h5, h6, li, blockquote, pre, figure, table, img, section > div';

export function numberReaderBlocks(root: ParentNode): HTMLElement[] {
  const kept = [...root.querySelectorAll<HTMLElement>(BLOCKS)].filter(
    (el) => el.localName === 'li' || el.localName === 'figure' || el.querySelector(BLOCKS) === null,
  );
  kept.forEach((el, index) => el.setAttribute('data-r-idx', String(index)));
  return kept;
}

export function topVisibleAnchor(blocks: readonly Element[], container: Element): string | null {
  const top = container.getBoundingClientRect().top;
  const block = blocks.find((el) => el.getBoundingClientRect().bottom > top + 4);
  return block ? `idx:${block.getAttribute('data-r-idx')}` : null;
}

export function parseBlockAnchor(anchor: string | null | undefined): number | null {
  const m = /^idx:(\d+)$/.exec(anchor ?? '');
  return m ? Number(m[1]) : null;
}

export function scrollPercent(el: Pick<Element, 'scrollTop' | 'scrollHeight' | 'clientHeight'>): number {
  if (el.scrollHeight <= el.clientHeight + 2) return 100;
  const percent = Math.round(((el.scrollTop + el.clientHeight) / el.scrollHeight) * 100);
  return Math.min(100, Math.max(0, percent));
}

/** A WeChat excerpt "原创 Account rest" reads "原创 Account · rest". */
export function formatCardExcerpt(excerpt: string): string {
  const m = /^(原创[,，]?\s*\S+)\s+(\S[\s\S]*)$/.exec(excerpt);
  return m ? `${m[1]} · ${m[2]}` : excerpt;
}

/** A summary from a detail: the body fields go, everything else (annotation_count, context) stays. */
export function toSummary(record: ReadingArticle): ReadingArticle {
  const { content_html: _c, markdown: _m, image_dir: _i, annotations: _a, ...rest } = record as ReadingArticle & Record<string, unknown>;
  return rest as ReadingArticle;
}

// Only a web address can be fetched and parsed again: a local import
// ("local-file://…") or a note keeps the text it was stored with.
export function isRefetchableUrl(url: string): boolean {
  return /^https?:\/\//.test(url);
}
