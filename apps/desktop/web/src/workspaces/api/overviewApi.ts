import { hostCall, onDesktopHost } from './hostCall';
import { knowledgeApi } from './knowledgeApi';
import { sessionApi } from './sessionApi';
import type {
  KnowledgeDocument,
  OverviewSummary,
  ProjectOverview,
  ProjectProfile,
  RegisteredProject,
  SessionResume,
  Workspace,
} from './types';
import { workspaceApi } from './workspaceApi';

/** The projects of the workspaces, each once, at its first occurrence. */
export function distinctProjects(workspaces: Workspace[]): RegisteredProject[] {
  const seen = new Set<string>();
  const out: RegisteredProject[] = [];
  for (const w of workspaces) {
    for (const p of w.projects) {
      if (seen.has(p.id)) continue;
      seen.add(p.id);
      out.push(p);
    }
  }
  return out;
}

export interface ProjectFacts {
  profile: ProjectProfile;
  resume: SessionResume;
  documents: KnowledgeDocument[];
}

/** One project's row of the overview. */
export function projectOverview(project: RegisteredProject, { profile, resume, documents }: ProjectFacts): ProjectOverview {
  const live = documents.filter((d) => !d.tombstone);
  return {
    id: project.id,
    name: project.name,
    root_path: project.root_path,
    path_status: project.path_status,
    lifecycle_status: profile.lifecycle_status || 'active',
    current_milestone: profile.current_milestone,
    next_action: profile.next_action,
    blockers: profile.blockers,
    session_status: resume.latest?.status ?? null,
    session_goal: resume.latest?.goal ?? null,
    outstanding: [...resume.outstanding],
    knowledge_documents: live.length,
    unclassified_documents: live.filter((d) => d.classification_source !== 'confirmed' && d.logical_type === 'general').length,
  };
}

export function overviewTotals(projects: ProjectOverview[]): OverviewSummary {
  return {
    projects,
    total_projects: projects.length,
    missing_projects: projects.filter((p) => p.path_status !== 'reachable').length,
    active_sessions: projects.filter((p) => p.session_status === 'active').length,
    unclassified_documents: projects.reduce((sum, p) => sum + p.unclassified_documents, 0),
  };
}

async function assembleSummary(): Promise<OverviewSummary> {
  const projects = distinctProjects(await workspaceApi.list());
  const rows = await Promise.all(
    projects.map(async (project) => {
      const [profile, resume, documents] = await Promise.all([
        workspaceApi.getProfile(project.id),
        sessionApi.resume(project.id),
        knowledgeApi.list(project.id),
      ]);
      return projectOverview(project, { profile, resume, documents });
    }),
  );
  return overviewTotals(rows);
}

export const overviewApi = {
  summary: (): Promise<OverviewSummary> => (onDesktopHost() ? hostCall('overview_summary') : assembleSummary()),
};
