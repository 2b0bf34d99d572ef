// Records of the reading library as the native side sends them (snake_case).

export type ParseStatus = 'ok' | 'pending' | 'failed';
export type ReadingKind = 'article' | 'note';
export type ReadingState = 'unread' | 'reading' | 'read';

export interface ReadingArticle {
  id: string;
  url: string;
  title: string;
  site_name: string;
  excerpt: string;
  byline: string | null;
  cover_path: string | null;
  word_count: number;
  reading_minutes: number;
  added_at: number;
  last_opened_at: number | null;
  progress_percent: number;
  progress_anchor: string | null;
  read_at: number | null;
  annotation_count: number;
  parse_status: ParseStatus;
  parse_error: string;
  kind: ReadingKind;
  updated_at: number | null;
  /** A note made a task: where it went ("MIRL.md · todo"); absent on every other record. */
  triaged_to?: string;
}

export interface ReadingLink {
  reference: string;
  label: string;
  created_at: number;
}

export interface ReadingContext {
  saved_reason: string;
  focus_questions: string;
  revisit_condition: string;
  personal_notes: string;
  revisit_type: string;
  parse_status: string;
  project_links: ReadingLink[];
  task_links: ReadingLink[];
}

export interface ReadingAnnotation {
  id: string;
  article_id: string;
  quote: string;
  start: number;
  end: number;
  note: string;
  created_at: number;
  updated_at: number;
}

export type AnnotationPayload = Pick<ReadingAnnotation, 'id' | 'article_id' | 'quote' | 'start' | 'end' | 'note'>;

export interface ReadingArticleDetail extends ReadingArticle {
  content_html: string;
  markdown: string | null;
  image_dir: string;
  annotations: ReadingAnnotation[];
  context: ReadingContext;
}

export interface ContextPayload {
  saved_reason: string;
  focus_questions: string;
  revisit_condition: string;
  personal_notes: string;
  revisit_type?: string;
}

export interface ArticleExport {
  path: string;
  dir: string;
  images: number;
}

export interface ExportAffixes {
  prefix: string;
  suffix: string;
}

export interface ParsedEvent {
  id: string;
  status: 'ok' | 'failed';
  error: string;
}
