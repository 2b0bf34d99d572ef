// The name parts around an exported article's title, from the naming setting.
import type { AppSettings } from '../../app/settings';
import type { ExportAffixes } from '../types';

export const PRODUCT_SUFFIX = ' - Ostrel Bresk';

export function exportAffixes(settings: Pick<AppSettings, 'exportNaming' | 'exportPrefix' | 'exportSuffix'>): ExportAffixes {
  if (settings.exportNaming === 'plain') return { prefix: '', suffix: '' };
  if (settings.exportNaming === 'custom') return { prefix: settings.exportPrefix, suffix: settings.exportSuffix };
  return { prefix: '', suffix: PRODUCT_SUFFIX };
}
