export { DiffView, type DiffViewProps } from './DiffView';
export { collapseUnchangedRows, diffCellClass, isSkip, pairDiffRows, type DiffLine, type DiffRow, type DiffSkip } from './pairDiffRows';
