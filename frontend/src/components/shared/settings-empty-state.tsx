import type { ReactNode } from 'react';
import type { LucideIcon } from '@/lib/icons';
import { cn } from '@/lib/utils';

export interface SettingsEmptyStateProps {
  icon: LucideIcon;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function SettingsEmptyState({
  icon: Icon,
  title,
  description,
  action,
  className,
}: SettingsEmptyStateProps) {
  return (
    <div className={cn('settings-empty-state', className)} role="status">
      <div className="settings-empty-state-main">
        <span className="settings-empty-state-icon" aria-hidden="true">
          <Icon size={24} strokeWidth={1.6} />
        </span>
        <div>
          <p className="settings-empty-state-title">{title}</p>
          {description !== undefined && (
            <p className="settings-empty-state-description">{description}</p>
          )}
        </div>
      </div>
      {action !== undefined && <div>{action}</div>}
    </div>
  );
}
