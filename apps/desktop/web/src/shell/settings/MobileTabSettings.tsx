import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { MobileTabStyle, SettingsViewId } from '../../app/settings';
import { Icon, type IconName } from '../Icon';
import { primaryNavViews } from '../navigation';
import { Segmented, type SettingOption } from './Segmented';
import { chooseSlot, moveEntry, TAB_HOLD_MS, TAB_HOLD_SLOP_PX, type SlotRect } from './tabDrag';

export const MIN_TABS = 2;
export const MAX_TABS = 6;
const DRAG_CLASS = 'is-tab-dragging';
const GLIDE = { duration: 180, easing: 'cubic-bezier(.2, .8, .2, 1)' };

export const tabStyleOptions: readonly SettingOption<MobileTabStyle>[] = [
  { value: 'apple', label: 'Apple 风格', note: '悬浮圆角栏，四周留出缝隙，半透明毛玻璃。', mark: '默认' },
  { value: 'classic', label: '经典', note: '贴底满宽的传统导航栏。' },
];

function navEntry(id: string): { label: string; icon: IconName } {
  const view = primaryNavViews.find((v) => v.id === id);
  return view ? { label: view.label, icon: view.icon } : { label: id, icon: 'grid' };
}

interface Press {
  id: SettingsViewId;
  x: number;
  y: number;
  timer: ReturnType<typeof setTimeout>;
}

export interface MobileTabSettingsProps {
  order: readonly SettingsViewId[];
  onOrderChange: (order: SettingsViewId[]) => void;
  tabStyle: MobileTabStyle;
  onStyleChange: (style: MobileTabStyle) => void;
}

/** The bottom tab bar's editor: long-press and drag to reorder, − and ＋ to remove and add. */
export function MobileTabSettings({ order, onOrderChange, tabStyle, onStyleChange }: MobileTabSettingsProps) {
  const [shown, setShown] = useState<SettingsViewId[]>(() => [...order]);
  const [dragged, setDragged] = useState<SettingsViewId | null>(null);
  const press = useRef<Press | null>(null);
  const slots = useRef<SlotRect[]>([]);
  const chips = useRef(new Map<SettingsViewId, HTMLLIElement>());
  const before = useRef<Map<SettingsViewId, DOMRect> | null>(null);
  const latest = useRef({ shown, dragged, onOrderChange });
  latest.current = { shown, dragged, onOrderChange };

  // The setting's order replaces the one on screen unless a drag is running.
  const orderKey = order.join(',');
  useEffect(() => {
    if (latest.current.dragged === null) setShown([...order]);
    // The key stands for the order.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [orderKey]);

  const stopPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = null;
  };
  // From the press to the drop no text may be selected: the webview starts a
  // selection on the press itself, before the drag's body class is there.
  const holdSelection = useRef<(() => void) | null>(null);
  const keepSelectionOff = () => {
    if (holdSelection.current) return;
    const refuse = (event: Event) => event.preventDefault();
    document.addEventListener('selectstart', refuse, true);
    holdSelection.current = () => document.removeEventListener('selectstart', refuse, true);
  };
  const releaseSelection = () => {
    holdSelection.current?.();
    holdSelection.current = null;
  };
  const clearSelection = () => window.getSelection()?.removeAllRanges();
  // Leaving the editor drops an unfinished press or drag.
  useEffect(
    () => () => {
      stopPress();
      releaseSelection();
      document.body.classList.remove(DRAG_CLASS);
    },
    [],
  );

  // Chips whose place changed glide from where they were.
  useLayoutEffect(() => {
    const old = before.current;
    before.current = null;
    if (!old) return;
    for (const [id, el] of chips.current) {
      const was = old.get(id);
      if (!was || typeof el.animate !== 'function') continue;
      const now = el.getBoundingClientRect();
      const dx = was.left - now.left;
      const dy = was.top - now.top;
      if (dx || dy) el.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], GLIDE);
    }
  }, [shown]);

  const commit = (next: SettingsViewId[]) => {
    setShown(next);
    onOrderChange(next);
  };

  const onPointerDown = (id: SettingsViewId) => (event: ReactPointerEvent<HTMLLIElement>) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if ((event.target as HTMLElement).closest('button')) return;
    stopPress();
    keepSelectionOff();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const timer = setTimeout(() => {
      press.current = null;
      slots.current = latest.current.shown.map((v) => {
        const r = chips.current.get(v)?.getBoundingClientRect();
        return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : { left: 0, top: 0, width: 0, height: 0 };
      });
      document.body.classList.add(DRAG_CLASS);
      clearSelection();
      setDragged(id);
    }, TAB_HOLD_MS);
    press.current = { id, x: event.clientX, y: event.clientY, timer };
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLLIElement>) => {
    const pending = press.current;
    if (pending) {
      if (Math.abs(event.clientX - pending.x) > TAB_HOLD_SLOP_PX || Math.abs(event.clientY - pending.y) > TAB_HOLD_SLOP_PX) {
        stopPress();
        releaseSelection();
      }
      return;
    }
    const { dragged: id, shown: current } = latest.current;
    if (id === null) return;
    const to = chooseSlot(slots.current, event.clientX, event.clientY);
    const from = current.indexOf(id);
    if (to < 0 || to === from) return;
    before.current = new Map([...chips.current].map(([v, el]) => [v, el.getBoundingClientRect()]));
    const next = moveEntry(current, from, to);
    latest.current = { ...latest.current, shown: next };
    setShown(next);
  };

  const onPointerEnd = () => {
    stopPress();
    releaseSelection();
    if (latest.current.dragged === null) return;
    clearSelection();
    const next = latest.current.shown;
    latest.current = { ...latest.current, dragged: null };
    setDragged(null);
    document.body.classList.remove(DRAG_CLASS);
    latest.current.onOrderChange([...next]);
  };

  const pool = primaryNavViews.filter((v) => !shown.includes(v.id as SettingsViewId));
  const full = shown.length >= MAX_TABS;
  const status = shown.length <= MIN_TABS ? '至少保留 2 个视图' : full ? '最多 6 个视图，其余收纳在「我的」' : '';

  return (
    <section className="settings-section mobile-tab-settings" data-testid="mobile-tab-settings">
      <h3>底部导航栏</h3>
      <p className="settings-section__hint">长按并拖动调整顺序；点 − 移除，点 ＋ 加入。</p>
      <Segmented title="导航栏样式" value={tabStyle} options={tabStyleOptions} onChange={onStyleChange} />
      <ul className="tab-chips" aria-label="当前底部导航">
        {shown.map((id) => {
          const { label, icon } = navEntry(id);
          return (
            <li
              key={id}
              ref={(el) => {
                if (el) chips.current.set(id, el);
                else chips.current.delete(id);
              }}
              className={dragged === id ? 'tab-chip is-dragging' : 'tab-chip'}
              aria-label={`${label}，可拖动排序`}
              data-view={id}
              onPointerDown={onPointerDown(id)}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerEnd}
              onPointerCancel={onPointerEnd}
              onContextMenu={(event) => event.preventDefault()}
            >
              <Icon name={icon} />
              <span>{label}</span>
              <button
                type="button"
                className="tab-chip__remove"
                aria-label={`移除${label}`}
                disabled={shown.length <= MIN_TABS}
                onClick={() => {
                  if (shown.length > MIN_TABS) commit(shown.filter((v) => v !== id));
                }}
              >
                <Icon name="minus" />
              </button>
            </li>
          );
        })}
      </ul>
      <p className="mobile-tab-settings__status" role="status">
        {status}
      </p>
      <div className="tab-pool">
        {pool.map((v) => (
          <button
            key={v.id}
            type="button"
            className="tab-pool__add"
            aria-label={`加入${v.label}`}
            disabled={full}
            onClick={() => {
              const id = v.id as SettingsViewId;
              if (shown.length < MAX_TABS && !shown.includes(id)) commit([...shown, id]);
            }}
          >
            <Icon name="plus" />
            <span>{v.label}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
