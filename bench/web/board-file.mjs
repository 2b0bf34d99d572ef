// The task file the board benches open: lanes that never open with a nested task.

export const taskId = (i) => `b${i.toString(36).padStart(6, '0')}`;

/** A task file of `n` tasks: 40% Todo, 30% Doing, 30% Done; nesting, priorities, dates and tags mixed in. */
export function taskFile(n, { allDone = false } = {}) {
  const lanes = { Todo: [], Doing: [], Done: [] };
  for (let i = 0; i < n; i++) {
    const lane = i % 10 < 4 ? 'Todo' : i % 10 < 7 ? 'Doing' : 'Done';
    const box = allDone || lane === 'Done' ? 'x' : ' ';
    // A nested task follows a top-level one of its lane: a lane never opens
    // with one, so a task moved to a lane's start takes no other task along.
    const indent = i % 10 === 2 || i % 10 === 6 ? '  ' : '';
    const extra = [i % 3 === 0 ? '#batch' : '', i % 4 === 0 ? '' : `!${i % 4}`, i % 6 === 0 ? `📅2026-0${1 + (i % 9)}-1${i % 10}` : ''];
    lanes[lane].push(`${indent}- [${box}] 任务 ${i + 1}：整理第 ${i % 17} 组的 \`part-${i}\` <!--t:${taskId(i)}--> ${extra.filter(Boolean).join(' ')}`.trimEnd());
  }
  return [
    '---', 'mirl-spec: 1', 'columns:', '  - {id: todo, name: Todo}', '  - {id: doing, name: Doing}', '  - {id: done, name: Done, type: done}',
    'completion-policy: normal', '---', '', '# 基准项目', '',
    ...Object.entries(lanes).flatMap(([name, lines]) => [`## ${name}`, '', ...lines, '']),
  ].join('\n');
}
