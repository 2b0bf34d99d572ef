// A second, in-page cleaning of HTML from saved articles and knowledge
// documents before it is inserted: an allow-list of elements and attributes
// over an inert parsed document, so nothing in the input runs or loads while
// it is cleaned. Unknown elements keep their text; dangerous ones go whole.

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

const ATTRIBUTES = new Set([
  'href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'align', 'start', 'reversed', 'cite',
  'datetime', 'lang', 'dir', 'class', 'id', 'data-r-idx', 'open', 'scope', 'abbr',
]);

const URL_ATTRIBUTES = new Set(['href', 'src', 'cite']);

function safeUrl(name: string, value: string, tag: string): boolean {
  // Browsers ignore control characters and spaces when they read a scheme.
  const compact = value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '').toLowerCase();
  const scheme = /^([a-z][a-z0-9+.-]*):/.exec(compact)?.[1];
  if (scheme === undefined) return true; // relative: "images/a.png", "#fn1", "/x"
  if (scheme === 'http' || scheme === 'https') return true;
  if (name === 'href' && scheme === 'mailto') return true;
  if (name === 'src' && tag === 'img' && (scheme === 'mirl-asset' || /^data:image\/(png|gif|jpe?g|webp);/.test(compact))) return true;
  return false;
}

// An id that names a property of the document could shadow it (clobbering).
function safeId(value: string): boolean {
  return value !== '' && !(value in document) && !(value in HTMLFormElement.prototype);
}

function clean(element: Element): void {
  for (const child of [...element.children]) {
    const tag = child.localName;
    if (DROPPED.has(tag) || child.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
      child.remove();
      continue;
    }
    clean(child);
    if (!ALLOWED.has(tag)) {
      child.replaceWith(...child.childNodes);
      continue;
    }
    for (const attr of [...child.attributes]) {
      const name = attr.name.toLowerCase();
      const keep =
        ATTRIBUTES.has(name) &&
        (!URL_ATTRIBUTES.has(name) || safeUrl(name, attr.value, tag)) &&
        (name !== 'id' || safeId(attr.value));
      if (!keep) child.removeAttribute(attr.name);
    }
    if (tag === 'a' && child.hasAttribute('href')) child.setAttribute('rel', 'noopener noreferrer');
    if (tag === 'img' && /^\s*https?:/i.test(child.getAttribute('src') ?? '')) child.setAttribute('referrerpolicy', 'no-referrer');
  }
  // Comments can hide markup that a later parse in another context would read.
  for (const node of [...element.childNodes]) if (node.nodeType === 8) node.remove();
}

/** The HTML with only harmless elements and attributes left; links get rel "noopener noreferrer". */
export function sanitizeArticleHtml(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  clean(doc.body);
  return doc.body.innerHTML;
}
