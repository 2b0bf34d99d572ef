import { describe, expect, it } from 'vitest';
import { emptyFinishForm, finishInput, splitTaskIds } from '../src/workspaces/sessionForm';

describe('session finish form', () => {
  it.each([
    ['a，b、 c', ['a', 'b', 'c']],
    ['1pevv2, h4m9zc', ['1pevv2', 'h4m9zc']],
    ['  x\ny ,, z  ', ['x', 'y', 'z']],
    ['，、 ', []],
  ])('task ids %j → %j', (input, expected) => {
    expect(splitTaskIds(input)).toEqual(expected);
  });

  it('sends no validation entry for a command of spaces, even with result and evidence', () => {
    const input = finishInput({ ...emptyFinishForm(), validationCommand: '   ', validationResult: '绿', validationEvidence: '148s' });
    expect(input.validation).toEqual([]);
  });

  it('keeps the validation inputs as typed when the command is given', () => {
    const input = finishInput({ ...emptyFinishForm(), validationCommand: ' make check ', validationResult: '绿 ', validationEvidence: '' });
    expect(input.validation).toEqual([{ command: ' make check ', result: '绿 ', evidence: '' }]);
  });

  it('trims line lists, drops blank lines and keeps the context as typed', () => {
    const input = finishInput({
      ...emptyFinishForm(),
      completed: '  写完接口 \n\n   \n测试\r\n',
      decisions: '',
      unresolved: ' 一 ',
      nextActions: '\n下一步\n',
      contextForNext: '  明天先看 CI\n\n',
    });
    expect(input).toEqual({
      completed: ['写完接口', '测试'],
      decisions: [],
      validation: [],
      unresolved: ['一'],
      next_actions: ['下一步'],
      context_for_next: '  明天先看 CI\n\n',
      task_ids: [],
    });
  });
});
