import { Icon } from './Icon';

export interface BannerView {
  tone: 'warning' | 'error' | 'info';
  title: string;
  detail: string;
}

export function StatusBanner({
  banner,
  onDismiss,
  onRetry,
}: {
  banner: BannerView;
  onDismiss: () => void;
  onRetry: () => void;
}) {
  return (
    <aside
      className={`status-banner status-banner--${banner.tone}`}
      role={banner.tone === 'error' ? 'alert' : 'status'}
      data-testid="status-banner"
    >
      <Icon name="alert" className="status-banner__icon" />
      <div className="status-banner__copy">
        <strong className="status-banner__title">{banner.title}</strong>
        <span className="status-banner__detail">{banner.detail}</span>
      </div>
      <button type="button" className="text-action status-banner__retry" onClick={onRetry}>
        重新载入
      </button>
      <button type="button" className="icon-action status-banner__close" aria-label="关闭提示" title="关闭提示" onClick={onDismiss}>
        <Icon name="close" />
      </button>
    </aside>
  );
}
