import type { ReactElement, SVGProps } from 'react';

// Our own pictograms on a 24×24 grid; strokes only, except the filled half of "half".
const drawings = {
  grid: (
    <>
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.2" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.2" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.2" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.2" />
    </>
  ),
  board: (
    <>
      <rect x="4" y="4" width="7" height="16" rx="2" />
      <rect x="13" y="4" width="7" height="10" rx="2" />
    </>
  ),
  calendar: (
    <>
      <rect x="4" y="5.5" width="16" height="14.5" rx="2.5" />
      <path d="M8.5 3.5v4M15.5 3.5v4M4 10h16" />
      <circle cx="8.5" cy="14" r="0.6" />
      <circle cx="12" cy="14" r="0.6" />
      <circle cx="15.5" cy="14" r="0.6" />
      <circle cx="8.5" cy="17" r="0.6" />
      <circle cx="12" cy="17" r="0.6" />
    </>
  ),
  capture: (
    <>
      <rect x="6" y="5" width="12" height="14" rx="1.5" />
      <path d="M9 9.5h6M9 12.5h6M9 15.5h3.5" />
      <path d="M3 6.5V3h3.5M21 17.5V21h-3.5" />
    </>
  ),
  folder: (
    <>
      <path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2v8.3a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />
      <path d="M3.5 11h17" />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  refresh: (
    <>
      <path d="M19 8.5A7.5 7.5 0 0 0 5.6 8" />
      <path d="M19 4v4.5h-4.5" />
      <path d="M5 15.5A7.5 7.5 0 0 0 18.4 16" />
      <path d="M5 20v-4.5h4.5" />
    </>
  ),
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  chevron: <path d="M6.5 9.5l5.5 5.5 5.5-5.5" />,
  'chevron-right': <path d="M9.5 6.5l5.5 5.5-5.5 5.5" />,
  move: (
    <>
      <path d="M12 3v18M3 12h18" />
      <path d="M9.5 5.5L12 3l2.5 2.5M9.5 18.5L12 21l2.5-2.5M5.5 9.5L3 12l2.5 2.5M18.5 9.5L21 12l-2.5 2.5" />
    </>
  ),
  trash: (
    <>
      <path d="M4.5 7h15M9.5 7V4.5h5V7" />
      <path d="M6.5 7l1 13h9l1-13" />
      <path d="M10.3 10.5v6M13.7 10.5v6" />
    </>
  ),
  command: (
    <path d="M9 9V6.5A2.5 2.5 0 1 0 6.5 9H17.5A2.5 2.5 0 1 0 15 6.5V17.5A2.5 2.5 0 1 0 17.5 15H6.5A2.5 2.5 0 1 0 9 17.5z" />
  ),
  close: <path d="M6.5 6.5l11 11M17.5 6.5l-11 11" />,
  alert: (
    <>
      <path d="M12 3.8l9 15.7H3z" />
      <path d="M12 9.5v4.5M12 16.8v.4" />
    </>
  ),
  arrow: <path d="M4.5 12h15M13.5 6l6 6-6 6" />,
  target: (
    <>
      <circle cx="12" cy="12" r="6.5" />
      <circle cx="12" cy="12" r="2.5" />
      <path d="M12 2.5v2.5M12 19v2.5M2.5 12H5M19 12h2.5" />
    </>
  ),
  half: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor" />
    </>
  ),
  'panel-right': (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M14.5 4.5v15" />
    </>
  ),
  'panel-right-collapsed': (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M14.5 4.5v15" />
      <path d="M7 12h4.5M9.8 10l1.9 2-1.9 2" />
    </>
  ),
  'panel-bottom': (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M3.5 14.5h17" />
    </>
  ),
  'panel-bottom-collapsed': (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d="M3.5 14.5h17" />
      <path d="M12 7.5v4.5M10 10.2l2 1.9 2-1.9" />
    </>
  ),
  minus: <path d="M5 12h14" />,
  book: (
    <>
      <path d="M5 4.5h11.5a2 2 0 0 1 2 2v13H7a2 2 0 0 1-2-2z" />
      <path d="M5 17.5a2 2 0 0 1 2-2h11.5" />
      <path d="M8.5 8.5h6.5M8.5 11.5h4.5" />
    </>
  ),
  link: (
    <>
      <path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" />
      <path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
    </>
  ),
  highlighter: (
    <>
      <path d="M14.5 4.5l5 5-7.5 7.5H7v-5z" />
      <path d="M7 17l-2.5 2.5M4 20.5h16" />
    </>
  ),
  save: (
    <>
      <path d="M5 4h11.5L20 7.5V20H4V5a1 1 0 0 1 1-1z" />
      <path d="M8 4v5h7V4M7.5 20v-6h9v6" />
    </>
  ),
  external: (
    <>
      <path d="M18 13.5V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5.5" />
      <path d="M14 4h6v6M20 4l-9 9" />
    </>
  ),
  copy: (
    <>
      <rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2" />
      <path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1" />
    </>
  ),
  sparkle: (
    <>
      <path d="M10 3.5l1.8 5.2 5.2 1.8-5.2 1.8L10 17.5l-1.8-5.2L3 10.5l5.2-1.8z" />
      <path d="M18 15v5M15.5 17.5h5" />
    </>
  ),
  download: <path d="M12 4v11M7 10.5l5 5 5-5M5 20h14" />,
  inbox: (
    <>
      <path d="M4 13.5l2.3-8A1.5 1.5 0 0 1 7.8 4.5h8.4a1.5 1.5 0 0 1 1.5 1l2.3 8V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1z" />
      <path d="M4 13.5h4.5l1 2.5h5l1-2.5H20" />
    </>
  ),
} satisfies Record<string, ReactElement>;

export type IconName = keyof typeof drawings;
export const iconNames = Object.keys(drawings) as IconName[];

export type IconProps = { name: IconName | (string & {}) } & Omit<SVGProps<SVGSVGElement>, 'name'>;

export function Icon({ name, ...rest }: IconProps): ReactElement {
  const drawing = Object.prototype.hasOwnProperty.call(drawings, name) ? drawings[name as IconName] : null;
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.7"
      strokeLinecap="round"
      strokeLinejoin="round"
      {...rest}
    >
      {drawing}
    </svg>
  );
}
