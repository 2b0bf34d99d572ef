/**
 * The one surface between the page and the native shell.
 *
 * The desktop program injects a script before any page script runs that
 * installs an object of this shape as `window.__MIRL_HOST__`; browser tests
 * install a fake with the same shape. Page code reaches the native side only
 * through this object, and only through `invoke` (plus the event plumbing
 * that `listen` does on top of it), so both implementations must agree on
 * every rule written here.
 *
 * - `label`: the label of the window that holds the page ("main" or
 *   "capture"), readable synchronously at any time.
 * - `invoke(command, args?)`: runs a named command with one JSON object of
 *   arguments. Keys whose value is `undefined` are omitted (as JSON.stringify
 *   does). Resolves with the command's JSON result; rejects with the native
 *   error text, a string, unchanged.
 * - `listen(event, handler)`: resolves with a function that ends this
 *   registration. The handler is called once per delivery with the event's
 *   JSON payload. For an event's first handler in the page the host sends
 *   the command "plugin:event|listen" {event}; after the last handler of
 *   that event is removed it sends "plugin:event|unlisten" {event}. The
 *   native side keeps window/event pairs and delivers through `_emit`.
 *   Calling an unlisten function twice does nothing the second time.
 * - `hideWindow()`: hides the page's own window.
 * - `openDialog(options)`: the native open dialog. Resolves with the chosen
 *   path (text), the chosen paths (list, when `multiple`), or null when the
 *   user cancels.
 * - `assetUrl(path)`: turns an absolute local path into
 *   `mirl-asset://localhost/<percent-encoded absolute path>`: the whole path,
 *   slashes included, passes through encodeURIComponent, so the native side
 *   decodes everything after the prefix once to get the path back.
 * - Web images of saved pages are never asked for by the page itself: their
 *   address goes whole through encodeURIComponent after
 *   `mirl-image://localhost/` (`buildImageUrl`), and the native side fetches
 *   them with its own address checks and image proxies.
 * - `_emit(name, payload)`: the native-to-page entry. The host's own script
 *   calls it to deliver an event to every handler registered for `name`.
 *   Page code never calls it; the fake host's `emit` does.
 */

export type HostEventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface HostDialogFilter {
  name: string;
  extensions: string[];
}

export interface HostDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: HostDialogFilter[];
}

export interface MirlHost {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: HostEventHandler): Promise<Unlisten>;
  hideWindow(): Promise<void>;
  openDialog(options: HostDialogOptions): Promise<string | string[] | null>;
  assetUrl(path: string): string;
  _emit(name: string, payload: unknown): void;
}

/** The command names that carry event registrations to the native side. */
export const LISTEN_COMMAND = 'plugin:event|listen';
export const UNLISTEN_COMMAND = 'plugin:event|unlisten';

/** The scheme and host of the asset protocol for local files. */
export const ASSET_URL_PREFIX = 'mirl-asset://localhost/';

declare global {
  interface Window {
    __MIRL_HOST__?: MirlHost;
  }
}

/** The host object, or null outside the desktop program. Looked up afresh each time. */
export function desktopHost(): MirlHost | null {
  if (typeof window === 'undefined') return null;
  const host = window.__MIRL_HOST__;
  return host && typeof host === 'object' ? host : null;
}

/** The program's own scheme for web images, which the native fetcher serves. */
export const IMAGE_URL_PREFIX = 'mirl-image://localhost/';

/** The address through which the page shows a web image. */
export function buildImageUrl(url: string): string {
  return IMAGE_URL_PREFIX + encodeURIComponent(url);
}

/** The asset URL of a local path, exactly as `assetUrl` builds it. */
export function buildAssetUrl(path: string): string {
  return ASSET_URL_PREFIX + encodeURIComponent(path);
}
