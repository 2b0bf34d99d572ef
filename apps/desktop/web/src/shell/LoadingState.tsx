import { useState } from 'react';
import { Icon } from './Icon';
import { Ribbon } from './Ribbon';

export type LoadingPhase = 'loading' | 'no-project' | 'load-error';

export function LoadingState({
  phase,
  onChooseProject,
  onRetry,
  onCreateMirlMd,
}: {
  phase: LoadingPhase;
  onChooseProject: () => void;
  onRetry: () => void;
  onCreateMirlMd?: () => void;
}) {
  const [guideOpen, setGuideOpen] = useState(false);
  if (phase === 'loading') {
    return (
      <section className="loading-state" aria-label="正在载入桌面工作台">
        <div className="loading-state__heading">
          <span className="loading-state__bar loading-state__bar--title" />
          <span className="loading-state__bar loading-state__bar--line" />
        </div>
        <div className="loading-state__columns">
          <span className="loading-state__column" />
          <span className="loading-state__column" />
          <span className="loading-state__column" />
        </div>
      </section>
    );
  }
  const error = phase === 'load-error';
  return (
    <section className={error ? 'project-empty project-empty--error' : 'project-empty'} data-testid="project-empty">
      <Ribbon className="ribbon--hero" />
      <div className="project-empty__copy">
        {error ? (
          <h1 className="project-empty__title">
            项目没有载入<span className="project-empty__second project-empty__second--danger">原文件未被改写</span>
          </h1>
        ) : (
          <h1 className="project-empty__title">
            选择项目目录<span className="project-empty__second">发现任务来源</span>
          </h1>
        )}
        <p className="project-empty__text">
          {error
            ? '桌面端未能读取项目目录。检查路径和访问权限后重试；原文件没有被改写。'
            : '递归查找 MIRL.md、MIRL 和 MIRL.txt，保留每项任务的来源。没有任务文件也能打开；普通清单只读预览，确认后才接管。'}
        </p>
        <div className="project-empty__actions">
          <button type="button" className="solid-action" onClick={onChooseProject}>
            <Icon name="folder" />
            {error ? '选择其他项目' : '选择项目'}
          </button>
          {error ? (
            <button type="button" className="line-action" onClick={onRetry}>
              重新载入
            </button>
          ) : (
            <button
              type="button"
              className="line-action"
              aria-expanded={guideOpen}
              onClick={() => setGuideOpen((open) => !open)}
            >
              还没有 MIRL.md？
            </button>
          )}
        </div>
        {!error && guideOpen ? (
          <div className="project-empty__guide" role="note">
            <p>
              在已有仓库里，推荐先跑 <code>mirl scan</code>
              ：它会找出仓库里早已写下、却从未被跟踪的 TODO 注释与 checkbox，且完全不写盘；或用 <code>mirl init</code>{' '}
              创建一份标准清单。
            </p>
            <p>
              也可以由桌面端创建：下一步会打开目录选择框，<strong>将在所选目录写入一份空的 MIRL.md</strong>
              （列结构 Todo / Doing / Done）。这是显式动作，桌面端不会自行创建任何文件。
            </p>
            {onCreateMirlMd ? (
              <button type="button" className="line-action" onClick={onCreateMirlMd}>
                选择目录并创建 MIRL.md
              </button>
            ) : null}
          </div>
        ) : null}
        <code className="project-empty__path">Project Root → Task Source → Project Task</code>
      </div>
    </section>
  );
}
