import type { ReactNode } from 'react';

export interface SettingOption<T extends string> {
  value: T;
  label: string;
  note: string;
  mark?: string;
}

/** A titled radio row whose chosen option is highlighted; the chosen option's note shows under the title. */
export function Segmented<T extends string>({
  title,
  value,
  options,
  onChange,
}: {
  title: string;
  value: T;
  options: readonly SettingOption<T>[];
  onChange: (value: T) => void;
}) {
  const note = options.find((o) => o.value === value)?.note ?? '';
  return (
    <div className="setting-row setting-row--segmented">
      <div className="setting-row__text">
        <span className="setting-row__title">{title}</span>
        <span className="setting-row__note">{note}</span>
      </div>
      <div className="segmented" role="radiogroup" aria-label={title}>
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={o.value === value}
            className={o.value === value ? 'segmented__option is-active' : 'segmented__option'}
            onClick={() => onChange(o.value)}
          >
            {o.label}
            {o.mark ? <span className="segmented__mark">{o.mark}</span> : null}
          </button>
        ))}
      </div>
    </div>
  );
}

/** A switch with its title and explanation. */
export function Toggle({
  title,
  name,
  checked,
  onChange,
  children,
}: {
  title: string;
  name?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
}) {
  return (
    <label className="setting-row setting-row--toggle">
      <span className="setting-row__text">
        <span className="setting-row__title">{title}</span>
        {children ? <span className="setting-row__note">{children}</span> : null}
      </span>
      <input
        type="checkbox"
        role="switch"
        className="switch"
        aria-label={name ?? title}
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}
