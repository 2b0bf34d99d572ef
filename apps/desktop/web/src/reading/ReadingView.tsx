import { useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { desktopHost } from '../bridge/hostContract';
import { useAskDialog } from '../shell/ask/AskDialog';
import { Icon } from '../shell/Icon';
import { BatchPanel } from './BatchPanel';
import { countByStatus, extractArticleUrls, normalizeArticleUrl } from './helpers';
import { NoteCard } from './NoteCard';
import { NoteDrawer, type EditedNote } from './NoteDrawer';
import { ReadingCard } from './ReadingCard';
import { useReadingLibrary, type KindFilter, type ReadingLibraryController, type StatusFilter } from './readingLibraryController';
import { ReadingSyncPanel } from './sync/ReadingSyncPanel';
import type { ReadingArticle } from './types';
import './reading.css';

export interface ReadingViewProps {
  controller: ReadingLibraryController;
  onOpenTriage: () => void;
  /** Places kept for the export and clipboard features. */
  slots?: {
    clipboardOffer?: ReactNode;
    exportNotice?: ReactNode;
    cardExtras?: (article: ReadingArticle) => ReactNode;
    onCardContextMenu?: (event: MouseEvent, article: ReadingArticle) => void;
    /** Called before an article is deleted (its export record goes first). */
    beforeRemove?: (article: ReadingArticle) => void;
    overlay?: ReactNode;
  };
}

const isNarrowWindow = () => typeof window !== 'undefined' && window.matchMedia?.('(max-width: 719px)').matches === true;
const isHandheld = () => typeof navigator !== 'undefined' && /android|iphone|ipad/i.test(navigator.userAgent);

const KIND_CHIPS: Array<[KindFilter, string]> = [
  ['all', '全部'],
  ['article', '文章'],
  ['note', '随记'],
];
const STATE_CHIPS: Array<[StatusFilter, string]> = [
  ['all', '全部'],
  ['unread', '未读'],
  ['reading', '进行中'],
  ['read', '已读'],
];

export function ReadingView({ controller, onOpenTriage, slots = {} }: ReadingViewProps) {
  const state = useReadingLibrary(controller);
  const [input, setInput] = useState('');
  const [batchOpen, setBatchOpen] = useState(false);
  const [editing, setEditing] = useState<EditedNote | null>(null);
  const [saving, setSaving] = useState(false);
  const [narrow] = useState(isNarrowWindow);
  const [handheld] = useState(isHandheld);
  const inputRef = useRef<HTMLInputElement>(null);
  const ask = useAskDialog();

  const blank = input.trim() === '';
  const isLink = !blank && (normalizeArticleUrl(input) !== null || extractArticleUrls(input).length > 1);
  const toolsDisabled = state.adding || state.batch.running;
  const articles = state.articles;
  const counts = useMemo(() => {
    const article = articles.filter((a) => a.kind === 'article').length;
    return { article, note: articles.length - article, ...countByStatus(articles) };
  }, [articles]);

  const clearInput = () => {
    setInput('');
    inputRef.current?.focus();
  };
  const submit = async () => {
    if (state.adding || state.batch.running || blank) return;
    const links = extractArticleUrls(input);
    if (links.length > 1) {
      clearInput();
      await controller.addBatch(links);
      return;
    }
    const ok = normalizeArticleUrl(input) !== null ? await controller.add(input) : await controller.noteAppend(input);
    if (ok) clearInput();
  };

  const browserSave = async () => {
    // The last refusal leaves while the page is asked for, so the next one shows as new.
    controller.clearAddError();
    const url = await ask.prompt('粘贴浏览器当前页面的 URL');
    if (!url || url.trim() === '') return;
    const html = await ask.prompt('粘贴浏览器复制的页面 HTML（开发者工具中复制 outerHTML）', { multiline: true });
    if (!html || html.trim() === '') return;
    await controller.importBrowserPage(url.trim(), html);
  };
  const openFile = async () => {
    const host = desktopHost();
    if (!host) {
      await controller.importFile('');
      return;
    }
    const chosen = await host.openDialog({
      multiple: false,
      title: '导入到收件箱',
      filters: [{ name: '文本内容', extensions: ['html', 'htm', 'md', 'markdown', 'txt'] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await controller.importFile(path);
  };

  const editNote = async (note: ReadingArticle) => {
    try {
      const detail = await controller.getDetail(note.id);
      setEditing({ id: note.id, title: detail.title, markdown: detail.markdown ?? '', lastEdited: detail.updated_at });
    } catch {
      // A note that cannot be loaded opens nothing.
    }
  };
  const deleteNote = async (note: { id: string; title: string }) => {
    if (!(await ask.confirm(`删除随记「${note.title}」？`, { confirmLabel: '删除', danger: true }))) return false;
    await controller.remove(note.id);
    return true;
  };
  const deleteArticle = async (article: ReadingArticle) => {
    if (!(await ask.confirm(`删除「${article.title}」？本地正文、图片与笔记都会一并删除。`, { confirmLabel: '删除', danger: true }))) return;
    slots.beforeRemove?.(article);
    await controller.remove(article.id);
  };

  const formClass = ['inbox-form', state.adding ? 'is-busy' : '', blank ? '' : isLink ? 'is-link' : 'is-note'].filter(Boolean).join(' ');

  const list = (): ReactNode => {
    if (state.loading) return <p className="inbox-empty">正在读取收件箱…</p>;
    if (articles.length === 0) {
      return (
        <div className="inbox-empty">
          <h2>收件箱还是空的</h2>
          <p>粘贴链接存文章，直接打字记随记；也可以用「打开文件」导入本地文件。</p>
        </div>
      );
    }
    if (state.visible.length === 0) {
      return (
        <div className="inbox-empty">
          <h2>这个筛选下没有内容</h2>
          <p>换一个类型或状态看看，或者从上面的输入框添加。</p>
        </div>
      );
    }
    return (
      <div className="inbox-list" role="list" aria-label="收件箱条目">
        {state.visible.map((item) => (
          <div role="listitem" key={item.id}>
            {item.kind === 'note' ? (
              <NoteCard note={item} busy={state.busy.has(item.id)} onEdit={(n) => void editNote(n)} onDelete={(n) => void deleteNote(n)} />
            ) : (
              <ReadingCard
                article={item}
                busy={state.busy.has(item.id)}
                opening={state.opening === item.id}
                onOpen={(id) => void controller.openArticle(id)}
                onRetry={(id) => void controller.retryParse(id)}
                onSetRead={(id, read) => void controller.setRead(id, read)}
                onDelete={(a) => void deleteArticle(a)}
                extras={slots.cardExtras?.(item)}
                onContextMenu={slots.onCardContextMenu}
              />
            )}
          </div>
        ))}
      </div>
    );
  };

  return (
    <section className="reading-view" data-testid="reading-view">
      <header className="inbox-head">
        <div>
          <h1>收件箱</h1>
          <p className="inbox-head__counts" data-testid="inbox-counts">
            <span>{counts.article} 文章</span>
            <span>·</span>
            <span>{counts.note} 随记</span>
            <span>·</span>
            <span>{counts.unread} 未读</span>
          </p>
        </div>
        <ReadingSyncPanel inHeader disabled={toolsDisabled} onSynced={() => void controller.refresh()} />
      </header>

      <form
        className={formClass}
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="inbox-form__row">
          <Icon name={isLink ? 'link' : 'capture'} />
          <input
            ref={inputRef}
            name="inbox"
            autoComplete="off"
            spellCheck={false}
            placeholder={narrow ? '粘贴链接或打字记随记' : '粘贴链接存文章，打字记随记'}
            aria-label="收件箱输入：链接存文章，文本记随记"
            value={input}
            disabled={state.adding}
            onChange={(event) => {
              setInput(event.target.value);
              if (state.addError !== null) controller.clearAddError();
            }}
          />
          <button type="submit" className="solid-action" disabled={state.adding || blank}>
            {state.adding ? '处理中…' : isLink ? '添加文章' : '存入随记'}
          </button>
        </div>
        <p className="inbox-form__hint" style={{ visibility: blank ? 'hidden' : 'visible' }}>
          {isLink ? '检测到链接 → 存为文章，正文自动抓取解析' : '直接打字 → 存入随记'}
        </p>
        {state.addError !== null ? (
          <p className="inbox-form__error" role="alert">
            {state.addError}
          </p>
        ) : null}
        <div className="inbox-tools">
          {handheld ? null : (
            <button
              type="button"
              className="text-action"
              disabled={toolsDisabled}
              title="从浏览器保存当前页——抓取浏览器当前标签页的正文，解析后存为文章（桌面端功能）。"
              onClick={() => void browserSave()}
            >
              <Icon name="external" /> 浏览器保存
            </button>
          )}
          <button
            type="button"
            className="text-action"
            disabled={toolsDisabled}
            title="打开本地文件导入——支持 HTML / Markdown / 纯文本，都落进收件箱。"
            onClick={() => void openFile()}
          >
            <Icon name="folder" /> 打开文件
          </button>
          <button
            type="button"
            className="text-action"
            disabled={toolsDisabled}
            title="批量导入——粘贴多行链接一次存为多篇，自动忽略链接之外的文字，支持微信公众号与 X（推特）链接。"
            onClick={() => setBatchOpen(true)}
          >
            <Icon name="download" /> 批量导入
          </button>
        </div>
      </form>

      {batchOpen ? (
        <BatchPanel batch={state.batch} errors={state.batchErrors} onImport={(urls) => controller.addBatch(urls)} onClose={() => setBatchOpen(false)} />
      ) : null}

      <div className="inbox-filters">
        <div role="group" aria-label="按类型筛选">
          {KIND_CHIPS.map(([value, label]) => (
            <button
              key={value}
              type="button"
              className="filter-chip"
              aria-pressed={state.kindFilter === value}
              onClick={() => controller.setKindFilter(value)}
            >
              {label} <span className="filter-chip__count">{value === 'all' ? articles.length : counts[value]}</span>
            </button>
          ))}
        </div>
        <span className="inbox-filters__divider" aria-hidden="true" />
        <div role="group" aria-label="按阅读状态筛选">
          {STATE_CHIPS.map(([value, label]) => (
            <button key={value} type="button" className="filter-chip" aria-pressed={state.filter === value} onClick={() => controller.setFilter(value)}>
              {label} <span className="filter-chip__count">{value === 'all' ? articles.length : counts[value]}</span>
            </button>
          ))}
        </div>
        <button type="button" className="line-action inbox-filters__triage" title="随记分拣：把收件箱里的随记转成项目任务，原话留档" onClick={onOpenTriage}>
          随记分拣 <Icon name="arrow" />
        </button>
      </div>

      {slots.clipboardOffer}
      {state.error !== null ? (
        <p className="inbox-error" role="alert">
          {state.error}
        </p>
      ) : null}
      {slots.exportNotice}
      {list()}

      {editing ? (
        <NoteDrawer
          key={editing.id}
          note={editing}
          saving={saving}
          onClose={() => setEditing(null)}
          onSave={async (markdown) => {
            if (saving) return;
            setSaving(true);
            const ok = await controller.noteUpdate(editing.id, markdown);
            setSaving(false);
            if (ok) setEditing(null);
          }}
          onDelete={async () => {
            if (await deleteNote(editing)) setEditing(null);
          }}
        />
      ) : null}
      {slots.overlay}
      {ask.dialog}
    </section>
  );
}
