import type { ReactNode } from 'react';
import type { Snapshot } from '../bridge/types';
import { Icon } from '../shell/Icon';
import { AiCard } from './AiCard';
import { AI_PILL_ORDER, AI_STATE_LABELS, aiRecordKey, newTaskTarget, type AiFeed } from './aiFeedController';

export interface AiViewProps {
  feed: AiFeed;
  snapshot: Snapshot | null;
  newTaskSource: string | null;
  readOnly: boolean;
}

function Empty({ icon, title, children }: { icon: string; title: string; children: ReactNode }) {
  return (
    <div className="ai-empty">
      <Icon name={icon} />
      <h2>{title}</h2>
      {children}
    </div>
  );
}

function Body({ feed, snapshot, newTaskSource, readOnly }: AiViewProps) {
  if (feed.loading) {
    return <div className="ai-loading" role="status" aria-label="正在读取会话" />;
  }
  if (!feed.connected) {
    return (
      <Empty icon="command" title="还没有宿主接入">
        <p>
          在 Nuvra Relay 侧启用桥接后，会话状态会经 <code>mirl ai upsert</code> 写到这里。安装说明：
        </p>
        <pre className="ai-empty__code">mirl hooks instructions --agent nuvra-relay</pre>
        <small>
          字段与状态见 <code>docs/ai-feed-spec.md</code>。
        </small>
      </Empty>
    );
  }
  if (feed.records.length === 0) {
    if (feed.totalVisible > 0 && feed.scope === 'project') {
      return (
        <Empty icon="check" title="当前项目没有会话">
          <p>宿主已接入，但没有工作目录位于这个项目之下的会话。切到「所有工作区」可以看到其余 {feed.totalVisible} 个。</p>
        </Empty>
      );
    }
    return (
      <Empty icon="check" title="暂时没有会话">
        <p>宿主已接入。agent 开始工作后，会话会按状态出现在这里。</p>
      </Empty>
    );
  }
  if (feed.sections.length === 0) {
    return (
      <Empty icon="grid" title="当前筛选下没有会话">
        <p>点亮上方的状态胶囊，或切换范围。</p>
      </Empty>
    );
  }
  const target = newTaskTarget(snapshot, newTaskSource);
  return (
    <>
      {feed.sections.map((section) => (
        <section key={section.state} className={`ai-section ai-section--${section.state}`} aria-label={AI_STATE_LABELS[section.state]}>
          <h2 className="ai-section__head">
            {AI_STATE_LABELS[section.state]} <span className="ai-section__count">{section.records.length}</span>
          </h2>
          {section.records.map((record) => {
            const key = aiRecordKey(record);
            return (
              <AiCard
                key={key}
                record={record}
                busy={feed.busy.has(key)}
                readOnly={readOnly}
                hasTarget={target !== null}
                onOpen={() => void feed.open(record)}
                onToTask={() => void feed.toTask(record, target)}
                onAck={() => void feed.ack(record)}
                onRemove={() => void feed.remove(record)}
              />
            );
          })}
        </section>
      ))}
    </>
  );
}

export function AiView(props: AiViewProps) {
  const { feed, readOnly } = props;
  return (
    <section className="ai-view" data-testid="ai-view">
      <header className="view-heading ai-view__heading">
        <h1>AI</h1>
        <p className="ai-view__meta">
          {feed.records.length} 个会话 · {feed.attention} 项需要关注{readOnly ? ' · 只读浏览' : ''}
        </p>
        <p className="ai-view__note">来自 agent 宿主的实时快照。它们不是 Project Task；标记与移除只记在本机。</p>
      </header>
      <div className="ai-view__toolbar">
        <div className="ai-pills" role="group" aria-label="按状态筛选会话">
          {AI_PILL_ORDER.map((state) => (
            <button
              key={state}
              type="button"
              className={`ai-pill ai-pill--${state}`}
              aria-pressed={feed.visible.has(state)}
              onClick={() => feed.toggleVisible(state)}
            >
              {AI_STATE_LABELS[state]} <span className="ai-pill__count">{feed.pillCounts[state]}</span>
            </button>
          ))}
        </div>
        {feed.canScope ? (
          <div className="ai-scope" role="group" aria-label="会话范围">
            <button type="button" aria-pressed={feed.scope === 'project'} onClick={() => feed.setScope('project')}>
              当前项目
            </button>
            <button type="button" aria-pressed={feed.scope === 'all'} onClick={() => feed.setScope('all')}>
              所有工作区
            </button>
          </div>
        ) : null}
      </div>
      {feed.error ? (
        <div className="ai-notice" role="alert">
          <Icon name="alert" />
          <span>{feed.error}</span>
          <button type="button" className="icon-action" aria-label="关闭提示" onClick={feed.clearError}>
            <Icon name="close" />
          </button>
        </div>
      ) : null}
      <div className="ai-view__body">
        <Body {...props} />
      </div>
    </section>
  );
}
