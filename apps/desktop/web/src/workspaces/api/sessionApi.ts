import { inDemo } from './demoRegistry';
import { hostCall, onDesktopHost } from './hostCall';
import type { SessionFinishInput, SessionResume, WorkSession } from './types';

export const sessionApi = {
  begin: (projectId: string, goal: string): Promise<WorkSession> =>
    onDesktopHost() ? hostCall('session_begin', { projectId, goal }) : inDemo((r) => r.beginSession(projectId, goal)),

  finish: (projectId: string, input: SessionFinishInput): Promise<WorkSession> =>
    onDesktopHost() ? hostCall('session_finish', { projectId, input }) : inDemo((r) => r.finishSession(projectId, input)),

  interrupt: (projectId: string): Promise<WorkSession> =>
    onDesktopHost() ? hostCall('session_interrupt', { projectId }) : inDemo((r) => r.interruptSession(projectId)),

  list: (projectId: string): Promise<WorkSession[]> =>
    onDesktopHost() ? hostCall('session_list', { projectId }) : inDemo((r) => r.listSessions(projectId)),

  resume: (projectId: string): Promise<SessionResume> =>
    onDesktopHost() ? hostCall('session_resume', { projectId }) : inDemo((r) => r.resumeSession(projectId)),
};

export type SessionApi = typeof sessionApi;
