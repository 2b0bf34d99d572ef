// The finish form of a work session, turned into the command's input.
import type { SessionFinishInput, ValidationEntry } from './api/types';

export interface FinishForm {
  completed: string;
  decisions: string;
  validationCommand: string;
  validationResult: string;
  validationEvidence: string;
  unresolved: string;
  nextActions: string;
  taskIds: string;
  contextForNext: string;
}

export const emptyFinishForm = (): FinishForm => ({
  completed: '',
  decisions: '',
  validationCommand: '',
  validationResult: '',
  validationEvidence: '',
  unresolved: '',
  nextActions: '',
  taskIds: '',
  contextForNext: '',
});

/** One item per line, each trimmed, blank lines dropped. */
export function lineList(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** Task ids split at commas, white space, "，" and "、". */
export function splitTaskIds(text: string): string[] {
  return text
    .split(/[,\s，、]+/)
    .map((id) => id.trim())
    .filter((id) => id !== '');
}

/** The one validation entry, or none when the command is blank. */
export function validationEntries(form: Pick<FinishForm, 'validationCommand' | 'validationResult' | 'validationEvidence'>): ValidationEntry[] {
  if (form.validationCommand.trim() === '') return [];
  return [{ command: form.validationCommand, result: form.validationResult, evidence: form.validationEvidence }];
}

export function finishInput(form: FinishForm): SessionFinishInput {
  return {
    completed: lineList(form.completed),
    decisions: lineList(form.decisions),
    validation: validationEntries(form),
    unresolved: lineList(form.unresolved),
    next_actions: lineList(form.nextActions),
    context_for_next: form.contextForNext,
    task_ids: splitTaskIds(form.taskIds),
  };
}
