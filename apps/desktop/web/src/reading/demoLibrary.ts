// The in-memory library behind readingApi outside the desktop host, and
// behind the fake host's reading commands in tests. Nothing is stored.
import { normalizeArticleUrl } from './helpers';
import type {
  AnnotationPayload,
  ContextPayload,
  ReadingAnnotation,
  ReadingArticle,
  ReadingArticleDetail,
  ReadingContext,
} from './types';

export interface DemoLibraryOptions {
  /** Seed this many mixed items instead of the three-item sample. */
  articles?: number;
  now?: () => number;
}

export interface DemoLibrary {
  list(): ReadingArticle[];
  get(id: string): ReadingArticleDetail;
  /** A pending placeholder; `finishParse` completes it. */
  quickAdd(url: string): ReadingArticle;
  add(url: string): ReadingArticleDetail;
  finishParse(id: string): { id: string; status: 'ok' | 'failed'; error: string } | null;
  retryParse(id: string): ReadingArticle;
  pendingIds(): string[];
  importBrowserPage(url: string, html: string): ReadingArticleDetail;
  importFile(path: string): ReadingArticleDetail;
  noteAppend(markdown: string): ReadingArticleDetail;
  noteUpdate(id: string, markdown: string): ReadingArticleDetail;
  setProgress(id: string, percent: number, anchor: string | null): ReadingArticle;
  setRead(id: string, read: boolean): ReadingArticle;
  updateContext(id: string, context: ContextPayload): ReadingArticleDetail;
  remove(id: string): void;
  upsertAnnotation(payload: AnnotationPayload): ReadingAnnotation;
  deleteAnnotation(id: string): void;
  exportReference(id: string): string;
  link(id: string, kind: 'project' | 'task', reference: string, label: string): ReadingArticleDetail;
  unlink(id: string, kind: 'project' | 'task', reference: string): ReadingArticleDetail;
}

interface Entry {
  summary: ReadingArticle;
  content_html: string;
  markdown: string | null;
  context: ReadingContext;
}

export const emptyContext = (): ReadingContext => ({
  saved_reason: '',
  focus_questions: '',
  revisit_condition: '',
  personal_notes: '',
  revisit_type: 'NONE',
  parse_status: 'ok',
  project_links: [],
  task_links: [],
});

const TOPICS: Array<[string, string, string]> = [
  ['把任务清单留在仓库里的理由', 'blog.example', '纯文本的任务清单跟着代码一起评审、一起回滚，比任何外部看板都更接近事实。'],
  ['原创 工程笔记 如何让 agent 读懂你的约定', 'mp.weixin.qq.com', '给 agent 的说明越短越好，但必须写清楚哪些文件不能碰。'],
  ['Reading later, reading better', 'news.example', 'A queue that only grows is not a reading habit; here is how to trim it every week.'],
  ['增量同步的三种做法', 'dev.example', '基于清单对账、基于事件流、基于版本向量，各自的代价与边界。'],
  ['Small tools, sharp edges', 'essays.example', 'Every tool that saves you a minute a day deserves an afternoon of care.'],
];

function noteTitle(markdown: string): string {
  const first = markdown.split('\n').find((line) => line.trim() !== '') ?? '';
  return first.replace(/^[#>*\-\s[\]]+/, '').trim().slice(0, 60) || '随记';
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);
}

function noteHtml(markdown: string): string {
  return markdown
    .split(/\n{2,}/)
    .filter((block) => block.trim() !== '')
    .map((block) => `<p>${escapeHtml(block)}</p>`)
    .join('');
}

/** A parsed, unread article with no text yet: the ground every record here starts from. */
export const blankArticle = (id: string, url: string, title: string, addedAt: number): ReadingArticle => ({
  id,
  url,
  title,
  site_name: '',
  excerpt: '',
  byline: null,
  cover_path: null,
  word_count: 0,
  reading_minutes: 0,
  added_at: addedAt,
  last_opened_at: null,
  progress_percent: 0,
  progress_anchor: null,
  read_at: null,
  annotation_count: 0,
  parse_status: 'ok',
  parse_error: '',
  kind: 'article',
  updated_at: null,
});

export function createDemoLibrary(options: DemoLibraryOptions = {}): DemoLibrary {
  const now = options.now ?? (() => Date.now());
  const entries = new Map<string, Entry>();
  const annotations = new Map<string, ReadingAnnotation>();
  let seq = 0;
  const nextId = () => (Date.now() + seq++).toString(36);


  const article = (id: string, url: string, title: string, site: string, excerpt: string, addedAt: number): Entry => ({
    summary: { ...blankArticle(id, url, title, addedAt), site_name: site, excerpt, word_count: 1800, reading_minutes: 6 },
    content_html: `<h1>${escapeHtml(title)}</h1><p>${escapeHtml(excerpt)}</p><p>${escapeHtml(excerpt)}</p>`,
    markdown: null,
    context: emptyContext(),
  });

  const note = (id: string, markdown: string, addedAt: number): Entry => ({
    summary: { ...blankArticle(id, `note://${id}`, noteTitle(markdown), addedAt), kind: 'note', excerpt: markdown.slice(0, 120) },
    content_html: noteHtml(markdown),
    markdown,
    context: emptyContext(),
  });

  const put = (entry: Entry) => entries.set(entry.summary.id, entry);
  const start = now();
  if (options.articles !== undefined) {
    for (let i = 0; i < options.articles; i += 1) {
      const id = `seed${i.toString(36)}`;
      const addedAt = start - i * 3_600_000;
      if (i % 5 === 4) {
        put(note(id, `随记 ${i}：想到的一件事\n\n下次评审前把同步的重试间隔再看一遍。`, addedAt));
        continue;
      }
      const [title, site, excerpt] = TOPICS[i % TOPICS.length]!;
      const entry = article(id, `https://${site}/posts/${i}`, `${title} #${i}`, site, excerpt, addedAt);
      if (i % 7 === 1) entry.summary.progress_percent = 40;
      if (i % 7 === 2) Object.assign(entry.summary, { progress_percent: 100, read_at: addedAt + 60_000 });
      if (i % 11 === 3) Object.assign(entry.summary, { parse_status: 'pending', title: site, excerpt: '', word_count: 0 });
      if (i % 13 === 5) Object.assign(entry.summary, { parse_status: 'failed', parse_error: '网页返回 HTTP 404', word_count: 0 });
      put(entry);
    }
  } else {
    put(note('demo3', '周会前整理：同步面板的文案再过一遍\n\n- 离线提示\n- 重试间隔', start - 60_000));
    const read = article('demo2', 'https://blog.example/plain-text-tasks', TOPICS[0]![0], TOPICS[0]![1], TOPICS[0]![2], start - 3_600_000);
    Object.assign(read.summary, { progress_percent: 40, read_at: start - 1_800_000 });
    put(read);
    put(article('demo1', 'https://news.example/reading-better', TOPICS[2]![0], TOPICS[2]![1], TOPICS[2]![2], start - 86_400_000));
  }

  const entry = (id: string): Entry => {
    const found = entries.get(id);
    if (!found) throw `阅读记录不存在: ${id}`;
    return found;
  };
  const detail = (e: Entry): ReadingArticleDetail => ({
    ...e.summary,
    content_html: e.content_html,
    markdown: e.markdown,
    image_dir: `/demo/reading/images/${e.summary.id}`,
    annotations: [...annotations.values()]
      .filter((a) => a.article_id === e.summary.id)
      .sort((a, b) => a.start - b.start || a.created_at - b.created_at),
    context: { ...e.context, parse_status: e.summary.parse_status },
  });
  const byUrl = (url: string) => [...entries.values()].find((e) => e.summary.url === url);
  const checkUrl = (url: string): string => {
    if (/\s/.test(url.trim())) throw '链接里含有空格，可能是多条链接拼在了一起';
    const normal = normalizeArticleUrl(url);
    if (!normal || !/^https?:/i.test(url.trim())) throw '只能添加 http/https 链接';
    // As the native address check: this machine and private networks are never fetched.
    const host = new URL(normal).hostname.replace(/^\[|\]$/g, '');
    if (/^(localhost|::1|127\.|10\.|192\.168\.|169\.254\.|172\.(1[6-9]|2\d|3[01])\.)/i.test(host)) throw '不能抓取本机或内网地址';
    return normal;
  };
  const recount = (id: string) => {
    const e = entries.get(id);
    if (e) e.summary.annotation_count = [...annotations.values()].filter((a) => a.article_id === id).length;
  };
  const parsed = (e: Entry) => {
    const host = new URL(e.summary.url).hostname;
    if (host.endsWith('.invalid')) {
      Object.assign(e.summary, { parse_status: 'failed', parse_error: `连接失败：${host}` });
      return;
    }
    const title = `${host} 上的文章`;
    Object.assign(e.summary, { parse_status: 'ok', parse_error: '', title, site_name: host, excerpt: '抓取到的正文摘要。', word_count: 900, reading_minutes: 3 });
    e.content_html = `<h1>${escapeHtml(title)}</h1><p>抓取到的正文摘要。</p>`;
  };

  const lib: DemoLibrary = {
    list: () => [...entries.values()].map((e) => ({ ...e.summary })).sort((a, b) => b.added_at - a.added_at),
    get: (id) => {
      const e = entry(id);
      e.summary.last_opened_at = now();
      return detail(e);
    },
    quickAdd: (url) => {
      const normal = checkUrl(url);
      const known = byUrl(normal);
      if (known) return { ...known.summary };
      const id = nextId();
      const host = normal.split('://')[1]!.split('/')[0]!;
      const e: Entry = { summary: { ...blankArticle(id, normal, host, now()), parse_status: 'pending' }, content_html: '', markdown: null, context: emptyContext() };
      put(e);
      return { ...e.summary };
    },
    add: (url) => {
      const s = lib.quickAdd(url);
      const e = entry(s.id);
      if (e.summary.parse_status === 'pending') parsed(e);
      if (e.summary.parse_status === 'failed') {
        const reason = e.summary.parse_error;
        entries.delete(s.id);
        throw reason;
      }
      return detail(e);
    },
    finishParse: (id) => {
      const e = entries.get(id);
      if (!e || e.summary.parse_status !== 'pending') return null;
      parsed(e);
      const status: string = e.summary.parse_status;
      return { id, status: status === 'ok' ? 'ok' : 'failed', error: e.summary.parse_error };
    },
    retryParse: (id) => {
      const e = entry(id);
      Object.assign(e.summary, { parse_status: 'pending', parse_error: '' });
      return { ...e.summary };
    },
    pendingIds: () => [...entries.values()].filter((e) => e.summary.parse_status === 'pending').map((e) => e.summary.id),
    importBrowserPage: (url, html) => {
      const normal = checkUrl(url);
      if (html.trim() === '') throw '浏览器页面内容为空或过大';
      const known = byUrl(normal);
      if (known) return detail(known);
      const id = nextId();
      const e = article(id, normal, new DOMParser().parseFromString(html, 'text/html').title || normal, new URL(normal).hostname, '', now());
      e.content_html = html;
      put(e);
      return detail(e);
    },
    importFile: (path) => {
      const name = path.split('/').pop() ?? path;
      const ext = name.includes('.') ? name.split('.').pop()!.toLowerCase() : '';
      if (['html', 'htm', 'md', 'mkd', 'mdown', 'markdown'].includes(ext)) {
        const id = nextId();
        const e = article(id, `local-file://${id}`, name.replace(/\.[^.]+$/, ''), '本地导入', '', now());
        put(e);
        return detail(e);
      }
      return lib.noteAppend(`# ${name}`);
    },
    noteAppend: (markdown) => {
      if (markdown.trim() === '') throw '随记内容为空';
      const e = note(nextId(), markdown, now());
      put(e);
      return detail(e);
    },
    noteUpdate: (id, markdown) => {
      const e = entry(id);
      if (e.summary.kind !== 'note') throw `该条目不是随记: ${id}`;
      if (markdown.trim() === '') throw '随记内容为空';
      Object.assign(e.summary, { title: noteTitle(markdown), excerpt: markdown.slice(0, 120), updated_at: now() });
      e.markdown = markdown;
      e.content_html = noteHtml(markdown);
      return detail(e);
    },
    setProgress: (id, percent, anchor) => {
      const s = entry(id).summary;
      if (s.read_at !== null && s.progress_percent >= 100) return { ...s };
      const p = Math.min(100, Math.max(0, Math.round(percent)));
      const a = anchor?.trim() || null;
      Object.assign(s, { progress_percent: p, progress_anchor: p >= 1 && p <= 99 ? a : null, read_at: p >= 100 ? now() : null });
      return { ...s };
    },
    setRead: (id, read) => {
      const s = entry(id).summary;
      if (read) Object.assign(s, { progress_percent: 100, progress_anchor: null, read_at: now() });
      else Object.assign(s, { read_at: null, progress_percent: s.progress_percent >= 100 ? 0 : s.progress_percent });
      return { ...s };
    },
    updateContext: (id, context) => {
      const e = entry(id);
      e.context = { ...e.context, ...context, revisit_type: context.revisit_type ?? 'NONE' };
      return detail(e);
    },
    remove: (id) => {
      entries.delete(id);
      for (const [key, a] of annotations) if (a.article_id === id) annotations.delete(key);
    },
    upsertAnnotation: (payload) => {
      entry(payload.article_id);
      if (payload.start >= payload.end) throw '标记范围为空';
      if (payload.quote === '') throw '标记没有引用文字';
      const old = annotations.get(payload.id);
      const t = now();
      const stored: ReadingAnnotation = { ...payload, created_at: old?.created_at ?? t, updated_at: t };
      annotations.set(payload.id, stored);
      recount(payload.article_id);
      return { ...stored };
    },
    deleteAnnotation: (id) => {
      const a = annotations.get(id);
      annotations.delete(id);
      if (a) recount(a.article_id);
    },
    link: (id, kind, reference, label) => {
      const e = entry(id);
      const ref = reference.trim();
      if (ref === '') throw '关联引用不能为空';
      const key = kind === 'project' ? 'project_links' : 'task_links';
      const links = e.context[key].filter((l) => l.reference !== ref);
      e.context = { ...e.context, [key]: [...links, { reference: ref, label, created_at: now() }] };
      return detail(e);
    },
    unlink: (id, kind, reference) => {
      const e = entry(id);
      const key = kind === 'project' ? 'project_links' : 'task_links';
      e.context = { ...e.context, [key]: e.context[key].filter((l) => l.reference !== reference) };
      return detail(e);
    },
    exportReference: (id) => {
      const s = entry(id).summary;
      return `---\ntype: reading\ntitle: ${s.title}\nurl: ${s.url}\nparse_status: ${s.parse_status}\n---\n`;
    },
  };
  return lib;
}
