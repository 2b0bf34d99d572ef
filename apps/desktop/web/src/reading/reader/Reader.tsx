// One saved article: its body with local images, the reading context, the
// highlights beside it, and the reading position kept across visits.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type MouseEvent } from 'react';
import { appSettingsStore } from '../../app/settings';
import { openExternal } from '../../bridge/desktopBridge';
import { Icon } from '../../shell/Icon';
import { SubViewHead } from '../../shell/SubViewHead';
import { useReaderLinkMenu } from '../../shell/useReaderLinkMenu';
import { hostLabel, readingStatus } from '../helpers';
import { ImageLightbox } from '../panels/ImageLightbox';
import { ReadingContextPanel } from '../panels/ReadingContextPanel';
import { useReadingLibrary, type ReadingLibraryController } from '../readingLibraryController';
import type { ReadingArticleDetail } from '../types';
import { ReaderHighlightsSlot } from './highlightsSlot';
import { clearBody, prepareBody } from './prepareBody';
import { createReaderPosition, resumeNoticeText, type ReaderPosition } from './readerPosition';
import './reader.css';

export const NARROW_READER_PX = 1000;

export interface ReaderProps {
  article: ReadingArticleDetail;
  controller: ReadingLibraryController;
}

const isNarrow = () => typeof window !== 'undefined' && window.innerWidth <= NARROW_READER_PX;
const NO_POSITION = { shownPercent: 0, notice: false };

export function Reader({ article, controller }: ReaderProps) {
  const library = useReadingLibrary(controller);
  const [settings] = appSettingsStore();
  const linkMenu = useReaderLinkMenu();
  const paneRef = useRef<HTMLDivElement | null>(null);
  const paperRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const blocks = useRef<HTMLElement[]>([]);
  // The restore uses the article as it was when it opened.
  const opened = useRef(article);
  const [position, setPosition] = useState<ReaderPosition | null>(null);
  const resumeRef = useRef<HTMLDivElement | null>(null);
  const [bodyVersion, setBodyVersion] = useState(0);
  const [lightbox, setLightbox] = useState<string | null>(null);
  const [narrow, setNarrow] = useState(isNarrow);

  const subscribe = useCallback((listener: () => void) => position?.subscribe(listener) ?? (() => {}), [position]);
  const getPosition = useCallback(() => position?.getState() ?? NO_POSITION, [position]);
  const positionState = useSyncExternalStore(subscribe, getPosition, getPosition);

  const { id } = article;
  const save = useCallback((percent: number, anchor: string | null) => void controller.saveProgress(id, percent, anchor), [controller, id]);

  // The body first, then the position: both once per article.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    const pane = paneRef.current;
    if (!body || !pane) return;
    blocks.current = prepareBody(body, opened.current);
    setBodyVersion((v) => v + 1);
    const coveredTop = () => {
      const notice = resumeRef.current;
      return notice ? notice.getBoundingClientRect().bottom - pane.getBoundingClientRect().top : 0;
    };
    const next = createReaderPosition({ article: opened.current, pane, blocks: () => blocks.current, coveredTop, save });
    next.start();
    setPosition(next);
    return () => {
      next.dispose();
      clearBody(body);
      blocks.current = [];
    };
  }, [save]);

  // The notice floats over the pane's top: once it is drawn, the block is placed again below it.
  const noticeShown = positionState.notice;
  useLayoutEffect(() => {
    if (noticeShown) position?.restore();
  }, [noticeShown, position]);

  // A new body from the store (parsed again) replaces the old one in place.
  const content = article.content_html;
  const imageDir = article.image_dir;
  const insertedFor = useRef(opened.current.content_html);
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body || insertedFor.current === content) return;
    insertedFor.current = content;
    blocks.current = prepareBody(body, { content_html: content, image_dir: imageDir });
    setBodyVersion((v) => v + 1);
  }, [content, imageDir]);

  useEffect(() => {
    const onResize = () => setNarrow(isNarrow());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const webAddress = /^https?:\/\//i.test(article.url);
  const status = readingStatus(article);
  const read = status === 'read';
  const percent = read ? 100 : positionState.shownPercent;
  const busy = library.busy.has(id);

  const back = () => {
    position?.flush();
    controller.closeArticle();
  };

  const onBodyClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    const image = target?.closest('img');
    if (image && image.hasAttribute('src') && bodyRef.current?.contains(image)) {
      event.preventDefault();
      setLightbox(image.getAttribute('src'));
      return;
    }
    if (target?.closest('a')) {
      // Links never navigate the window; web links offer their menu.
      linkMenu.openFromEvent(event);
      event.preventDefault();
    }
  };

  const byline = article.byline ?? '';
  const showSite = article.site_name !== '' && article.site_name !== byline;

  return (
    <section className="reader" data-testid="reader" data-article={id} data-narrow={narrow}>
      <header className="reader__bar">
        <button type="button" className="text-action reader__back" onClick={back}>
          <Icon name="arrow" className="reader__back-icon" /> 返回列表
        </button>
        <SubViewHead crumbs={[{ label: '收件箱', onClick: back }, { label: article.title }]} />
        <div className="reader__title-row">
          <div className="reader__heading">
            <h1 className="reader__title" title={article.title}>
              {article.title}
            </h1>
            <p className="reader__meta" data-testid="reader-meta">
              {byline !== '' ? <span>{byline}</span> : null}
              {showSite ? (
                <span title={article.url}>
                  {byline !== '' ? '· ' : ''}
                  {article.site_name}
                </span>
              ) : null}
              {byline === '' && !showSite ? <span title={article.url}>{hostLabel(article.url)}</span> : null}
              <span>·</span>
              <span>{article.reading_minutes} 分钟</span>
              <span>·</span>
              <span data-testid="reader-percent">{read ? '已读' : `已读 ${percent}%`}</span>
            </p>
          </div>
          <div className="reader__actions">
            <button
              type="button"
              className="line-action"
              // A file imported from this machine has no web address to open.
              disabled={!webAddress}
              title={webAddress ? article.url : '本机导入的文件没有网页地址，不能在浏览器打开'}
              onClick={() => {
                if (webAddress) void openExternal(article.url).catch(() => undefined);
              }}
            >
              <Icon name="external" /> 在浏览器打开
            </button>
            {read ? (
              <button type="button" className="line-action" disabled={busy} onClick={() => void controller.setRead(id, false)}>
                <Icon name="refresh" /> 标为未读
              </button>
            ) : (
              <button type="button" className="line-action" disabled={busy} onClick={() => void controller.setRead(id, true)}>
                <Icon name="check" /> 标为已读
              </button>
            )}
          </div>
        </div>
        <div className="reader__progress" role="progressbar" aria-label="阅读进度" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <span style={{ width: `${percent}%` }} />
        </div>
      </header>

      <div className="reader__columns">
        <div className="reader__pane" ref={paneRef} data-testid="reader-pane" onScroll={() => position?.onScroll()}>
          {/* Always there and of no height, so the notice appearing moves no text. */}
          <div className="reader__resume-slot">
            {positionState.notice ? (
            <div ref={resumeRef} className="reader__resume" role="status" data-testid="reader-resume">
              <span>{resumeNoticeText(opened.current.progress_percent)}</span>
              <button type="button" className="text-action" onClick={() => position?.startOver()}>
                从头开始
              </button>
              <button type="button" className="icon-action" aria-label="关闭提示" onClick={() => position?.hideNotice()}>
                <Icon name="close" />
              </button>
            </div>
            ) : null}
          </div>
          <ReadingContextPanel article={article} onDetail={controller.applyDetail} />
          <div className="reader__paper" ref={paperRef} onContextMenu={(event) => event.preventDefault()}>
            <div className="reader__body" ref={bodyRef} data-testid="reader-body" onClick={onBodyClick} />
            {lightbox !== null ? (
              <ImageLightbox src={lightbox} outsideClose={settings.lightboxOutsideClose} onClose={() => setLightbox(null)} />
            ) : null}
          </div>
        </div>
        <ReaderHighlightsSlot
          article={article}
          controller={controller}
          body={bodyRef.current}
          paper={paperRef.current}
          scroller={paneRef.current}
          bodyVersion={bodyVersion}
          narrow={narrow}
        />
      </div>
      {linkMenu.node}
    </section>
  );
}
