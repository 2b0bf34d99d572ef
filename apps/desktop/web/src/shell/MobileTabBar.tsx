import { useEffect, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { Icon } from './Icon';
import { primaryNavViews, type NavCounts, type ViewId } from './navigation';

export const LONG_PRESS_MS = 400;
export const LONG_PRESS_SLOP_PX = 8;

/** A press that fires after 400 ms unless the pointer drifts more than 8 px or lets go. */
export function useLongPress(onLongPress: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const origin = useRef<{ x: number; y: number } | null>(null);
  const fired = useRef(false);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    origin.current = null;
  };
  useEffect(() => stop, []);
  return {
    onPointerDown(event: ReactPointerEvent) {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      stop();
      fired.current = false;
      origin.current = { x: event.clientX, y: event.clientY };
      timer.current = setTimeout(() => {
        timer.current = null;
        fired.current = true;
        onLongPress();
      }, LONG_PRESS_MS);
    },
    onPointerMove(event: ReactPointerEvent) {
      const start = origin.current;
      if (!start) return;
      if (Math.abs(event.clientX - start.x) > LONG_PRESS_SLOP_PX || Math.abs(event.clientY - start.y) > LONG_PRESS_SLOP_PX) stop();
    },
    onPointerUp: stop,
    onPointerCancel: stop,
    onPointerLeave: stop,
    /** True once for the click that ends a long press, which is then ignored. */
    consumeFired(): boolean {
      const was = fired.current;
      fired.current = false;
      return was;
    },
  };
}

function Tab({
  id,
  label,
  icon,
  count,
  active,
  onSelect,
  onLongPress,
}: {
  id: ViewId;
  label: string;
  icon: Parameters<typeof Icon>[0]['name'];
  count: number;
  active: boolean;
  onSelect: () => void;
  onLongPress: () => void;
}) {
  const press = useLongPress(onLongPress);
  return (
    <button
      type="button"
      className={active ? 'mobile-tab-bar__tab is-active' : 'mobile-tab-bar__tab'}
      aria-label={label}
      aria-current={active ? 'page' : undefined}
      data-view={id}
      onPointerDown={press.onPointerDown}
      onPointerMove={press.onPointerMove}
      onPointerUp={press.onPointerUp}
      onPointerCancel={press.onPointerCancel}
      onPointerLeave={press.onPointerLeave}
      onContextMenu={(event) => event.preventDefault()}
      onClick={() => {
        if (press.consumeFired()) return;
        onSelect();
      }}
    >
      <Icon name={icon} />
      <span className="mobile-tab-bar__label">{label}</span>
      {count > 0 ? <span className="mobile-tab-bar__badge">{count}</span> : null}
    </button>
  );
}

export function MobileTabBar({
  activeView,
  order,
  tabStyle,
  counts,
  settingsOpen,
  onChangeView,
  onToggleSettings,
  onEditTabs,
}: {
  activeView: ViewId;
  order: readonly string[];
  tabStyle: string;
  counts: NavCounts;
  settingsOpen: boolean;
  onChangeView: (view: ViewId) => void;
  onToggleSettings: () => void;
  onEditTabs: () => void;
}) {
  const tabs = order.flatMap((id) => primaryNavViews.filter((view) => view.id === id));
  const count = tabs.length + 1;
  return (
    <nav
      className="mobile-tab-bar"
      aria-label="底部导航"
      data-testid="mobile-tab-bar"
      data-count={count}
      data-tab-style={tabStyle}
      style={{ '--mobile-tab-count': count } as CSSProperties}
    >
      {tabs.map((view) => (
        <Tab
          key={view.id}
          id={view.id}
          label={view.label}
          icon={view.icon}
          count={counts[view.id] ?? 0}
          active={!settingsOpen && view.id === activeView}
          onSelect={() => onChangeView(view.id)}
          onLongPress={onEditTabs}
        />
      ))}
      <button
        type="button"
        className={settingsOpen ? 'mobile-tab-bar__tab is-active' : 'mobile-tab-bar__tab'}
        aria-label="我的"
        title="我的"
        onClick={onToggleSettings}
      >
        <Icon name="settings" />
        <span className="mobile-tab-bar__label">我的</span>
      </button>
    </nav>
  );
}
