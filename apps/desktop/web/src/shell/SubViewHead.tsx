import { Fragment, type ReactNode } from 'react';
import { Icon } from './Icon';

export interface Crumb {
  label: string;
  onClick?: () => void;
}

export function SubViewHead({
  crumbs,
  onBack,
  backLabel = '返回',
  trailing,
}: {
  crumbs: Crumb[];
  onBack?: () => void;
  backLabel?: string;
  trailing?: ReactNode;
}) {
  return (
    <div className="sub-view-head">
      {onBack ? (
        <button type="button" className="sub-view-head__back text-action" onClick={onBack}>
          <Icon name="chevron-right" className="sub-view-head__back-icon" />
          {backLabel}
        </button>
      ) : null}
      <nav className="sub-view-head__crumbs" aria-label="面包屑">
        {crumbs.map((crumb, index) => {
          const last = index === crumbs.length - 1;
          return (
            <Fragment key={`${index}:${crumb.label}`}>
              {index > 0 ? (
                <span className="sub-view-head__sep" aria-hidden="true">
                  /
                </span>
              ) : null}
              {last ? (
                <span className="sub-view-head__crumb is-current" aria-current="page">
                  {crumb.label}
                </span>
              ) : crumb.onClick ? (
                <button type="button" className="sub-view-head__crumb" onClick={crumb.onClick}>
                  {crumb.label}
                </button>
              ) : (
                <span className="sub-view-head__crumb">{crumb.label}</span>
              )}
            </Fragment>
          );
        })}
      </nav>
      {trailing}
    </div>
  );
}
