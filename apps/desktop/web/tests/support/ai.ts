import type { AiRecord } from '../../src/bridge/types';

/** A normalised agent record: running, in /srv/app, with nothing pending. */
export function aiRecord(over: Partial<AiRecord> = {}): AiRecord {
  return {
    source: 'claude',
    session_id: 's1',
    workspace: '/srv/app',
    state: 'running',
    outcome: null,
    title: 'session',
    question: null,
    reply: null,
    reply_truncated: false,
    changed_files: [],
    changed_file_count: 0,
    open_url: null,
    event_at: 1000,
    received_at: 1000,
    acked_at: null,
    hidden: false,
    task_id: null,
    action: null,
    params: null,
    params_digest: null,
    ...over,
  };
}
