import { afterEach, describe, expect, it, vi } from 'vitest';
import { AGENT_HINT_FLAG, RECONCILE_REVEALED_FLAG, readHintFlag, setHintFlag } from '../src/bridge/hintFlags';
import { dismissAgentHint, dismissReconcileHint, isAgentHintDismissed, isReconcileHintDismissed } from '../src/app/onboardingHints';

afterEach(() => localStorage.clear());

describe('hint flags', () => {
  it('reads as set only for exactly "1"', () => {
    expect(readHintFlag(AGENT_HINT_FLAG)).toBe(false);
    localStorage.setItem(AGENT_HINT_FLAG, 'true');
    expect(readHintFlag(AGENT_HINT_FLAG)).toBe(false);
    setHintFlag(AGENT_HINT_FLAG);
    expect(localStorage.getItem(AGENT_HINT_FLAG)).toBe('1');
    expect(readHintFlag(AGENT_HINT_FLAG)).toBe(true);
  });

  it('treats a failing storage as not set and ignores failed writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readHintFlag(AGENT_HINT_FLAG)).toBe(false);
    expect(() => setHintFlag(AGENT_HINT_FLAG)).not.toThrow();
  });

  it('the two hints keep their own flags', () => {
    localStorage.setItem(RECONCILE_REVEALED_FLAG, 'true');
    expect(isReconcileHintDismissed()).toBe(false);
    dismissReconcileHint();
    expect(localStorage.getItem(RECONCILE_REVEALED_FLAG)).toBe('1');
    expect(isReconcileHintDismissed()).toBe(true);
    expect(isAgentHintDismissed()).toBe(false);
    dismissAgentHint();
    expect(isAgentHintDismissed()).toBe(true);
  });
});
