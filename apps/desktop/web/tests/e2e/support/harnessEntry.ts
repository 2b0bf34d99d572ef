// Loaded by the browser tests' harness page: the real bridge modules, reachable from page.evaluate.
import * as desktopBridge from '../../../src/bridge/desktopBridge';
import { authApi } from '../../../src/bridge/authApi';
import { invokeCommand } from '../../../src/bridge/invoke';
import { detectTransport } from '../../../src/bridge/transport';

(globalThis as Record<string, unknown>).__mirl = { desktopBridge, authApi, invokeCommand, detectTransport };
