import { useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../Icon';
import { useModalFocus } from '../../board/focusTrap';
import { useEscape } from '../settings/dialogHooks';

export interface OnboardingStep {
  title: string;
  body: (ctx: StepContext) => ReactNode;
}

interface StepContext {
  projectPath: string | null;
  onChooseProject: () => void;
  onOpenScan: () => void;
}

export const onboardingSteps: readonly OnboardingStep[] = [
  {
    title: '任务留在你自己的仓库里',
    body: () => (
      <>
        <p>
          清单是一份普通的 MIRL.md，跟着代码一起进 Git、一起 review。桌面端只修改它认识的行；文件被删除或移动时会如实报错，而不是猜一个结果。
        </p>
        <p>这个向导随时可以跳过，跳过不会影响任何功能。</p>
      </>
    ),
  },
  {
    title: '打开一个项目',
    body: ({ projectPath, onChooseProject }) =>
      projectPath ? (
        <>
          <p>
            当前项目：<code>{projectPath}</code>
          </p>
          <p>换项目会重新递归查找 MIRL.md、MIRL、MIRL.txt；桌面端不会自动创建任何文件。</p>
          <button type="button" className="line-action" onClick={onChooseProject}>
            换一个项目
          </button>
        </>
      ) : (
        <>
          <p>还没有打开项目。选择一个仓库目录，桌面端会递归查找里面已有的任务文件，保留每项任务的来源。</p>
          <p>
            目录里还没有 MIRL.md 时不会静默创建：可以在空状态里显式创建，或先在仓库中运行 <code>mirl init</code>。
          </p>
          <button type="button" className="line-action" onClick={onChooseProject}>
            选择项目目录
          </button>
        </>
      ),
  },
  {
    title: '先扫描仓库里已有的 TODO',
    body: ({ onOpenScan }) => (
      <>
        <p>
          <code>mirl scan</code> 会找出仓库里早已写下、却从未被跟踪的 TODO / FIXME 注释和 checkbox，整理成一份提案。扫描默认只读：不加{' '}
          <code>--import --yes</code> 不会改动任何文件。
        </p>
        <p>这是最快看到这份清单价值的方式，不需要先手动录入任务。</p>
        <button type="button" className="line-action" onClick={onOpenScan}>
          打开扫描视图
        </button>
      </>
    ),
  },
  {
    title: '让 agent 读到这份清单',
    body: () => (
      <>
        <p>安装会话钩子后，agent 每次开始工作都会自动读到任务清单，不必再手动粘贴。</p>
        <pre>
          <code>mirl hooks install</code>
        </pre>
        <p>命令会检测本机已有的 claude / codex / nuvra-relay 配置，只写对应的文件，并在修改前先备份。没有配置的 agent 不会被创建目录。</p>
      </>
    ),
  },
  {
    title: '对账：只报告，不改写',
    body: () => (
      <>
        <p>
          对账引擎用 Git 物证核对任务与代码的实际状态，指出「声称已完成、但代码里没有对应改动」这类不一致。
          <strong>它只报告，不改写你的完成状态</strong>，每条建议都由你确认。
        </p>
        <p>结构化对账不需要任何密钥，开箱可用。语义对账是可选能力：用你自己的模型 API key（BYOK），请求不经过我们的服务器。</p>
      </>
    ),
  },
];

export interface OnboardingWizardProps {
  projectPath: string | null;
  onChooseProject: () => void;
  onOpenScan: () => void;
  onClose: () => void;
}

/** Five steps through the way of working; opened only from the settings, always at step 1, stores nothing. */
export function OnboardingWizard({ projectPath, onChooseProject, onOpenScan, onClose }: OnboardingWizardProps) {
  const [index, setIndex] = useState(0);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  useEscape(onClose);
  useModalFocus(dialogRef);

  const total = onboardingSteps.length;
  const step = onboardingSteps[index]!;
  const last = index === total - 1;
  return createPortal(
    <div
      className="dialog-scrim wizard-scrim"
      data-testid="wizard-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={dialogRef} className="onboarding-wizard" role="dialog" aria-modal="true" aria-labelledby="wizard-title">
        <header className="dialog-head">
          <h2 id="wizard-title">引导向导</h2>
          <span className="onboarding-wizard__counter">
            第 {index + 1} 步，共 {total} 步
          </span>
          <button type="button" className="icon-action" aria-label="关闭引导向导" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <ol className="onboarding-wizard__marks" aria-hidden="true">
          {onboardingSteps.map((s, i) => (
            <li key={s.title} className={i === index ? 'is-current' : i < index ? 'is-done' : undefined} />
          ))}
        </ol>
        <h3 className="onboarding-wizard__title">{step.title}</h3>
        <div className="onboarding-wizard__body">{step.body({ projectPath, onChooseProject, onOpenScan })}</div>
        <footer className="dialog-actions">
          <button type="button" className="text-action" onClick={onClose}>
            跳过
          </button>
          <span className="dialog-actions__spacer" />
          <button type="button" className="text-action" disabled={index === 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
            上一步
          </button>
          <button
            type="button"
            className="solid-action"
            onClick={() => (last ? onClose() : setIndex((i) => Math.min(total - 1, i + 1)))}
          >
            {last ? '完成' : '下一步'}
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
