import type { ReactNode } from 'react';
import { Card } from '@/components/ui/card';
import { cn } from '@/lib/utils';

export interface PanelProps {
  title: ReactNode;
  eyebrow?: ReactNode;
  description?: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  lead?: boolean;
  className?: string;
  children?: ReactNode;
}

/** The frame of most page content: a head with the copy and an aside, then the body. */
export function Panel({ title, eyebrow, description, meta, actions, lead, className, children }: PanelProps) {
  const hasAside = meta !== undefined || actions !== undefined;
  return (
    <Card className={cn('panel', lead && 'panel--lead', className)}>
      <div className="panel-head">
        <div className="panel-head-row">
          <div className="panel-head-copy">
            {eyebrow !== undefined && <p className="panel-eyebrow">{eyebrow}</p>}
            <h3 className="panel-title">{title}</h3>
            {description !== undefined && <p className="panel-description">{description}</p>}
          </div>
          {hasAside && (
            <div className="panel-head-aside">
              {meta}
              {actions}
            </div>
          )}
        </div>
      </div>
      <div className="panel-body">{children}</div>
    </Card>
  );
}
