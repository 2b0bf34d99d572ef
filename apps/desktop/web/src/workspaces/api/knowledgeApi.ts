import { inDemo } from './demoRegistry';
import { hostCall, onDesktopHost } from './hostCall';
import type { KnowledgeDocument, KnowledgeHit, KnowledgeScanReport } from './types';

export const knowledgeApi = {
  search: (projectId: string, query: string): Promise<KnowledgeHit[]> =>
    onDesktopHost() ? hostCall('knowledge_search', { projectId, query }) : inDemo((r) => r.searchKnowledge(projectId, query)),

  scan: (projectId: string): Promise<KnowledgeScanReport> =>
    onDesktopHost() ? hostCall('knowledge_scan', { projectId }) : inDemo((r) => r.scanKnowledge(projectId)),

  list: (projectId: string): Promise<KnowledgeDocument[]> =>
    onDesktopHost() ? hostCall('knowledge_list', { projectId }) : inDemo((r) => r.listKnowledge(projectId)),

  confirm: (documentId: string, logicalType: string): Promise<KnowledgeDocument> =>
    onDesktopHost()
      ? hostCall('knowledge_confirm', { documentId, logicalType })
      : inDemo((r) => r.confirmKnowledge(documentId, logicalType)),

  read: (documentId: string): Promise<KnowledgeDocument> =>
    onDesktopHost() ? hostCall('knowledge_read', { documentId }) : inDemo((r) => r.readKnowledge(documentId)),
};

export type KnowledgeApi = typeof knowledgeApi;
