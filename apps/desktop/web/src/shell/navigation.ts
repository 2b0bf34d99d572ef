import type { IconName } from './Icon';

export const viewIds = ['overview', 'reading', 'workspaces', 'goal', 'quadrant', 'capture', 'ai', 'review', 'contract'] as const;
export type ViewId = (typeof viewIds)[number];

export function isViewId(value: unknown): value is ViewId {
  return typeof value === 'string' && (viewIds as readonly string[]).includes(value);
}

export interface NavView {
  id: ViewId;
  label: string;
  icon: IconName;
}

export const primaryNavViews: readonly NavView[] = [
  { id: 'overview', label: '总览', icon: 'target' },
  { id: 'reading', label: '收件箱', icon: 'inbox' },
  { id: 'workspaces', label: '工作空间', icon: 'board' },
  { id: 'goal', label: '目标', icon: 'target' },
  { id: 'quadrant', label: '象限', icon: 'grid' },
  { id: 'ai', label: 'AI', icon: 'sparkle' },
  { id: 'review', label: '扫描与历史', icon: 'folder' },
  { id: 'contract', label: '规范', icon: 'settings' },
];

export type NavCounts = Partial<Record<ViewId, number>>;
