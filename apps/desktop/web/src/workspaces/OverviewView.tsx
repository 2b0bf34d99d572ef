import { useCallback, useEffect, useRef, useState } from 'react';
import { Icon } from '../shell/Icon';
import { overviewApi } from './api/overviewApi';
import { registryErrorText, type OverviewSummary, type ProjectOverview } from './api/types';
import { OverviewCard } from './OverviewCard';
import './workspaces.css';

export type OverviewFilter = 'all' | 'active' | 'in-flight' | 'missing';

export const OVERVIEW_FILTERS: ReadonlyArray<{ id: OverviewFilter; label: string; keeps: (p: ProjectOverview) => boolean }> = [
  { id: 'all', label: '全部', keeps: () => true },
  { id: 'active', label: '活跃', keeps: (p) => p.path_status === 'reachable' && p.lifecycle_status === 'active' },
  { id: 'in-flight', label: '有进行中会话', keeps: (p) => p.session_status === 'active' },
  { id: 'missing', label: '目录缺失', keeps: (p) => p.path_status !== 'reachable' },
];

function Total({ value, label, tone }: { value: number; label: string; tone?: 'ok' | 'warn' }) {
  return (
    <div className={tone ? `ov-total ov-total--${tone}` : 'ov-total'}>
      <strong>{value}</strong>
      <span>{label}</span>
    </div>
  );
}

export function OverviewView() {
  const [summary, setSummary] = useState<OverviewSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<OverviewFilter>('all');
  const live = useRef(true);

  const load = useCallback(async () => {
    try {
      const result = await overviewApi.summary();
      if (!live.current) return;
      setSummary(result);
      setError(null);
    } catch (failure) {
      if (live.current) setError(registryErrorText(failure));
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  if (summary === null) {
    return (
      <section className="reading-view ov-view" data-testid="overview-view">
        <p className="ws-status" role="status">
          {error ?? '正在载入汇总面板…'}
        </p>
      </section>
    );
  }

  const chosen = OVERVIEW_FILTERS.find((f) => f.id === filter)!;
  const shown = summary.projects.filter(chosen.keeps);

  return (
    <section className="reading-view ov-view" data-testid="overview-view">
      <div className="ov-toolbar">
        <h1>总览</h1>
        <button type="button" className="line-action" onClick={() => void load()}>
          <Icon name="refresh" />
          刷新
        </button>
      </div>
      <div className="ov-totals">
        <Total value={summary.total_projects} label="项目" />
        <Total value={summary.total_projects - summary.missing_projects} label="路径正常" tone="ok" />
        {summary.missing_projects > 0 ? <Total value={summary.missing_projects} label="目录缺失" tone="warn" /> : null}
        <Total value={summary.active_sessions} label="进行中会话" tone="ok" />
        {summary.unclassified_documents > 0 ? <Total value={summary.unclassified_documents} label="未分类文档" tone="warn" /> : null}
      </div>
      <div className="due-summary reading-filters" role="group" aria-label="按状态筛选">
        {OVERVIEW_FILTERS.map((f) => (
          <button
            key={f.id}
            type="button"
            className={f.id === filter ? 'due-summary__chip is-active' : 'due-summary__chip'}
            aria-pressed={f.id === filter}
            data-filter={f.id}
            onClick={() => setFilter(f.id)}
          >
            {f.label}
          </button>
        ))}
      </div>
      {shown.length > 0 ? (
        <div className="ov-cards">
          {shown.map((project) => (
            <OverviewCard key={project.id} project={project} />
          ))}
        </div>
      ) : (
        <p className="ws-empty">
          {summary.projects.length === 0 ? '还没有注册项目。到「工作空间」添加一个真实目录开始。' : '这个筛选下没有项目。'}
        </p>
      )}
      {error !== null ? (
        <p className="ws-alert" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
