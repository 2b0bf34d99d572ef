/** The name by which the interface calls a project: its folder's name. */
export function projectDisplayName(path: string): string {
  const segments = String(path ?? '')
    .replace(/\\/g, '/')
    .replace(/\/mirl\.md$/i, '')
    .split('/')
    .filter((segment) => segment !== '');
  return segments.at(-1) ?? '当前项目';
}
