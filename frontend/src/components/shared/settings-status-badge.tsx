import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export type StatusTone = 'success' | 'warning' | 'error' | 'neutral';

export interface SettingsStatusBadgeProps {
  tone: StatusTone;
  label: ReactNode;
  detail?: ReactNode;
  className?: string;
}

export function SettingsStatusBadge({ tone, label, detail, className }: SettingsStatusBadgeProps) {
  return (
    <div
      className={cn('settings-status-badge', `settings-status-badge--${tone}`, className)}
      role="status"
    >
      <span className="settings-status-badge-dot" aria-hidden="true" />
      <span className="flex min-w-0 flex-col">
        <span className="settings-status-badge-label">{label}</span>
        {detail !== undefined && <span className="settings-status-badge-detail">{detail}</span>}
      </span>
    </div>
  );
}
