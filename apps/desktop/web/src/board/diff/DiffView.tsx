import { memo, useMemo } from 'react';
import type { TextDiff } from '../../bridge/types';
import { collapseUnchangedRows, diffCellClass, isSkip, pairDiffRows, type DiffLine, type DiffRow } from './pairDiffRows';

export interface DiffViewProps {
  diff: TextDiff;
  leftLabel: string;
  rightLabel: string;
  fullContext?: boolean;
  /** The line under the diff, when "added on the right" is not what the change does. */
  summary?: string;
}

const Row = memo(function Row({ row }: { row: DiffRow }) {
  return (
    <div className="diff-row" role="row">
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
  return (
    <div className="diff">
      <div className="diff-grid" role="table" aria-label="左右对比">
        <div className="diff-head" role="row">
          <span className="diff-head__label" role="columnheader">
            {leftLabel}
          </span>
          <span className="diff-head__label" role="columnheader">
            {rightLabel}
          </span>
        </div>
        <div
          className={fullContext ? 'diff-body diff-body--full' : 'diff-body'}
          role="rowgroup"
          {...(fullContext ? { tabIndex: 0, 'aria-label': '完整差异，可滚动查看' } : {})}
        >
          {lines.map((line, index) =>
            isSkip(line) ? (
              <div key={`s${index}`} className="diff-skip" role="row">
                <span role="cell">省略 {line.skip} 行未改动</span>
              </div>
            ) : (
              <Row key={index} row={line} />
            ),
          )}
        </div>
      </div>
      <p className="diff-summary">{summary ?? `右侧新增 ${diff.added} 行，左侧移除 ${diff.removed} 行`}</p>
    </div>
  );
}
