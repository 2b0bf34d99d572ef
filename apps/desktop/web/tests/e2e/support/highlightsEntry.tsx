// The highlights host page: the reading library over the desktop host (the fake
// one in tests), the reader stand-in with the real annotation component.
import { createRoot } from 'react-dom/client';
import { createReadingLibraryController } from '../../../src/reading/readingLibraryController';
import { readingApi } from '../../../src/reading/readingApi';
import { HighlightsHost } from '../../support/highlightsHost';
import '../../../src/styles/app.css';

const controller = createReadingLibraryController();

function bodyText(): string {
  return document.querySelector('[data-testid="article-body"]')?.textContent ?? '';
}

/** Every drawn range, with its text and its offset in the body's text. */
function drawnRanges(): { name: string; text: string; start: number }[] {
  const body = document.querySelector('[data-testid="article-body"]');
  const out: { name: string; text: string; start: number }[] = [];
  if (!body) return out;
  for (const [name, highlight] of CSS.highlights) {
    for (const range of highlight as unknown as Iterable<Range>) {
      const before = document.createRange();
      before.setStart(body, 0);
      before.setEnd(range.startContainer, range.startOffset);
      out.push({ name, text: range.toString(), start: before.toString().length });
    }
  }
  return out;
}

(globalThis as Record<string, unknown>).__hl = {
  controller,
  api: readingApi,
  importPage: async (url: string, html: string) => (await readingApi.importBrowserPage(url, html)).id,
  open: (id: string) => controller.openArticle(id),
  close: () => controller.closeArticle(),
  bodyText,
  drawnRanges,
};

window.addEventListener('DOMContentLoaded', () => {
  const element = document.createElement('div');
  element.id = 'root';
  document.body.append(element);
  const narrow = new URLSearchParams(location.search).get('narrow') === '1';
  createRoot(element).render(<HighlightsHost controller={controller} narrow={narrow} />);
});
