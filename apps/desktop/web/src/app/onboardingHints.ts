import { AGENT_HINT_FLAG, readHintFlag, setHintFlag } from '../bridge/hintFlags';

export function isAgentHintDismissed(): boolean {
  return readHintFlag(AGENT_HINT_FLAG);
}

export function dismissAgentHint(): void {
  setHintFlag(AGENT_HINT_FLAG);
}
