// Where the reader mounts its highlights: the side panel or sheet, and the
// toolbars, which are drawn into the paper (it must be a positioned element).
import type { JSX } from 'react';
import type { ReaderHighlightsHost } from '../highlights/host';
import { ReaderHighlights } from '../highlights/ReaderHighlights';

export function ReaderHighlightsSlot(props: ReaderHighlightsHost): JSX.Element | null {
  return <ReaderHighlights {...props} />;
}
