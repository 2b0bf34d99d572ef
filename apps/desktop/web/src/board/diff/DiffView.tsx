import { memo, useMemo } from 'react';
import type { TextDiff } from '../../bridge/types';
import { WINDOW_MIN_ITEMS, WindowedList } from '../WindowedList';
import { collapseUnchangedRows, diffCellClass, isSkip, pairDiffRows, type DiffLine, type DiffRow } from './pairDiffRows';

export interface DiffViewProps {
  diff: TextDiff;
  leftLabel: string;
  rightLabel: string;
  fullContext?: boolean;
  /** The line under the diff, when "added on the right" is not what the change does. */
  summary?: string;
}

const Row = memo(function Row({ row, rowIndex }: { row: DiffRow; rowIndex?: number | undefined }) {
  return (
    <div className="diff-row" role="row" aria-rowindex={rowIndex}>
      <span className="diff-gutter" role="cell">
        {row.left?.left_line ?? ''}
      </span>
      <span className={diffCellClass(row.left, 'left')} role="cell">
        {row.left?.text ?? ''}
      </span>
      <span className="diff-gutter" role="cell">
        {row.right?.right_line ?? ''}
      </span>
      <span className={diffCellClass(row.right, 'right')} role="cell">
        {row.right?.text ?? ''}
      </span>
    </div>
  );
});

export function DiffView({ diff, leftLabel, rightLabel, fullContext = false, summary }: DiffViewProps) {
  const lines: DiffLine[] = useMemo(() => {
    const rows = pairDiffRows(diff.hunks);
    return fullContext ? rows : collapseUnchangedRows(rows);
  }, [diff.hunks, fullContext]);

  if (diff.added === 0 && diff.removed === 0) {
    return <p className="diff-empty">两侧内容相同，没有需要确认的改动。</p>;
  }
  // A long diff scrolls inside its own box and draws the rows as they are scrolled to;
  // the row indices tell a screen reader where each drawn row stands (the head is row 1).
  const long = lines.length >= WINDOW_MIN_ITEMS;
  const bodyClass = fullContext ? 'diff-body diff-body--full' : long ? 'diff-body diff-body--long' : 'diff-body';
  const drawLine = (line: DiffLine, index: number) =>
    isSkip(line) ? (
      <div className="diff-skip" role="row" aria-rowindex={long ? index + 2 : undefined}>
        <span role="cell">省略 {line.skip} 行未改动</span>
      </div>
    ) : (
      <Row row={line} rowIndex={long ? index + 2 : undefined} />
    );
  return (
    <div className="diff">
      <div className="diff-grid" role="table" aria-label="左右对比" aria-rowcount={long ? lines.length + 1 : undefined}>
        <div className="diff-head" role="row" aria-rowindex={long ? 1 : undefined}>
          <span className="diff-head__label" role="columnheader">
            {leftLabel}
          </span>
          <span className="diff-head__label" role="columnheader">
            {rightLabel}
          </span>
        </div>
        <WindowedList
          className={bodyClass}
          role="rowgroup"
          items={lines}
          itemKey={(line, index) => (isSkip(line) ? `s${index}` : String(index))}
          estimate={20}
          renderItem={drawLine}
          {...(fullContext || long ? { tabIndex: 0, 'aria-label': fullContext ? '完整差异，可滚动查看' : '差异较长，可滚动查看' } : {})}
        />
      </div>
      <p className="diff-summary">{summary ?? `右侧新增 ${diff.added} 行，左侧移除 ${diff.removed} 行`}</p>
    </div>
  );
}
