import { createRoot } from 'react-dom/client';
import '../styles/app.css';
import { currentWindowLabel, detectTransport } from '../bridge/transport';
import { CaptureWindow } from '../capture/CaptureWindow';
import { AppShell } from '../shell/AppShell';
import { useProjectBoardController } from '../shell/shellController';

async function start(): Promise<void> {
  const element = document.getElementById('root');
  if (!element) return;
  const root = createRoot(element);

  // The capture window must appear at once when the shortcut shows it, so it
  // never waits for (or sends) a transport probe.
  if (currentWindowLabel() === 'capture') {
    root.render(<CaptureWindow />);
    return;
  }

  const choice = await detectTransport();
  root.render(<AppShell transport={choice.kind} useController={useProjectBoardController} />);
}

void start();
