import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { projectDisplayName } from '../bridge/projectName';
import { Icon } from './Icon';
import { shortRevision } from './display';
import { useFocusThroughBusy } from './useFocusThroughBusy';

export interface CommandBarSnapshot {
  project_path: string;
  revision: string;
  columns: Array<{ id: string; name: string; done: boolean; source_path?: string }>;
  sources?: Array<{ path: string; status: string; writable: boolean }>;
  selected_source?: string | null;
}

export interface CommandBarProps {
  snapshot: CommandBarSnapshot | null;
  projectBusy: boolean;
  addBusy: boolean;
  /** Why the last quick add was refused by the program, until the next write. */
  addNotice?: { title: string; detail: string } | null;
  readOnly: boolean;
  /** The service itself is read-only (not only an opening in flight): what the project button's tooltip says. */
  serviceReadOnly?: boolean;
  onChooseProject: () => void;
  onRefresh: () => void;
  onOpenProviderSettings: () => void;
  onAddTask: (body: string, column: string | null) => Promise<boolean>;
  newTaskSource: string | null;
  onNewTaskSource: (path: string | null) => void;
}

/** Up to this width the bar hides its source select (the style sheet's breakpoint). */
export const COMPACT_BAR_QUERY = '(max-width: 760px)';

function compactNow(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(COMPACT_BAR_QUERY).matches;
}

/** Whether the bar is drawn without its source select, followed live. */
function useCompactBar(): boolean {
  const [compact, setCompact] = useState(compactNow);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(COMPACT_BAR_QUERY);
    const onChange = () => setCompact(query.matches);
    query.addEventListener('change', onChange);
    onChange();
    return () => query.removeEventListener('change', onChange);
  }, []);
  return compact;
}

/** Why the quick add of a multi-source board cannot write now, or null. */
export function quickAddRefusal(target: string | null, targetWritable: boolean, columnsShown: boolean): string | null {
  if (target === null) return '请先在「新增到来源」选择来源文件。';
  if (!targetWritable) return `「${target}」不可写，请换一个来源文件。`;
  if (!columnsShown) return `「${target}」的列不在当前看板上：请在「任务来源」选择它，或换一个来源文件。`;
  return null;
}

function firstOpenColumn(columns: CommandBarSnapshot['columns']): string {
  return (columns.find((c) => !c.done) ?? columns[0])?.id ?? '';
}

export function CommandBar({
  snapshot,
  projectBusy,
  addBusy,
  addNotice = null,
  readOnly,
  serviceReadOnly = readOnly,
  onChooseProject,
  onRefresh,
  onOpenProviderSettings,
  onAddTask,
  newTaskSource,
  onNewTaskSource,
}: CommandBarProps) {
  const [body, setBody] = useState('');
  const multiSource = Boolean(snapshot?.sources);
  const compact = useCompactBar();
  const writable = (path: string | null | undefined) =>
    Boolean(path && snapshot?.sources?.some((s) => s.path === path && s.status === 'managed' && s.writable));
  // Without its select the bar adds to the source the board shows, when tasks can be written there.
  const target = compact && writable(snapshot?.selected_source) ? (snapshot?.selected_source ?? null) : newTaskSource;
  const offered = useMemo(() => {
    if (!snapshot) return [];
    return multiSource ? snapshot.columns.filter((c) => c.source_path === target) : snapshot.columns;
  }, [snapshot, multiSource, target]);
  const [column, setColumn] = useState(() => firstOpenColumn(offered));
  const fieldRef = useRef<HTMLInputElement | null>(null);
  useFocusThroughBusy(fieldRef, addBusy);

  // Keep the chosen column among the offered ones.
  useEffect(() => {
    if (!offered.some((c) => c.id === column)) setColumn(firstOpenColumn(offered));
  }, [offered, column]);

  useEffect(() => {
    if (readOnly) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        fieldRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [readOnly]);

  const targetWritable = !multiSource || writable(target);
  // A task of a source whose columns the board does not show would land out of sight.
  const refusal = !snapshot || !multiSource ? null : quickAddRefusal(target, targetWritable, offered.length > 0);
  const canAdd = !readOnly && snapshot !== null && refusal === null && body.trim() !== '' && !addBusy;
  const writableSources = snapshot?.sources?.filter((s) => s.status === 'managed' && s.writable) ?? [];
  // The reason shows where the person pressed Enter, and goes once the bar can write.
  const [refused, setRefused] = useState<string | null>(null);
  useEffect(() => {
    if (refusal === null) setRefused(null);
  }, [refusal]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canAdd) return;
    // The write goes to the new-task source: make it the one the narrow bar adds to.
    if (multiSource && target !== newTaskSource) onNewTaskSource(target);
    if (await onAddTask(body, column || null)) setBody('');
  };

  return (
    <header className="command-bar">
      <button
        type="button"
        className="command-project"
        disabled={projectBusy}
        title={serviceReadOnly ? '查看项目连接方式（当前服务只读）' : '打开或切换项目'}
        onClick={onChooseProject}
      >
        <Icon name="folder" />
        <span className="command-project__name">{snapshot ? projectDisplayName(snapshot.project_path) : '选择项目'}</span>
        <Icon name="chevron" className="command-project__chevron" />
      </button>
      <form className={multiSource ? 'quick-add has-sources' : 'quick-add'} onSubmit={submit}>
        {multiSource ? (
          <label className="quick-add__source">
            <span className="sr-only">新增到来源</span>
            <select
              aria-label="新增到来源"
              value={newTaskSource ?? ''}
              disabled={readOnly || addBusy}
              onChange={(event) => onNewTaskSource(event.target.value || null)}
            >
              <option value="">请选择来源文件</option>
              {writableSources.map((source) => (
                <option key={source.path} value={source.path}>
                  {source.path}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <Icon name="plus" className="quick-add__icon" />
        <label htmlFor="quick-add-body" className="sr-only">
          快速新增 Project Task
        </label>
        <input
          ref={fieldRef}
          id="quick-add-body"
          data-testid="quick-add-body"
          className="quick-add__field"
          autoComplete="off"
          value={body}
          placeholder={readOnly ? '只读模式下不能新增任务' : snapshot ? '快速新增 Project Task…' : '先选择一个项目'}
          disabled={readOnly || !snapshot || addBusy}
          onKeyDown={(event) => {
            // The form's own Enter does nothing while its button is disabled: say why here.
            if (event.key === 'Enter' && refusal !== null && body.trim() !== '') setRefused(refusal);
          }}
          onChange={(event) => {
            setBody(event.target.value);
            setRefused(null);
          }}
        />
        {snapshot ? (
          <select
            className="quick-add__column"
            aria-label="新增到列"
            value={column}
            disabled={readOnly || addBusy}
            onChange={(event) => setColumn(event.target.value)}
          >
            {offered.length === 0 ? <option value="">无列</option> : null}
            {offered.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        ) : null}
        <kbd className="quick-add__hint">Ctrl+K</kbd>
        <button
          type="submit"
          className="solid-action quick-add__submit"
          disabled={!canAdd}
          title={!readOnly && refusal !== null ? refusal : undefined}
        >
          {readOnly ? '只读' : addBusy ? '写入中' : '添加'}
        </button>
        {refused !== null ? (
          <p className="quick-add__refusal" role="alert" data-testid="quick-add-refusal">
            {refused}
          </p>
        ) : addNotice ? (
          <p className="quick-add__refusal" role="status" data-testid="quick-add-refusal">
            <strong>{addNotice.title}</strong> {addNotice.detail}
          </p>
        ) : null}
      </form>
      <div className="revision-chip" title={snapshot ? `Snapshot revision ${snapshot.revision}` : '尚无 Snapshot'}>
        <span className="revision-chip__caption">REV</span>
        <code>{snapshot ? shortRevision(snapshot.revision) : '—'}</code>
      </div>
      <div className="command-actions">
        <button
          type="button"
          className="text-action command-settings"
          aria-label="模型设置"
          title="模型提供方设置"
          onClick={onOpenProviderSettings}
        >
          模型
        </button>
        <button
          type="button"
          className="icon-action"
          aria-label="重新载入 Snapshot"
          title="重新载入"
          disabled={!snapshot}
          onClick={onRefresh}
        >
          <Icon name="refresh" />
        </button>
      </div>
    </header>
  );
}
