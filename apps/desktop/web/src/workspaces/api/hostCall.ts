import { desktopHost } from '../../bridge/hostContract';

/** The command's result as it comes; a failure rejects with the native text unchanged. */
export function hostCall<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const host = desktopHost()!;
  return (args === undefined ? host.invoke(command) : host.invoke(command, args)) as Promise<T>;
}

export const onDesktopHost = (): boolean => desktopHost() !== null;
