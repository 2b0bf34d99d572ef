import type { AuthState } from '../../bridge/authStatusController';

export const SIGN_IN_LABEL = '登录账号以启用图片代理';

/**
 * How long the sign-in token still holds, from its expiry in Unix seconds:
 * under a minute, then whole minutes, and from one hour the rounded hours.
 */
export function remainingTokenTime(expiresAt: number | null | undefined, nowMs: number = Date.now()): string {
  if (expiresAt === null || expiresAt === undefined || !Number.isFinite(expiresAt)) return '—';
  const left = Math.max(0, expiresAt - nowMs / 1000);
  if (left < 60) return '不到 1 分钟';
  if (left < 3600) return `${Math.floor(left / 60)} 分钟`;
  return `${Math.max(1, Math.round(left / 3600))} 小时`;
}

export interface AuthPanelProps {
  status: AuthState['status'];
  busy: AuthState['busy'];
  error?: string | null;
  onLogin: () => void;
  onRefresh: () => void;
}

/** The image proxy's account: sign-in in the system browser, the token's state once signed in. */
export function AuthPanel({ status, busy, error, onLogin, onRefresh }: AuthPanelProps) {
  const alert = error ? (
    <p className="auth-panel__error" role="alert">
      {error}
    </p>
  ) : null;
  if (!status) {
    return (
      <div className="auth-panel">
        <p className="auth-panel__note">正在读取登录状态…</p>
        {alert}
      </div>
    );
  }
  if (!status.signed_in) {
    const waiting = status.pending || busy === 'login';
    return (
      <div className="auth-panel">
        <p className="auth-panel__note">未登录：抓图只走直连与公共兜底，失败的图片保留原始链接，不经过任何第三方。</p>
        <button type="button" className="solid-action" disabled={busy !== null || waiting} onClick={onLogin}>
          {waiting ? '等待浏览器登录…' : SIGN_IN_LABEL}
        </button>
        <p className="auth-panel__hint">
          登录在系统浏览器里完成，界面会等回跳后自动刷新。本机只生成一对 P-256 密钥，私钥进系统钥匙库（Android 进 Keystore）；短期令牌只在内存里，不写进设置，也不进 localStorage。
        </p>
        {alert}
      </div>
    );
  }
  return (
    <div className="auth-panel">
      <dl className="auth-panel__facts">
        <dt>账号</dt>
        <dd title={status.sub ?? undefined}>{status.sub || '—'}</dd>
        <dt>设备</dt>
        <dd>{status.device_name || '—'}</dd>
        <dt>代理状态</dt>
        <dd data-testid="auth-proxy-state">
          {status.proxy_enabled
            ? `已启用 · 令牌剩余约 ${remainingTokenTime(status.token_expires_at)}`
            : '令牌已过期：抓图暂不发往代理，刷新后恢复'}
        </dd>
      </dl>
      <button type="button" className="text-action" disabled={busy !== null} onClick={onRefresh}>
        {busy === 'refresh' ? '刷新中…' : '刷新令牌'}
      </button>
      {alert}
    </div>
  );
}
