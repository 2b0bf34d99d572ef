import type { Page } from '@playwright/test';

/** Every native alert, confirm or prompt the page raises, dismissed and recorded. */
export function recordNativeDialogs(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (dialog) => {
    seen.push(`${dialog.type()}: ${dialog.message()}`);
    void dialog.dismiss();
  });
  return seen;
}
