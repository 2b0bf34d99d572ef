import { createElement, type ReactNode } from 'react';

// A small inline subset of Markdown for task text. Output is React nodes only:
// the text is never interpreted as HTML.

export type InlineNode =
  | { type: 'text'; text: string }
  | { type: 'code'; text: string }
  | { type: 'strong' | 'del' | 'em'; children: InlineNode[] }
  | { type: 'link'; href: string; children: InlineNode[] };

function isPunct(c: string | undefined): boolean {
  if (c === undefined) return false;
  const code = c.charCodeAt(0);
  return (
    (code >= 0x21 && code <= 0x2f) ||
    (code >= 0x3a && code <= 0x40) ||
    (code >= 0x5b && code <= 0x60) ||
    (code >= 0x7b && code <= 0x7e)
  );
}

function isAlnum(c: string | undefined): boolean {
  return c !== undefined && /^[A-Za-z0-9]$/.test(c);
}

function isSpace(c: string | undefined): boolean {
  return c === undefined || /^\s$/u.test(c);
}

function runLength(text: string, at: number, ch: string): number {
  let n = 0;
  while (text[at + n] === ch) n++;
  return n;
}

/** A complete code span starting at `at`, or null. */
function codeSpanAt(text: string, at: number): { content: string; end: number } | null {
  const n = runLength(text, at, '`');
  let p = at + n;
  while (p < text.length) {
    if (text[p] === '`') {
      const m = runLength(text, p, '`');
      if (m === n) {
        let content = text.slice(at + n, p);
        if (content.length > 2 && content.startsWith(' ') && content.endsWith(' ')) {
          content = content.slice(1, -1);
        }
        return { content, end: p + m };
      }
      p += m;
    } else {
      p++;
    }
  }
  return null;
}

function findClose(text: string, marker: string, start: number): number {
  let p = start;
  while (p < text.length) {
    const c = text[p];
    if (c === '\\') {
      p += 2;
      continue;
    }
    if (c === '`') {
      const span = codeSpanAt(text, p);
      p = span ? span.end : p + runLength(text, p, '`');
      continue;
    }
    if (text.startsWith(marker, p)) {
      if (marker.length === 1 && text[p + 1] === marker) {
        p += 2;
        continue;
      }
      const after = text[p + marker.length];
      const underscore = marker === '_' || marker === '__';
      if (p > start && !isSpace(text[p - 1]) && !(underscore && isAlnum(after))) return p;
    }
    p++;
  }
  return -1;
}

export function safeLinkHref(target: string): string | null {
  const trimmed = target.trim();
  return /^(https?|mailto):/i.test(trimmed) ? trimmed : null;
}

const bareStop = /[\s<>()（）「」，。；、]/u;
const bareTrailing = /[.,;:!?'"`*_~]/;

function bareAddressAt(text: string, at: number): string | null {
  const scheme = text.startsWith('https://', at) ? 8 : text.startsWith('http://', at) ? 7 : 0;
  if (!scheme) return null;
  let end = at + scheme;
  while (end < text.length && !bareStop.test(text[end] ?? '')) end++;
  while (end > at + scheme && bareTrailing.test(text[end - 1] ?? '')) end--;
  return end > at + scheme ? text.slice(at, end) : null;
}

export function parseInlineMarkdown(text: string): InlineNode[] {
  const out: InlineNode[] = [];
  let run = '';
  const flush = () => {
    if (run) out.push({ type: 'text', text: run });
    run = '';
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '\\' && isPunct(text[i + 1])) {
      run += text[i + 1];
      i += 2;
      continue;
    }
    if (c === '`') {
      const span = codeSpanAt(text, i);
      if (span) {
        flush();
        out.push({ type: 'code', text: span.content });
        i = span.end;
      } else {
        const n = runLength(text, i, '`');
        run += text.slice(i, i + n);
        i += n;
      }
      continue;
    }
    const two = text.slice(i, i + 2);
    if (two === '**' || two === '__' || two === '~~') {
      const opens = !isSpace(text[i + 2]) && !(two === '__' && isAlnum(text[i - 1]));
      const close = opens ? findClose(text, two, i + 2) : -1;
      if (close >= 0) {
        flush();
        out.push({ type: two === '~~' ? 'del' : 'strong', children: parseInlineMarkdown(text.slice(i + 2, close)) });
        i = close + 2;
        continue;
      }
    }
    if (c === '*' || c === '_') {
      const opens = !isSpace(text[i + 1]) && !(c === '_' && isAlnum(text[i - 1]));
      const close = opens ? findClose(text, c, i + 1) : -1;
      if (close >= 0) {
        flush();
        out.push({ type: 'em', children: parseInlineMarkdown(text.slice(i + 1, close)) });
        i = close + 1;
        continue;
      }
    }
    if (c === '[') {
      const close = findClose(text, ']', i + 1);
      if (close >= 0 && text[close + 1] === '(') {
        const end = text.indexOf(')', close + 2);
        const href = end >= 0 ? safeLinkHref(text.slice(close + 2, end)) : null;
        if (href !== null) {
          flush();
          out.push({ type: 'link', href, children: parseInlineMarkdown(text.slice(i + 1, close)) });
          i = end + 1;
          continue;
        }
      }
    }
    if (c === 'h' && !isAlnum(text[i - 1])) {
      const address = bareAddressAt(text, i);
      if (address) {
        flush();
        out.push({ type: 'link', href: address, children: [{ type: 'text', text: address }] });
        i += address.length;
        continue;
      }
    }
    run += c;
    i++;
  }
  flush();
  return out;
}

function toReact(nodes: InlineNode[], counter: { n: number }): ReactNode[] {
  return nodes.map((node) => {
    if (node.type === 'text') return node.text;
    const key = `md${counter.n++}`;
    switch (node.type) {
      case 'code':
        return createElement('code', { key, className: 'md-code' }, node.text);
      case 'strong':
        return createElement('strong', { key, className: 'md-strong' }, ...toReact(node.children, counter));
      case 'del':
        return createElement('del', { key, className: 'md-del' }, ...toReact(node.children, counter));
      case 'em':
        return createElement('em', { key, className: 'md-em' }, ...toReact(node.children, counter));
      case 'link':
        return createElement(
          'a',
          { key, className: 'md-link', href: node.href, target: '_blank', rel: 'noreferrer noopener' },
          ...toReact(node.children, counter),
        );
    }
  });
}

export function renderInlineMarkdown(text: string): ReactNode[] {
  return renderInlineNodes(parseInlineMarkdown(text));
}

/** React nodes of an already parsed text (a card parses its body once for both uses). */
export function renderInlineNodes(nodes: InlineNode[]): ReactNode[] {
  return toReact(nodes, { n: 0 });
}

/** The plain text of parsed nodes. */
export function inlineNodesText(nodes: InlineNode[]): string {
  return nodes.map((n) => (n.type === 'text' || n.type === 'code' ? n.text : inlineNodesText(n.children))).join('');
}

export function inlineMarkdownText(text: string): string {
  return inlineNodesText(parseInlineMarkdown(text));
}
