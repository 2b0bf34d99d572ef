import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  appSettingsStore,
  type Density,
  type ExportNaming,
  type OpenSession,
  type ProviderSettings,
} from '../../app/settings';
import { authApi as defaultAuthApi, type AuthApi } from '../../bridge/authApi';
import { useAuthStatus } from '../../bridge/authStatusController';
import { hasDesktopHost } from '../../bridge/transport';
import { useModalFocus } from '../../board/focusTrap';
import { Icon } from '../Icon';
import { primaryNavViews, type ViewId } from '../navigation';
import { AuthPanel } from './AuthPanel';
import { useEscape, useLoadedProviderSettings } from './dialogHooks';
import { MobileTabSettings } from './MobileTabSettings';
import { Segmented, Toggle, type SettingOption } from './Segmented';

/** Below this window width the dialog takes the view's place instead of floating over it. */
export const NARROW_LAYOUT_MAX_WIDTH = 720;

export const densityOptions: readonly SettingOption<Density>[] = [
  { value: 'normal', label: '正常', note: '默认布局，留白与丝带齐全。' },
  { value: 'medium', label: '中等', note: '同样的构图，间距收紧一档。' },
  { value: 'efficient', label: '效率', note: '去掉装饰与居中留白，信息密度最高。' },
];

export const openSessionOptions: readonly SettingOption<OpenSession>[] = [
  {
    value: 'reuse',
    label: '复用同一窗口',
    note: '在 Mirl 自带的窗口里打开 Nuvra，再次打开时切换会话，不新开标签页。',
    mark: '默认',
  },
  { value: 'new-tab', label: '每次新开标签页', note: '用系统默认浏览器打开。' },
  {
    value: 'reuse-existing',
    label: '复用已打开的 Nuvra 标签页',
    note: 'Firefox 扩展会定位已打开的 Nuvra 标签页；扩展不可用时回退为复用同一窗口。',
  },
];

export const exportNamingOptions: readonly SettingOption<ExportNaming>[] = [
  { value: 'product-suffix', label: '带产品后缀', note: '「标题 - Ostrel Bresk」，导出的目录与文件一眼认出出处。' },
  { value: 'plain', label: '仅标题', note: '不加任何前后缀。' },
  { value: 'custom', label: '自定义', note: '用下面的前缀 / 后缀，可只用其一；都留空等同「仅标题」。' },
];

function narrowNow(): boolean {
  return typeof window !== 'undefined' && window.innerWidth < NARROW_LAYOUT_MAX_WIDTH;
}

/** True while the window is narrower than 720 px, followed live. */
export function useNarrowLayout(): boolean {
  const [narrow, setNarrow] = useState(narrowNow);
  useEffect(() => {
    const onResize = () => setNarrow(narrowNow());
    window.addEventListener('resize', onResize);
    onResize();
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return narrow;
}

export function providerSummary(settings: ProviderSettings | null): string {
  if (!settings) return '';
  return settings.api_key_stored ? `${settings.provider} · ${settings.model}` : '尚未配置密钥；语义对账保持关闭。';
}

export interface SettingsDialogProps {
  onClose: () => void;
  onOpenProviderSettings: () => void;
  onOpenWizard?: () => void;
  activeView: ViewId;
  onChangeView?: (view: ViewId) => void;
  initialSection?: 'tabs' | null;
  /** The desktop host's note-migration section. */
  migration?: ReactNode;
  authApi?: AuthApi;
}

export function SettingsDialog({
  onClose,
  onOpenProviderSettings,
  onOpenWizard,
  activeView,
  onChangeView,
  initialSection = null,
  migration,
  authApi = defaultAuthApi,
}: SettingsDialogProps) {
  const [settings, update] = appSettingsStore();
  const narrow = useNarrowLayout();
  const auth = useAuthStatus(authApi);
  const [provider] = useLoadedProviderSettings();
  const panelRef = useRef<HTMLDivElement | null>(null);
  const tabsRef = useRef<HTMLDivElement | null>(null);
  useEscape(onClose);
  useModalFocus(panelRef, { active: !narrow });

  const showTabs = Boolean(onChangeView) && narrow;
  useEffect(() => {
    const panel = panelRef.current;
    const editor = tabsRef.current;
    if (initialSection !== 'tabs' || !panel || !editor) return;
    panel.scrollTop += editor.getBoundingClientRect().top - panel.getBoundingClientRect().top;
  }, [initialSection, showTabs]);

  const moreViews = primaryNavViews.filter((v) => !settings.mobileTabBar.order.some((id) => id === v.id));
  const custom = settings.exportNaming === 'custom';

  const panel = (
    <div
      ref={panelRef}
      className={narrow ? 'settings-dialog is-in-place' : 'settings-dialog'}
      role="dialog"
      aria-modal={narrow ? undefined : true}
      aria-labelledby="settings-title"
      data-section={initialSection ?? ''}
    >
      <header className="dialog-head">
        <h2 id="settings-title">设置</h2>
        <button type="button" className="icon-action" aria-label="关闭设置" onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>

      {onOpenWizard ? (
        <section className="settings-section">
          <h3>首次使用？</h3>
          <div className="setting-row">
            <div className="setting-row__text">
              <span className="setting-row__title">打开引导向导</span>
              <span className="setting-row__note">
                用 5 步走一遍项目、扫描、agent 接入与对账。没有开机强推，随时可以跳过，也可以以后从这里再次打开。
              </span>
            </div>
            <button type="button" className="text-action" onClick={onOpenWizard}>
              打开引导向导
            </button>
          </div>
        </section>
      ) : null}

      <section className="settings-section">
        <h3>操作确认</h3>
        <Toggle title="勾选完成前先确认" checked={settings.confirmCompletion} onChange={(v) => update({ confirmCompletion: v })}>
          点卡片上的勾选框时弹出确认，回车完成、Esc 取消，避免误点直接写入文件。严格模式下始终需要填写结局说明，不受此项影响。
        </Toggle>
      </section>

      <section className="settings-section">
        <h3>剪贴板</h3>
        <Toggle title="读取剪贴板识别链接" checked={settings.clipboardImport} onChange={(v) => update({ clipboardImport: v })}>
          进入阅读视图时会读取一次剪贴板，只识别其中的 http(s) 链接，用来询问是否导入阅读库。复制的其他文字不会被保存，也不会上传。
          关闭后不再自动读取剪贴板：复制链接后自动发现并导入文章的功能会失效，需要在阅读视图里手动粘贴链接。
        </Toggle>
      </section>

      <section className="settings-section">
        <h3>另存为命名</h3>
        <Segmented
          title="导出目录与文件名"
          value={settings.exportNaming}
          options={exportNamingOptions}
          onChange={(v) => update({ exportNaming: v })}
        />
        {custom ? (
          <div className="settings-affixes" role="group" aria-label="自定义前后缀">
            <label className="field">
              <span>前缀（加在最前）</span>
              <input
                type="text"
                value={settings.exportPrefix}
                placeholder="例如：OB · "
                onChange={(event) => update({ exportPrefix: event.target.value })}
              />
            </label>
            <label className="field">
              <span>后缀（加在最后）</span>
              <input
                type="text"
                value={settings.exportSuffix}
                placeholder="例如： (Ostrel Bresk)"
                onChange={(event) => update({ exportSuffix: event.target.value })}
              />
            </label>
            <p className="settings-affixes__preview" data-testid="export-preview">
              预览：{settings.exportPrefix}文章标题{settings.exportSuffix}
            </p>
          </div>
        ) : null}
      </section>

      <section className="settings-section">
        <h3>图片代理</h3>
        <p className="setting-row__title">X（推特）文章图片回源</p>
        <p className="settings-section__hint">
          部分网络下 X 的图片 CDN 无法直连，文章能存下来但图片是空的。登录后，抓图会经由应用的图片代理回源；未登录时只走直连与公共兜底，失败的图片保留原始链接，不经过任何第三方。
        </p>
        <AuthPanel
          status={auth.status}
          busy={auth.busy}
          error={auth.error}
          onLogin={() => void auth.login()}
          onRefresh={() => void auth.refresh()}
        />
      </section>

      <section className="settings-section">
        <h3>布局密度</h3>
        <Segmented title="界面密度" value={settings.density} options={densityOptions} onChange={(v) => update({ density: v })} />
      </section>

      <section className="settings-section">
        <h3>打开会话</h3>
        <Segmented
          title="AI 会话链接的打开方式"
          value={settings.openSession}
          options={openSessionOptions}
          onChange={(v) => update({ openSession: v })}
        />
      </section>

      <section className="settings-section">
        <h3>语义对账</h3>
        <div className="setting-row">
          <div className="setting-row__text">
            <span className="setting-row__title">模型提供方</span>
            <span className="setting-row__note" data-testid="provider-summary">
              {providerSummary(provider)}
            </span>
          </div>
          <button type="button" className="text-action" onClick={onOpenProviderSettings}>
            配置模型…
          </button>
        </div>
      </section>

      {hasDesktopHost() && migration ? <section className="settings-section">{migration}</section> : null}

      <section className="settings-section">
        <h3>图片预览</h3>
        <Toggle
          title="点击图片外区域关闭"
          name="点击图片外区域关闭图片预览"
          checked={settings.lightboxOutsideClose}
          onChange={(v) => update({ lightboxOutsideClose: v })}
        >
          阅读页点开大图后，点图片外的深色区域即关闭预览。关闭此项后，预览支持双指捏合与双击缩放、拖动查看细节，只能用右上角 ✕ 或 Esc 关闭，缩放手势不会误触。
        </Toggle>
      </section>

      <section className="settings-section">
        <h3>使用统计</h3>
        <Toggle title="发送匿名使用统计" checked={settings.usageAnalytics} onChange={(v) => update({ usageAnalytics: v })}>
          只发送打开了哪个视图、用了哪些功能，以及版本号、系统和屏幕尺寸，用来判断哪些界面最常用。不发送任务内容、文件路径或项目名，不设 Cookie、不记录身份。
        </Toggle>
      </section>

      {showTabs && onChangeView ? (
        <>
          <div ref={tabsRef}>
            <MobileTabSettings
              order={settings.mobileTabBar.order}
              onOrderChange={(order) => update({ mobileTabBar: { order, version: 1 } })}
              tabStyle={settings.mobileTabStyle}
              onStyleChange={(style) => update({ mobileTabStyle: style })}
            />
          </div>
          <section className="settings-section">
            <h3>更多视图</h3>
            <p className="settings-section__hint">底部导航栏只放最常用的几项，其余视图从这里进入。</p>
            <div className="more-views">
              {moreViews.map((v) => (
                <button
                  key={v.id}
                  type="button"
                  className={v.id === activeView ? 'more-views__item is-active' : 'more-views__item'}
                  aria-current={v.id === activeView ? 'page' : undefined}
                  onClick={() => {
                    onChangeView(v.id);
                    onClose();
                  }}
                >
                  <Icon name={v.icon} />
                  <span>{v.label}</span>
                </button>
              ))}
            </div>
          </section>
        </>
      ) : null}

      <p className="settings-footnote">这些偏好只保存在本机，不会写入任何项目文件。</p>
    </div>
  );

  if (narrow) return panel;
  return (
    <div
      className="dialog-scrim settings-scrim"
      data-testid="settings-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {panel}
    </div>
  );
}
