import { useEffect, useId, useRef, useState } from 'react';
import type { ServerCapabilities } from '../bridge/transport';

export const INITIAL_SERVER_ADDRESS = 'http://127.0.0.1:3017/';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * The normalised root address of a project server on this machine, or null.
 * Only plain http on a loopback host, with no account, path, query or fragment.
 */
export function projectServerAddress(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:') return null;
  if (!LOOPBACK_HOSTS.has(url.hostname)) return null;
  if (url.username !== '' || url.password !== '') return null;
  if (url.pathname !== '/') return null;
  // An empty "?" or "#" leaves search and hash empty but still serialises; the host and path cannot hold either.
  if (url.href.includes('?') || url.href.includes('#')) return null;
  return url.href;
}

export interface ProjectPickerProps {
  capabilities: ServerCapabilities | null;
  onClose: () => void;
}

export function ProjectPicker({ capabilities, onClose }: ProjectPickerProps) {
  const dialogRef = useRef<HTMLDialogElement | null>(null);
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const [address, setAddress] = useState(INITIAL_SERVER_ADDRESS);
  const latest = useRef(onClose);
  latest.current = onClose;
  const ids = useId();
  const accepted = projectServerAddress(address);

  useEffect(() => {
    const dialog = dialogRef.current;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (dialog && !dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    cancelRef.current?.focus();
    return () => {
      if (dialog?.open) {
        if (typeof dialog.close === 'function') dialog.close();
        else dialog.removeAttribute('open');
      }
      if (before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, []);

  const fieldId = `${ids}-address`;
  const alertId = `${ids}-alert`;

  return (
    <dialog
      ref={dialogRef}
      className="project-picker"
      aria-labelledby={`${ids}-title`}
      onCancel={(event) => {
        event.preventDefault();
        latest.current();
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        event.stopPropagation();
        latest.current();
      }}
    >
      <header className="project-picker__head">
        <h2 id={`${ids}-title`}>打开项目</h2>
        <p className="project-picker__subtitle">{capabilities ? '当前连接到项目服务' : '当前为演示模式'}</p>
      </header>
      <div className="project-picker__body">
        {capabilities ? (
          <p>
            浏览器使用服务端启动时指定的项目，不允许网页任意打开本机目录。切换项目请使用桌面端，或在目标仓库启动另一个项目服务。
          </p>
        ) : (
          <p>现在显示的是演示数据，不是本机项目。浏览器预览无法读写磁盘，这里的任何操作都不会选择或改写真实目录。</p>
        )}
        {capabilities?.project ? (
          <p className="project-picker__project">
            服务端项目：<code>{capabilities.project}</code>
          </p>
        ) : null}
        <section className="project-picker__section">
          <h3>用桌面端选择本机目录</h3>
          <p>在桌面窗口中点击项目按钮，会打开系统的文件夹选择器，选中的目录即成为当前项目。</p>
        </section>
        <section className="project-picker__section">
          <h3>在浏览器打开真实项目</h3>
          <p>在目标仓库中启动项目服务：</p>
          <pre className="project-picker__command">
            <code>mirl serve --host 127.0.0.1 --port 3017 --web-root /绝对路径/apps/desktop/web/dist</code>
          </pre>
          <p>
            需已安装 mirl CLI。服务以当前目录为项目根，递归发现 MIRL.md、MIRL 和 MIRL.txt（不区分大小写）；没有任务文件也可打开。发现不会自动初始化或接管文件。已有项目服务可直接填写地址。
          </p>
          <label className="project-picker__field" htmlFor={fieldId}>
            本机项目服务地址
          </label>
          <input
            id={fieldId}
            className="project-picker__input"
            type="url"
            spellCheck={false}
            value={address}
            aria-invalid={accepted === null}
            aria-describedby={accepted === null ? alertId : undefined}
            onChange={(event) => setAddress(event.target.value)}
          />
          {accepted === null ? (
            <p id={alertId} className="project-picker__alert" role="alert">
              请输入本机 HTTP 服务根地址，例如 {INITIAL_SERVER_ADDRESS}，不含账号、路径或查询参数。
            </p>
          ) : null}
          <p className="project-picker__note">
            在新标签页打开，不替换当前项目。若服务未启动，新标签页会显示连接失败；当前页面的数据保持不变。
          </p>
          {accepted !== null ? (
            <a className="line-action project-picker__link" href={accepted} target="_blank" rel="noopener noreferrer">
              打开本机项目服务
            </a>
          ) : null}
        </section>
      </div>
      <footer className="project-picker__foot">
        <button ref={cancelRef} type="button" className="text-action" onClick={() => latest.current()}>
          取消
        </button>
      </footer>
    </dialog>
  );
}
