// Where each article was last saved, so its card can open that folder.
// One JSON object in local storage, keyed by article id.
export const EXPORT_RECORDS_KEY = 'bresk.reading.exports';

export interface ExportRecord {
  articleId: string;
  path: string;
  dir: string;
  format: 'html' | 'markdown';
  images: number;
  savedAt: number;
}

export type ExportRecords = Record<string, ExportRecord>;

export function loadExportRecords(): ExportRecords {
  try {
    const text = window.localStorage.getItem(EXPORT_RECORDS_KEY);
    if (text === null) return {};
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return {};
    return value as ExportRecords;
  } catch {
    return {};
  }
}

function write(records: ExportRecords): void {
  try {
    window.localStorage.setItem(EXPORT_RECORDS_KEY, JSON.stringify(records));
  } catch {
    // A full or refused storage loses the record; the export itself stands.
  }
}

export function rememberExport(record: ExportRecord): void {
  write({ ...loadExportRecords(), [record.articleId]: record });
}

export function forgetExport(articleId: string): void {
  const records = loadExportRecords();
  if (!(articleId in records)) return;
  delete records[articleId];
  write(records);
}
