// The fixed lists the registry screens offer.

export const DOCUMENT_TYPES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'general', label: '未分类' },
  { id: 'brief', label: '项目简介' },
  { id: 'tasks', label: '任务' },
  { id: 'progress', label: '进度' },
  { id: 'architecture', label: '架构' },
  { id: 'environment', label: '环境' },
  { id: 'runbook', label: '运行手册' },
  { id: 'agent_instructions', label: 'Agent 规则' },
  { id: 'decision', label: '决策' },
  { id: 'implementation', label: '实施方案' },
  { id: 'reference', label: '参考资料' },
];

export const LIFECYCLE_STATUSES: readonly string[] = ['active', 'paused', 'maintenance', 'completed', 'archived'];

export const PROJECT_TYPES: readonly string[] = ['', 'web', 'desktop', 'backend', 'library', 'infra', 'game', 'other'];

export const PROJECT_TYPE_UNSET_LABEL = '未设置';

export function documentTypeLabel(type: string): string {
  return DOCUMENT_TYPES.find((t) => t.id === type)?.label ?? type;
}

export function isDocumentType(type: string): boolean {
  return DOCUMENT_TYPES.some((t) => t.id === type);
}
