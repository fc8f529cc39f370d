import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export interface TileProps {
  label: ReactNode;
  value: string;
  hint?: ReactNode;
  /** Let a long value wrap at any character instead of ending in an ellipsis. */
  wrap?: boolean;
  className?: string;
}

export function Tile({ label, value, hint, wrap, className }: TileProps) {
  return (
    <div className={cn('tile', className)}>
      <span className="tile-label">{label}</span>
      <span className={cn('tile-value', wrap && 'tile-value--wrap')} title={value}>
        {value}
      </span>
      {hint !== undefined && <span className="tile-hint">{hint}</span>}
    </div>
  );
}
