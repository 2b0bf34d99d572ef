// A second, in-page cleaning of HTML from saved articles and knowledge
// documents before it is inserted, over DOMPurify: an allow-list of HTML
// elements and attributes. Unknown elements keep their text; dangerous ones go
// whole. DOMPurify's wider defaults (data-* and aria-* attributes, tel: and
// other schemes, data: URLs of any type) are narrowed to the list below.
// In the desktop program a web image is never asked for by the page: its
// address is handed to the program's own image scheme, whose fetcher refuses
// local and private hosts as it does for saved articles.

import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';
import { buildImageUrl, desktopHost } from '../bridge/hostContract';

const ALLOWED = new Set([
  'a', 'abbr', 'address', 'article', 'aside', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'cite', 'code', 'col',
  'colgroup', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'footer', 'h1', 'h2',
  'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'main', 'mark', 'ol', 'p', 'picture', 'pre',
  'q', 'rp', 'rt', 'ruby', 's', 'samp', 'section', 'small', 'span', 'strike', 'strong', 'sub', 'summary', 'sup',
  'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'u', 'ul', 'var', 'wbr',
]);

// Removed with everything inside them.
const DROPPED = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'svg', 'math', 'form', 'input',
  'button', 'select', 'option', 'textarea', 'link', 'meta', 'base', 'noscript', 'noembed', 'noframes', 'template',
  'title', 'head', 'audio', 'video', 'source', 'track', 'canvas', 'portal', 'xmp', 'plaintext', 'dialog',
]);

// No class or id: a stored article, whoever wrote it, must not take on the
// program's own styles (a dialog's scrim over the reader) or anchors.
const ATTRIBUTES = new Set([
  'href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'align', 'start', 'reversed', 'cite',
  'datetime', 'lang', 'dir', 'data-r-idx', 'open', 'scope', 'abbr',
]);

const URL_ATTRIBUTES = new Set(['href', 'src', 'cite']);

function schemeOf(value: string): { scheme: string | undefined; compact: string } {
  // Browsers ignore control characters and spaces when they read a scheme.
  const compact = value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '').toLowerCase();
  return { scheme: /^([a-z][a-z0-9+.-]*):/.exec(compact)?.[1], compact };
}

function safeUrl(name: string, value: string, tag: string): boolean {
  const { scheme, compact } = schemeOf(value);
  if (scheme === undefined) return true; // relative: "images/a.png", "#fn1", "/x"
  // An image's web address is kept only to be handed to the image scheme below.
  if (scheme === 'http' || scheme === 'https') return true;
  if (name === 'href' && scheme === 'mailto') return true;
  if (name === 'src' && tag === 'img') {
    return scheme === 'mirl-asset' || scheme === 'mirl-image' || /^data:image\/(png|gif|jpe?g|webp);/.test(compact);
  }
  return false;
}

function isWebImage(name: string, value: string, tag: string): boolean {
  if (name !== 'src' || tag !== 'img') return false;
  const { scheme } = schemeOf(value);
  return scheme === 'http' || scheme === 'https';
}

// DOMPurify checks every attribute that is not "URI safe" against its URL
// pattern; only the URL attributes are URLs here, the rest stay as written.
const URI_SAFE = [...ATTRIBUTES].filter((name) => !URL_ATTRIBUTES.has(name));

// The schemes safeUrl can let through, so DOMPurify's own check never drops
// what it keeps (the asset scheme above all); safeUrl then narrows by attribute.
const URL_PATTERN = /^(?:(?:https?|mailto|mirl-asset|mirl-image):|data:image\/|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

export const ARTICLE_PURIFY_CONFIG: Config = {
  ALLOWED_TAGS: [...ALLOWED],
  ALLOWED_ATTR: [...ATTRIBUTES],
  FORBID_CONTENTS: [...DROPPED],
  ADD_URI_SAFE_ATTR: URI_SAFE,
  ALLOWED_URI_REGEXP: URL_PATTERN,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
};

let purifier: Purifier | null = null;

// One instance of our own, so these hooks never reach another user of DOMPurify.
function articlePurifier(): Purifier {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName;
    if (URL_ATTRIBUTES.has(name) && !safeUrl(name, data.attrValue, node.localName)) data.keepAttr = false;
    // The program fetches web images itself; the page never reaches their hosts.
    if (data.keepAttr && isWebImage(name, data.attrValue, node.localName) && desktopHost()) {
      data.attrValue = buildImageUrl(data.attrValue.trim());
    }
    // DOMPurify drops an id that would shadow a document property, but keeps an empty one.
    if (name === 'id' && data.attrValue === '') data.keepAttr = false;
  });
  p.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.localName;
    if (tag === 'a' && node.hasAttribute('href')) node.setAttribute('rel', 'noopener noreferrer');
    // Outside the desktop program a web image keeps its address, and sends no referrer.
    if (tag === 'img' && /^\s*https?:/i.test(node.getAttribute('src') ?? '')) node.setAttribute('referrerpolicy', 'no-referrer');
  });
  purifier = p;
  return p;
}

/** The HTML with only harmless elements and attributes left; links get rel "noopener noreferrer". */
export function sanitizeArticleHtml(html: string): string {
  return articlePurifier().sanitize(html, ARTICLE_PURIFY_CONFIG);
}

const FRAGMENT_CONFIG: Config & { RETURN_DOM_FRAGMENT: true } = { ...ARTICLE_PURIFY_CONFIG, RETURN_DOM_FRAGMENT: true };

/**
 * The same cleaning, left as nodes of an inert document: nothing loads until
 * they are inserted, and the caller can finish them without parsing twice.
 */
export function sanitizeArticleFragment(html: string): DocumentFragment {
  // Null only for XHTML that does not parse; an HTML fragment always does.
  return articlePurifier().sanitize(html, FRAGMENT_CONFIG) ?? document.createDocumentFragment();
}
