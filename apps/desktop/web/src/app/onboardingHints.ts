import { AGENT_HINT_FLAG, RECONCILE_REVEALED_FLAG, readHintFlag, setHintFlag } from '../bridge/hintFlags';

export function isAgentHintDismissed(): boolean {
  return readHintFlag(AGENT_HINT_FLAG);
}

export function dismissAgentHint(): void {
  setHintFlag(AGENT_HINT_FLAG);
}

export function isReconcileHintDismissed(): boolean {
  return readHintFlag(RECONCILE_REVEALED_FLAG);
}

export function dismissReconcileHint(): void {
  setHintFlag(RECONCILE_REVEALED_FLAG);
}
