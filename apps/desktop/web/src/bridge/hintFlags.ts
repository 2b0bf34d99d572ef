export const RECONCILE_REVEALED_FLAG = 'mirl.onboarding.reconcile-revealed.v1';
export const AGENT_HINT_FLAG = 'mirl.onboarding.agent-hint.v1';

export function readHintFlag(key: string): boolean {
  try {
    return globalThis.localStorage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

export function setHintFlag(key: string): void {
  try {
    globalThis.localStorage?.setItem(key, '1');
  } catch {
    // A hint shown once more is better than a failed operation.
  }
}
