import type { ProjectOverview } from './api/types';

export function OverviewCard({ project }: { project: ProjectOverview }) {
  const missing = project.path_status !== 'reachable';
  const next = project.outstanding.length > 0 ? project.outstanding.join('；') : project.next_action || '—';
  return (
    <article className={missing ? 'ov-card ov-card--missing' : 'ov-card'} data-project-id={project.id} aria-label={project.name}>
      <div className="ov-card__title">
        <strong>{project.name}</strong>
        {missing ? (
          <span className="ws-badge ws-badge--missing">目录缺失</span>
        ) : (
          <span className="ws-badge ws-badge--reachable">正常</span>
        )}
        <span className="ws-badge ov-card__lifecycle">{project.lifecycle_status}</span>
        {project.session_status === 'active' ? <span className="ws-badge ws-badge--open">会话进行中</span> : null}
      </div>
      <dl className="ov-card__fields">
        <div>
          <dt>里程碑</dt>
          <dd>{project.current_milestone || '—'}</dd>
        </div>
        <div>
          <dt>下一步</dt>
          <dd>{next}</dd>
        </div>
        {project.blockers ? (
          <div>
            <dt>阻塞</dt>
            <dd className="ov-card__blockers">{project.blockers}</dd>
          </div>
        ) : null}
        <div>
          <dt>文档</dt>
          <dd>
            {project.knowledge_documents}
            {project.unclassified_documents > 0 ? (
              <span className="ov-card__unclassified"> · {project.unclassified_documents} 个待确认分类</span>
            ) : null}
          </dd>
        </div>
      </dl>
    </article>
  );
}
