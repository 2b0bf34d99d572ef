import { useSyncExternalStore } from 'react';
import { projectDisplayName } from '../bridge/projectName';
import { Icon } from './Icon';
import { primaryNavViews, type NavCounts, type ViewId } from './navigation';

export interface SidebarStatus {
  projectPath: string | null;
  syncState: 'idle' | 'watching' | 'error' | 'missing';
  shortcutState: 'unknown' | 'registered' | 'unavailable';
  shortcutMessage?: string | undefined;
}

function subscribeScheme(listener: () => void): () => void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  query?.addEventListener?.('change', listener);
  return () => query?.removeEventListener?.('change', listener);
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

const syncText: Record<SidebarStatus['syncState'], string> = {
  idle: '等待项目',
  watching: '正在监听',
  error: '需要处理',
  missing: '目录缺失',
};

export function Sidebar({
  activeView,
  status,
  counts,
  readOnly,
  onChangeView,
  onChooseProject,
  onOpenSettings,
}: {
  activeView: ViewId;
  status: SidebarStatus;
  counts: NavCounts;
  readOnly: boolean;
  onChangeView: (view: ViewId) => void;
  onChooseProject: () => void;
  onOpenSettings: () => void;
}) {
  const dark = useSyncExternalStore(subscribeScheme, prefersDark, () => false);
  const shortcutUnavailable = status.shortcutState === 'unavailable';
  const shortcutText = shortcutUnavailable
    ? status.shortcutMessage
      ? '快捷键冲突'
      : '快捷键不可用'
    : 'Ctrl+Shift+Space';
  return (
    <aside className="sidebar">
      <div className="sidebar__brand" aria-label="Ostrel Bresk">
        <img src={dark ? './favicon-dark.png' : './favicon-light.png'} width={22} height={22} alt="" />
        <span className="sidebar__brand-copy">
          <span className="sidebar__kicker">OSTREL · BRESK</span>
          <span className="sidebar__name">Bresk</span>
        </span>
      </div>
      <button
        type="button"
        className="project-switcher"
        title={readOnly ? '查看项目连接方式（当前服务只读）' : '打开或切换项目'}
        onClick={onChooseProject}
      >
        <Icon name="folder" />
        <span className="project-switcher__copy">
          <span className="project-switcher__caption">当前项目</span>
          <span className="project-switcher__name">
            {status.projectPath ? projectDisplayName(status.projectPath) : '未选择项目'}
          </span>
        </span>
        <Icon name="chevron" className="project-switcher__chevron" />
      </button>
      <nav className="primary-nav" aria-label="主要视图">
        <span className="primary-nav__caption">工作视图</span>
        {primaryNavViews.map((view) => {
          const count = counts[view.id] ?? 0;
          const active = view.id === activeView;
          return (
            <button
              key={view.id}
              type="button"
              className={active ? 'primary-nav__item is-active' : 'primary-nav__item'}
              aria-current={active ? 'page' : undefined}
              aria-label={view.label}
              title={view.label}
              data-view={view.id}
              onClick={() => onChangeView(view.id)}
            >
              <Icon name={view.icon} />
              <span className="primary-nav__label">{view.label}</span>
              {count > 0 ? <span className="primary-nav__badge">{count}</span> : null}
            </button>
          );
        })}
      </nav>
      <div className="sidebar-status">
        <div className="sidebar-status__row">
          <span className="sidebar-status__label">文件同步</span>
          <span className={`status-light status-light--${status.syncState}`} />
          <span className="sidebar-status__value">{syncText[status.syncState]}</span>
        </div>
        <div className="sidebar-status__row">
          <span className="sidebar-status__label">全局速记</span>
          <kbd className="sidebar-status__value">{shortcutText}</kbd>
        </div>
        {shortcutUnavailable && status.shortcutMessage ? (
          <small className="status-error" title={status.shortcutMessage}>
            {status.shortcutMessage}
          </small>
        ) : null}
      </div>
      <button type="button" className="sidebar-settings" aria-label="设置" title="设置" onClick={onOpenSettings}>
        <Icon name="settings" />
        <span>设置</span>
      </button>
    </aside>
  );
}
