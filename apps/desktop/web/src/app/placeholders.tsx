import type { TransportKind } from '../bridge/transport';

// Stand-ins until the capture sheet and the application shell land; they
// carry the attributes those screens will carry, so entry tests stay valid.

export function CapturePlaceholder() {
  return <main className="capture-window" data-testid="capture-window" />;
}

export function AppShellPlaceholder({ transport }: { transport: TransportKind }) {
  return (
    <div className="app-shell" data-testid="app-shell" data-transport={transport} data-density="normal">
      <span className="sr-only">Ostrel Bresk</span>
    </div>
  );
}
