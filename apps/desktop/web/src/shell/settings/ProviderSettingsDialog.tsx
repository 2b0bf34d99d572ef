import { useEffect, useRef, useState, type FormEvent } from 'react';
import { createPortal } from 'react-dom';
import {
  deleteProviderApiKey,
  providerModelCatalogue,
  ProviderSaveError,
  saveProviderSettings,
  type ProviderName,
  type ProviderSettings,
} from '../../app/settings';
import { useModalFocus } from '../../board/focusTrap';
import { useEscape, useLoadedProviderSettings } from './dialogHooks';

export const STORAGE_REFUSED_TEXT = '浏览器拒绝写入本地配置，请检查站点存储权限。';

function suggestionsOf(settings: ProviderSettings): string[] {
  const out: string[] = [];
  for (const id of [...providerModelCatalogue[settings.provider], ...settings.custom_models]) {
    if (!out.includes(id)) out.push(id);
  }
  return out;
}

/** The model provider's settings; the key goes to the system key store and is never shown again. */
export function ProviderSettingsDialog({ onClose }: { onClose: () => void }) {
  const [settings, setSettings] = useLoadedProviderSettings();
  const [apiKey, setApiKey] = useState('');
  const [clearKey, setClearKey] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const providerRef = useRef<HTMLSelectElement | null>(null);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  useEscape(onClose);
  useModalFocus(dialogRef, { initial: () => providerRef.current });

  useEffect(() => {
    if (settings) providerRef.current?.focus();
    // Focus once, when the form first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings !== null]);

  const update = (next: Partial<ProviderSettings>) => setSettings((s) => (s ? { ...s, ...next } : s));

  const changeProvider = (provider: ProviderName) => {
    if (!settings) return;
    const fromCatalogue = providerModelCatalogue[settings.provider].includes(settings.model);
    update({ provider, model: fromCatalogue ? (providerModelCatalogue[provider][0] ?? '') : settings.model });
    setStatus(null);
  };

  const addModel = () => {
    if (!settings) return;
    const id = settings.model.trim();
    if (!id) return setStatus('先输入要加入目录的模型 ID。');
    if (suggestionsOf(settings).includes(id)) return setStatus('这个模型已经在当前目录中。');
    update({ model: id, custom_models: [...settings.custom_models, id] });
    setStatus(`已把 ${id} 加入本地目录。`);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!settings || !settings.model.trim() || saving) return;
    setSaveError(null);
    setSaving(true);
    try {
      const typed = apiKey;
      const saved = await saveProviderSettings({ ...settings, model: settings.model.trim(), api_key: typed });
      if (clearKey && !typed.trim()) await deleteProviderApiKey();
      setApiKey('');
      setSettings({ ...saved, api_key_stored: clearKey && !typed.trim() ? false : saved.api_key_stored });
      onClose();
    } catch (error) {
      if (error instanceof ProviderSaveError && error.kind === 'storage-refused') setSaveError(STORAGE_REFUSED_TEXT);
      else setSaveError(error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  };

  const suggestions = settings ? suggestionsOf(settings) : [];
  return createPortal(
    <div className="dialog-scrim provider-scrim">
      <div ref={dialogRef} className="provider-dialog" role="dialog" aria-modal="true" aria-labelledby="provider-title">
        <header className="dialog-head">
          <h2 id="provider-title">模型提供方设置</h2>
          <span className="dialog-mark">仅存于此设备</span>
        </header>
        {settings ? (
          <form className="provider-form" onSubmit={(event) => void submit(event)}>
            <label className="field">
              <span>提供方</span>
              <select
                ref={providerRef}
                value={settings.provider}
                onChange={(event) => changeProvider(event.target.value === 'openai' ? 'openai' : 'anthropic')}
              >
                <option value="anthropic">Anthropic</option>
                <option value="openai">OpenAI</option>
              </select>
            </label>
            <label className="field">
              <span>API 密钥</span>
              <input
                type="password"
                value={apiKey}
                placeholder={
                  settings.api_key_stored && !clearKey ? '已保存在系统钥匙库（留空则保持不变）' : '输入 API 密钥，或留空使用环境认证'
                }
                autoComplete="new-password"
                spellCheck={false}
                onChange={(event) => setApiKey(event.target.value)}
              />
            </label>
            {settings.api_key_stored && !clearKey ? (
              <button type="button" className="provider-form__clear-key" onClick={() => setClearKey(true)}>
                清除已保存的密钥
              </button>
            ) : null}
            {clearKey ? (
              <p className="provider-form__key-status" role="status">
                保存后将删除已保存的密钥。
              </p>
            ) : null}
            <details className="provider-form__custom">
              <summary>自定义设置</summary>
              <label className="field">
                <span>API 地址</span>
                <input
                  type="url"
                  value={settings.base_url}
                  placeholder="提供方默认"
                  spellCheck={false}
                  onChange={(event) => update({ base_url: event.target.value })}
                />
              </label>
            </details>
            <section className="provider-form__catalogue">
              <h3>模型目录</h3>
              <button
                type="button"
                className="text-action"
                onClick={() =>
                  setStatus(`已载入 ${providerModelCatalogue[settings.provider].length} 个内置模型；远程目录将在后端接线后启用。`)
                }
              >
                获取可用模型
              </button>
              <label className="field">
                <span>当前模型</span>
                <input
                  type="text"
                  list="provider-model-suggestions"
                  value={settings.model}
                  placeholder="输入或选择模型 ID"
                  autoComplete="off"
                  spellCheck={false}
                  onChange={(event) => update({ model: event.target.value })}
                />
              </label>
              <datalist id="provider-model-suggestions">
                {suggestions.map((id) => (
                  <option key={id} value={id} />
                ))}
              </datalist>
              <p className="provider-form__note">
                <span>目录说明</span> 模型选择器中将不显示任何模型；目录外 ID 仍可直接发送。
              </p>
              {settings.custom_models.length ? (
                <ul className="provider-form__custom-models" aria-label="自定义模型">
                  {settings.custom_models.map((id) => (
                    <li key={id}>{id}</li>
                  ))}
                </ul>
              ) : null}
              <button type="button" className="text-action" onClick={addModel}>
                添加模型
              </button>
              {status ? (
                <p className="provider-form__status" role="status">
                  {status}
                </p>
              ) : null}
            </section>
            {saveError ? (
              <p className="provider-form__error" role="alert">
                {saveError}
              </p>
            ) : null}
            <footer className="dialog-actions">
              <button type="button" className="text-action" onClick={onClose}>
                取消
              </button>
              <button type="submit" className="solid-action" disabled={!settings.model.trim() || saving}>
                保存
              </button>
            </footer>
          </form>
        ) : null}
      </div>
    </div>,
    document.body,
  );
}
