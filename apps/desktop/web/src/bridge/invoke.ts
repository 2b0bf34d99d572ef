import { desktopHost } from './hostContract';
import { toBridgeError } from './errors';

/** Runs a named desktop command; every failure arrives as a DesktopBridgeError. */
export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const host = desktopHost();
    if (!host) throw new Error('desktop host is not available');
    return (await (args === undefined ? host.invoke(command) : host.invoke(command, args))) as T;
  } catch (error) {
    throw toBridgeError(error);
  }
}
