// Bare http(s) addresses in reader text become links. The reader and the
// knowledge-document view share these; both run them after inserting HTML.

export type TextLinkPiece = { kind: 'text'; text: string } | { kind: 'link'; text: string; href: string };

const URL_RUN = /https?:\/\/[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]+/gi;
const TAIL = new Set(['.', ',', ';', ':', '!', '?', '、', '。', '，', '；', '：', '！', '？', '…', "'", '”', '’', ')', ']', '}', '）', '】', '」', '』', '"']);
const SKIPPED_PARENTS = 'a, code, pre, textarea, script, style';

function count(text: string, ch: string): number {
  let n = 0;
  for (const c of text) if (c === ch) n += 1;
  return n;
}

/** Drops trailing punctuation that belongs to the sentence, keeping a balanced closing parenthesis. */
export function trimUrlTail(text: string): string {
  let out = text;
  while (out.length > 0 && TAIL.has(out[out.length - 1]!)) {
    if (out.endsWith(')') && count(out, '(') >= count(out, ')')) break;
    let end = out.length;
    while (end > 0 && TAIL.has(out[end - 1]!)) end -= 1;
    out = out.slice(0, end);
  }
  return out;
}

/** The text as text and link pieces, left to right; characters trimmed off a link start the next text piece. */
export function splitTextLinks(text: string): TextLinkPiece[] {
  const pieces: TextLinkPiece[] = [];
  let from = 0;
  URL_RUN.lastIndex = 0;
  for (let m = URL_RUN.exec(text); m !== null; m = URL_RUN.exec(text)) {
    const link = trimUrlTail(m[0]);
    if (m.index > from) pieces.push({ kind: 'text', text: text.slice(from, m.index) });
    pieces.push({ kind: 'link', text: link, href: link });
    from = m.index + link.length;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ kind: 'text', text: text.slice(from) });
  return pieces;
}

/** Turns bare addresses in the text under `root` into links; returns how many links were made. */
export function linkifyBareUrls(root: Element | DocumentFragment): number {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const candidates: Text[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const text = node as Text;
    const parent = text.parentElement;
    // A text node right under a fragment has no parent element, and no link above it.
    if (parent?.closest(SKIPPED_PARENTS)) continue;
    if (/https?:\/\//i.test(text.data)) candidates.push(text);
  }
  let made = 0;
  for (const text of candidates) {
    const pieces = splitTextLinks(text.data);
    if (pieces.length === 1 && pieces[0]!.kind === 'text') continue;
    const fragment = doc.createDocumentFragment();
    for (const piece of pieces) {
      if (piece.kind === 'link') {
        const a = doc.createElement('a');
        a.setAttribute('href', piece.href);
        a.setAttribute('rel', 'noopener noreferrer');
        a.textContent = piece.text;
        fragment.appendChild(a);
        made += 1;
      } else if (piece.text !== '') {
        fragment.appendChild(doc.createTextNode(piece.text));
      }
    }
    text.replaceWith(fragment);
  }
  return made;
}
