// Pure pieces of the highlights: placing stored ones, toolbar positions, ids, counts.
// Offsets are UTF-16 code units of the body's text content, as JavaScript strings count them.
import type { ReadingAnnotation } from '../types';

export interface TextSpan {
  start: number;
  end: number;
}

/** Where a stored highlight goes in the text T, or null when its quote is gone. */
export function reanchorHighlight(stored: { quote: string; start: number; end: number }, text: string): TextSpan | null {
  const { quote, start, end } = stored;
  if (quote === '') return null;
  if (end > start && start >= 0 && text.slice(start, end) === quote) return { start, end };
  const at = text.indexOf(quote);
  return at < 0 ? null : { start: at, end: at + quote.length };
}

export interface Box {
  top: number;
  left: number;
  width: number;
}

export interface ToolbarPosition {
  top: number;
  left: number;
}

export const TOOLBAR_EDGE = 8;
export const TOOLBAR_GAP = 10;

/** A toolbar's anchor in the paper: the box's top, and its centre kept off the paper's edges. */
export function toolbarPosition(box: Box, paper: Box): ToolbarPosition {
  const centre = box.left + box.width / 2 - paper.left;
  const right = Math.max(TOOLBAR_EDGE, paper.width - TOOLBAR_EDGE);
  return { top: box.top - paper.top, left: Math.min(right, Math.max(TOOLBAR_EDGE, centre)) };
}

/** Toolbars are drawn centred on the anchor and TOOLBAR_GAP pixels above it. */
export function toolbarStyle(position: ToolbarPosition): { top: number; left: number; transform: string } {
  return { top: position.top, left: position.left, transform: `translate(-50%, calc(-100% - ${TOOLBAR_GAP}px))` };
}

export function newAnnotationId(now: number = Date.now()): string {
  return `annotation-${now.toString(36)}`;
}

export function highlightCounts(annotations: readonly ReadingAnnotation[]): { highlights: number; notes: number } {
  return { highlights: annotations.length, notes: annotations.filter((a) => a.note.trim() !== '').length };
}

export function countsLabel(counts: { highlights: number; notes: number }): string {
  return `${counts.highlights} 条标记 · ${counts.notes} 条笔记`;
}
