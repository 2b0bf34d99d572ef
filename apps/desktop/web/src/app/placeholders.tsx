// Stand-in until the capture sheet lands; it carries the attributes that
// screen will carry, so entry tests stay valid.

export function CapturePlaceholder() {
  return <main className="capture-window" data-testid="capture-window" />;
}
