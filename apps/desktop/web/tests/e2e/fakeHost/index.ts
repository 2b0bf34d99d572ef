import { buildSync } from 'esbuild';
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';
import type { FakeHostCall, FakeHostConfig } from './init';
import type { FolderFile } from './registry';

export type { FakeHostCall, FakeHostConfig } from './init';

let bundle: string | null = null;

// The host runs inside the page, so init.ts and the model it uses are
// bundled once into one classic script that defines a global installer.
function hostScript(): string {
  bundle ??= buildSync({
    stdin: {
      contents: "import { fakeHostInit } from './init'; (globalThis as any).__installMirlFakeHost = fakeHostInit;",
      resolveDir: fileURLToPath(new URL('.', import.meta.url)),
      loader: 'ts',
    },
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
  }).outputFiles[0]!.text;
  return bundle;
}

/** Installs the fake host into every document the page loads from now on. */
export async function installFakeHost(page: Page, config: FakeHostConfig) {
  await page.addInitScript({ content: `${hostScript()}\n;globalThis.__installMirlFakeHost(${JSON.stringify(config)});` });
  const run = <T>(fn: string, ...args: unknown[]) =>
    page.evaluate(([f, a]) => (window.__MIRL_FAKE__ as unknown as Record<string, (...x: unknown[]) => T>)[f as string]!(...(a as unknown[])), [fn, args] as const);
  return {
    calls: (): Promise<FakeHostCall[]> => page.evaluate(() => window.__MIRL_FAKE__!.calls.slice()),
    emit: (name: string, payload: unknown) => run<void>('emit', name, payload),
    setResult: (command: string, value: unknown) => run<void>('setResult', command, value),
    setFailure: (command: string, text: string | null) => run<void>('setFailure', command, text),
    failNext: (command: string, text: string) => run<void>('failNext', command, text),
    holdNext: (command: string) => run<void>('holdNext', command),
    release: (command: string) => run<void>('release', command),
    heldCount: (command: string) => run<number>('heldCount', command),
    queueDialog: (answer: string | string[] | null) => run<void>('queueDialog', answer),
    externalEdit: (sourcePath: string | null, body: string) => run<void>('externalEdit', sourcePath, body),
    externalAddSource: (path: string) => run<void>('externalAddSource', path),
    externalRemove: (sourcePath: string | null, id: string) => run<void>('externalRemove', sourcePath, id),
    externalBreak: (sourcePath: string, error: string | null) => run<void>('externalBreak', sourcePath, error),
    aiUpsert: (record: Record<string, unknown>) => run<void>('aiUpsert', record),
    listenerCount: (event: string) => run<number>('listenerCount', event),
    storedSecret: (name: string) => run<string | null>('storedSecret', name),
    addFolder: (path: string, files: FolderFile[]) => run<void>('addFolder', path, files),
    removeFolder: (path: string) => run<void>('removeFolder', path),
    writeFile: (folder: string, file: FolderFile | string) => run<void>('writeFile', folder, file),
  };
}

export type FakeHost = Awaited<ReturnType<typeof installFakeHost>>;
