import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { desktopHost } from '../bridge/hostContract';
import { linkifyBareUrls } from '../reading/linkify';
import { sanitizeArticleHtml } from '../reading/safeHtml';
import { fullTime } from '../shell/display';
import { Icon } from '../shell/Icon';
import { useReaderLinkMenu } from '../shell/useReaderLinkMenu';
import { knowledgeApi } from './api/knowledgeApi';
import { sessionApi } from './api/sessionApi';
import {
  registryErrorText,
  type EnvironmentProfile,
  type KnowledgeDocument,
  type KnowledgeHit,
  type ProjectProfile,
  type SessionResume,
  type WorkSession,
} from './api/types';
import { DOCUMENT_TYPES, documentTypeLabel, LIFECYCLE_STATUSES, PROJECT_TYPES, PROJECT_TYPE_UNSET_LABEL } from './api/vocabulary';
import { workspaceApi } from './api/workspaceApi';
import { busyRun } from './busyRun';
import { emptyFinishForm, finishInput, type FinishForm } from './sessionForm';

/** Quiet time after the last change of the project before the index is rebuilt. */
export const INDEX_REFRESH_DELAY_MS = 5_000;

export interface ProjectDetailProps {
  projectId: string;
  projectName: string;
}

type TextField = 'description' | 'current_milestone' | 'next_action' | 'blockers';

const TEXT_FIELDS: ReadonlyArray<{ field: TextField; label: string; placeholder: string }> = [
  { field: 'description', label: '项目目标', placeholder: '这个项目要解决什么问题？' },
  { field: 'current_milestone', label: '当前里程碑', placeholder: '例如：v1.2 桌面端发布' },
  { field: 'next_action', label: '下一步', placeholder: '明确的下一步动作' },
  { field: 'blockers', label: '阻塞项', placeholder: '当前被什么阻塞？' },
];

// One date style across the app: the zh-CN one of the display helpers.
const formatTime = (ms: number) => fullTime(ms);

const composing = (event: KeyboardEvent) => event.nativeEvent.isComposing || event.keyCode === 229;

function sessionBadge(status: string) {
  const label = status === 'active' ? '进行中' : status === 'completed' ? '已完成' : '已中断';
  return <span className={`ws-badge ws-session__status ws-session__status--${status}`}>{label}</span>;
}

const joined = (items: readonly string[] | undefined) => (items ?? []).join(' · ');

export function ProjectDetail({ projectId, projectName }: ProjectDetailProps) {
  const [profile, setProfileState] = useState<ProjectProfile | null>(null);
  const [environment, setEnvironment] = useState<EnvironmentProfile | null>(null);
  const [declared, setDeclared] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [documents, setDocuments] = useState<KnowledgeDocument[] | null>(null);
  const [opened, setOpened] = useState<KnowledgeDocument | null>(null);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<KnowledgeHit[] | null>(null);
  const [sessions, setSessions] = useState<WorkSession[] | null>(null);
  const [resume, setResume] = useState<SessionResume | null>(null);
  const [goal, setGoal] = useState('');
  const [form, setForm] = useState<FinishForm>(emptyFinishForm);
  const profileRef = useRef<ProjectProfile | null>(null);
  const live = useRef(true);
  const readerRef = useRef<HTMLDivElement | null>(null);
  const linkMenu = useReaderLinkMenu();

  const setProfile = (next: ProjectProfile) => {
    profileRef.current = next;
    setProfileState(next);
  };

  const readSessions = useCallback(async () => {
    const [list, latest] = await Promise.all([sessionApi.list(projectId), sessionApi.resume(projectId)]);
    if (!live.current) return;
    setSessions(list);
    setResume(latest);
  }, [projectId]);

  useEffect(() => {
    live.current = true;
    void (async () => {
      try {
        const [p, env] = await Promise.all([workspaceApi.getProfile(projectId), workspaceApi.getEnvironment(projectId)]);
        if (!live.current) return;
        setProfile(p);
        setEnvironment(env);
        setDeclared(env.declared_json);
        await readSessions();
      } catch (failure) {
        if (live.current) setError(registryErrorText(failure));
      }
    })();
    return () => {
      live.current = false;
    };
  }, [projectId, readSessions]);

  const run = (key: string, operation: () => Promise<void>) => busyRun({ live: live, setBusy, setError }, key, operation);

  const saveProfile = (changes: Partial<ProjectProfile>) =>
    run('profile', async () => {
      const result = await workspaceApi.setProfile(projectId, { ...profileRef.current!, ...changes });
      if (!live.current) return;
      setProfile(result);
      setNotice('档案已保存');
    });

  const scanEnvironment = () =>
    run('scan', async () => {
      const result = await workspaceApi.scanEnvironment(projectId);
      if (!live.current) return;
      setEnvironment(result);
      setDeclared(result.declared_json);
      setNotice('扫描完成（已保留声明环境）');
    });

  const confirmDeclared = () =>
    run('declared', async () => {
      const result = await workspaceApi.setDeclaredEnvironment(projectId, declared);
      if (!live.current) return;
      setEnvironment(result);
      setNotice('声明环境已确认');
    });

  const scanDocuments = () =>
    run('knowledge', async () => {
      const report = await knowledgeApi.scan(projectId);
      if (!live.current) return;
      setDocuments(report.documents);
      setOpened(null);
      setNotice(`文档扫描完成：${report.scanned} 个文件，建议 ${report.indexed} 项分类`);
    });

  const openDocument = (id: string) =>
    run(`doc:${id}`, async () => {
      const result = await knowledgeApi.read(id);
      if (live.current) setOpened(result);
    });

  const search = () => {
    const trimmed = query.trim();
    if (trimmed === '') {
      setHits([]);
      return;
    }
    void (async () => {
      try {
        const result = await knowledgeApi.search(projectId, trimmed);
        if (!live.current) return;
        setHits(result);
        setError(null);
      } catch (failure) {
        if (live.current) setError(registryErrorText(failure));
      }
    })();
  };

  const confirmType = (id: string, type: string) =>
    run(`confirm:${id}`, async () => {
      const result = await knowledgeApi.confirm(id, type);
      if (!live.current) return;
      setDocuments((list) => list?.map((d) => (d.id === result.id ? result : d)) ?? list);
    });

  const beginSession = () =>
    run('session:begin', async () => {
      await sessionApi.begin(projectId, goal);
      setGoal('');
      await readSessions();
      if (live.current) setNotice('会话已开始');
    });

  const finishSession = () =>
    run('session:finish', async () => {
      await sessionApi.finish(projectId, finishInput(form));
      await readSessions();
      if (!live.current) return;
      setNotice('会话总结已写入 .bresk/sessions/');
      setForm(emptyFinishForm());
    });

  const interruptSession = () =>
    run('session:interrupt', async () => {
      await sessionApi.interrupt(projectId);
      await readSessions();
      if (live.current) setNotice('会话已标记为中断');
    });

  // Each opening: the cleaned HTML goes in, then bare addresses become links.
  useLayoutEffect(() => {
    const el = readerRef.current;
    if (!el || !opened) return;
    el.innerHTML = sanitizeArticleHtml(opened.content_html ?? '');
    linkifyBareUrls(el);
  }, [opened]);

  // On the desktop, once this panel has scanned, file changes rebuild the index quietly.
  const scanned = documents !== null;
  useEffect(() => {
    const host = desktopHost();
    if (!host || !scanned) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    let ended = false;
    void host
      .listen('desktop://snapshot-changed', () => {
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          knowledgeApi.scan(projectId).then(
            (report) => {
              if (!ended) setDocuments(report.documents);
            },
            () => undefined,
          );
        }, INDEX_REFRESH_DELAY_MS);
      })
      .then((stop) => {
        if (ended) stop();
        else unlisten = stop;
      });
    return () => {
      ended = true;
      if (timer !== null) clearTimeout(timer);
      unlisten?.();
    };
  }, [projectId, scanned]);

  const onReaderClick = (event: MouseEvent<HTMLDivElement>) => {
    if (linkMenu.openFromEvent(event)) return;
    // Any other link would take the whole page away from the application.
    if (event.target instanceof Element && event.target.closest('a[href]')) event.preventDefault();
  };

  if (profile === null || environment === null) {
    return (
      <div className="ws-detail ws-detail--loading">
        <p className="ws-status" role="status">
          {error ?? '正在载入项目档案…'}
        </p>
      </div>
    );
  }

  const observed = environment.observed;
  const active = sessions?.some((s) => s.status === 'active') ?? false;
  const latest = resume?.latest ?? null;
  const formField = (key: keyof FinishForm) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: event.target.value })),
  });

  return (
    <div className="ws-detail" data-testid="project-detail" data-project-id={projectId}>
      <section className="ws-section" aria-label="项目档案">
        <h3>项目档案</h3>
        <div className="ws-fields">
          {TEXT_FIELDS.map(({ field, label, placeholder }) => (
            <label key={field} className="ws-field">
              <span>{label}</span>
              <input
                value={profile[field] ?? ''}
                placeholder={placeholder}
                onChange={(event) => setProfile({ ...profileRef.current!, [field]: event.target.value })}
                onBlur={(event) => void saveProfile({ [field]: event.target.value })}
              />
            </label>
          ))}
        </div>
        <div className="ws-fields">
          <label className="ws-field">
            <span>项目类型</span>
            <select value={profile.project_type} onChange={(event) => void saveProfile({ project_type: event.target.value })}>
              {PROJECT_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type === '' ? PROJECT_TYPE_UNSET_LABEL : type}
                </option>
              ))}
            </select>
          </label>
          <label className="ws-field">
            <span>生命周期</span>
            <select
              value={profile.lifecycle_status || 'active'}
              onChange={(event) => void saveProfile({ lifecycle_status: event.target.value })}
            >
              {LIFECYCLE_STATUSES.map((status) => (
                <option key={status} value={status}>
                  {status}
                </option>
              ))}
            </select>
          </label>
        </div>
        {profile.tech_stack.length > 0 ? <p className="ws-muted">技术栈：{joined(profile.tech_stack)}</p> : null}
      </section>

      <section className="ws-section" aria-label="环境">
        <h3>环境</h3>
        <div className="ws-section__toolbar">
          <button type="button" className="line-action" disabled={busy !== null} onClick={() => void scanEnvironment()}>
            <Icon name="refresh" />
            扫描环境
          </button>
          {environment.status === 'unscanned' ? (
            <span className="ws-muted">尚未扫描</span>
          ) : environment.scanned_at !== null ? (
            <span className="ws-muted">扫描时间 {formatTime(environment.scanned_at)}</span>
          ) : null}
        </div>
        <div className="ws-env">
          <div className="ws-env__column">
            <h4>声明（用户确认）</h4>
            <textarea
              rows={4}
              spellCheck={false}
              className="ws-declared"
              aria-label="声明（用户确认）"
              value={declared}
              onChange={(event) => setDeclared(event.target.value)}
            />
            <button type="button" className="line-action" disabled={busy !== null} onClick={() => void confirmDeclared()}>
              确认声明
            </button>
          </div>
          <div className="ws-env__column">
            <h4>观测（只读扫描）</h4>
            {observed === null ? (
              <p className="ws-muted">还没有扫描结果。</p>
            ) : (
              <ul className="ws-observed">
                {observed.package_manager ? <li>包管理器：{observed.package_manager}</li> : null}
                {observed.runtimes.length > 0 ? <li>运行时：{joined(observed.runtimes)}</li> : null}
                {observed.commands.length > 0 ? <li>命令：{joined(observed.commands.map((c) => c.name))}</li> : null}
                {observed.services.length > 0 ? <li>服务：{joined(observed.services)}</li> : null}
                {observed.ports.length > 0 ? <li>端口：{joined(observed.ports)}</li> : null}
                {observed.env_var_names.length > 0 ? <li>环境变量（仅名称）：{joined(observed.env_var_names)}</li> : null}
                <li className="ws-muted">来源：{joined(observed.source_files)}</li>
              </ul>
            )}
          </div>
        </div>
      </section>

      <section className="ws-section" aria-label="知识文档">
        <h3>知识文档</h3>
        <div className="ws-section__toolbar">
          <button type="button" className="line-action" disabled={busy !== null} onClick={() => void scanDocuments()}>
            <Icon name="folder" />
            扫描文档
          </button>
          <span className="ws-muted">Markdown 原文件始终保留，索引只读。文件变更后 5 秒自动重建索引。</span>
        </div>
        <div className="ws-search">
          <input
            value={query}
            placeholder="全文搜索（标题与正文）"
            aria-label="搜索知识文档"
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !composing(event)) {
                event.preventDefault();
                search();
              }
            }}
          />
          <button type="button" className="line-action" disabled={busy !== null || query.trim() === ''} onClick={search}>
            <Icon name="folder" />
            搜索
          </button>
        </div>
        {hits !== null ? (
          hits.length === 0 ? (
            <p className="ws-muted">没有匹配的文档。</p>
          ) : (
            <div className="ws-hits">
              {hits.map((hit) => (
                <button
                  type="button"
                  key={hit.document.id}
                  className="ws-hit"
                  disabled={busy !== null}
                  onClick={() => void openDocument(hit.document.id)}
                >
                  <strong>{hit.document.title}</strong>
                  <small>{hit.document.relative_path}</small>
                  <span className="ws-hit__snippet">{hit.snippet}</span>
                </button>
              ))}
            </div>
          )
        ) : null}
        {documents !== null ? (
          documents.length === 0 ? (
            <p className="ws-muted">没有找到 Markdown 文档。</p>
          ) : (
            <ul className="ws-docs">
              {documents.map((doc) => (
                <li key={doc.id} className={doc.tombstone ? 'ws-doc ws-doc--tombstone' : 'ws-doc'} data-path={doc.relative_path}>
                  <button
                    type="button"
                    className="ws-doc__open"
                    disabled={doc.tombstone || busy !== null}
                    onClick={() => void openDocument(doc.id)}
                  >
                    <strong>{doc.title}</strong>
                    <small>{doc.relative_path}</small>
                  </button>
                  <select
                    aria-label={`文档类型 ${doc.title}`}
                    value={doc.logical_type}
                    onChange={(event) => void confirmType(doc.id, event.target.value)}
                  >
                    {DOCUMENT_TYPES.map((type) => (
                      <option key={type.id} value={type.id}>
                        {type.label}
                      </option>
                    ))}
                  </select>
                  <span className="ws-badge">{doc.classification_source === 'confirmed' ? '已确认' : '建议'}</span>
                  {doc.tombstone ? <span className="ws-badge ws-badge--missing">文件已删除</span> : null}
                </li>
              ))}
            </ul>
          )
        ) : null}
        {opened !== null ? (
          <article className="ws-reader" aria-label={opened.title}>
            <h4>{opened.title}</h4>
            <p className="ws-muted">
              {opened.relative_path} · {documentTypeLabel(opened.logical_type)} · HTML 由 Markdown 重建，不落盘
            </p>
            <div className="ws-reader__body" data-testid="knowledge-body" ref={readerRef} onClick={onReaderClick} />
          </article>
        ) : null}
        {linkMenu.node}
      </section>

      <section className="ws-section" aria-label="开发会话">
        <h3>开发会话</h3>
        {latest !== null && resume !== null ? (
          <div className="ws-session__latest">
            {sessionBadge(latest.status)}
            <span>{latest.goal}</span>
            {resume.outstanding.length > 0 ? <p>待续：{resume.outstanding.join('；')}</p> : null}
            {resume.linked_tasks.map((task) => (
              <p key={task.id} className="ws-session__task">
                <code>{task.id}</code>{' '}
                {task.found
                  ? `${task.completed ? '✓ 已完成' : '○ 未完成'}${task.column ? ` · ${task.column}` : ''} · ${task.body}`
                  : '未在根 MIRL.md 找到'}
              </p>
            ))}
          </div>
        ) : null}
        {sessions !== null && sessions.length === 0 ? (
          <p className="ws-muted">还没有会话记录。开始一个会话，跨天恢复上下文。</p>
        ) : (
          <ul className="ws-sessions">
            {(sessions ?? []).map((session) => (
              <li key={session.id} className="ws-session">
                <strong>{formatTime(session.started_at)}</strong>
                <small>{session.goal}</small>
                {sessionBadge(session.status)}
              </li>
            ))}
          </ul>
        )}
        {active ? (
          <div className="ws-session__form">
            <div className="ws-fields">
              <label className="ws-field">
                <span>已完成（每行一项）</span>
                <textarea rows={2} {...formField('completed')} />
              </label>
              <label className="ws-field">
                <span>决策（每行一项）</span>
                <textarea rows={2} {...formField('decisions')} />
              </label>
            </div>
            <div className="ws-fields ws-fields--validation">
              <label className="ws-field">
                <span>验证命令</span>
                <input placeholder="make check-quick" {...formField('validationCommand')} />
              </label>
              <label className="ws-field">
                <span>结果</span>
                <input placeholder="绿" {...formField('validationResult')} />
              </label>
              <label className="ws-field">
                <span>证据</span>
                <input placeholder="148s" {...formField('validationEvidence')} />
              </label>
            </div>
            <div className="ws-fields">
              <label className="ws-field">
                <span>未解决（每行一项）</span>
                <textarea rows={2} {...formField('unresolved')} />
              </label>
              <label className="ws-field">
                <span>下一步（每行一项）</span>
                <textarea rows={2} {...formField('nextActions')} />
              </label>
            </div>
            <label className="ws-field">
              <span>给下次会话的上下文</span>
              <textarea rows={2} {...formField('contextForNext')} />
            </label>
            <label className="ws-field">
              <span>关联任务 ID（逗号分隔，resume 时解析当前状态）</span>
              <input placeholder="如 1pevv2, h4m9zc" {...formField('taskIds')} />
            </label>
            <div className="ws-section__toolbar">
              <button type="button" className="button-primary" disabled={busy !== null} onClick={() => void finishSession()}>
                完成会话
              </button>
              <button type="button" className="line-action" disabled={busy !== null} onClick={() => void interruptSession()}>
                中断
              </button>
            </div>
          </div>
        ) : (
          <div className="ws-session__begin">
            <input
              value={goal}
              placeholder="本次会话目标，例如：接入 watcher 增量扫描"
              aria-label="本次会话目标"
              onChange={(event) => setGoal(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !composing(event) && goal.trim() !== '') {
                  event.preventDefault();
                  void beginSession();
                }
              }}
            />
            <button
              type="button"
              className="line-action"
              disabled={busy !== null || goal.trim() === ''}
              onClick={() => void beginSession()}
            >
              <Icon name="plus" />
              开始会话
            </button>
          </div>
        )}
      </section>

      {notice !== null ? (
        <p className="ws-notice" role="status">
          {notice}
        </p>
      ) : null}
      {error !== null ? (
        <p className="ws-alert" role="alert">
          {error}
        </p>
      ) : null}
      <p className="ws-muted ws-detail__foot">
        项目 {projectName} · 档案更新于 {profile.updated_at ? formatTime(profile.updated_at) : '从未'}
      </p>
    </div>
  );
}
