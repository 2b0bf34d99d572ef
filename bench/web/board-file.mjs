// The task file the board benches open: flat (lanes that never open with a nested task) or nested.

export const taskId = (i) => `b${i.toString(36).padStart(6, '0')}`;

// The levels of a nested board's tree of ten tasks.
const TREE = [0, 1, 2, 2, 1, 2, 3, 1, 0, 1];

/**
 * A task file of `n` tasks: 40% Todo, 30% Doing, 30% Done; nesting, priorities,
 * dates and tags mixed in. `nested`: every task belongs to a tree, runs of ten
 * tasks in one lane nested up to three levels deep (two roots a run), so a
 * moved task takes its nested tasks along.
 */
export function taskFile(n, { allDone = false, nested = false } = {}) {
  const lanes = { Todo: [], Doing: [], Done: [] };
  for (let i = 0; i < n; i++) {
    const slot = nested ? Math.floor(i / 10) % 10 : i % 10;
    const lane = slot < 4 ? 'Todo' : slot < 7 ? 'Doing' : 'Done';
    const box = allDone || lane === 'Done' ? 'x' : ' ';
    // Flat: a nested task follows a top-level one of its lane; a lane never
    // opens with one, so a task moved to a lane's start takes no other along.
    const indent = nested ? '  '.repeat(TREE[i % 10]) : i % 10 === 2 || i % 10 === 6 ? '  ' : '';
    const extra = [i % 3 === 0 ? '#batch' : '', i % 4 === 0 ? '' : `!${i % 4}`, i % 6 === 0 ? `📅2026-0${1 + (i % 9)}-1${i % 10}` : ''];
    lanes[lane].push(`${indent}- [${box}] 任务 ${i + 1}：整理第 ${i % 17} 组的 \`part-${i}\` <!--t:${taskId(i)}--> ${extra.filter(Boolean).join(' ')}`.trimEnd());
  }
  return [
    '---', 'mirl-spec: 1', 'columns:', '  - {id: todo, name: Todo}', '  - {id: doing, name: Doing}', '  - {id: done, name: Done, type: done}',
    'completion-policy: normal', '---', '', '# 基准项目', '',
    ...Object.entries(lanes).flatMap(([name, lines]) => [`## ${name}`, '', ...lines, '']),
  ].join('\n');
}
