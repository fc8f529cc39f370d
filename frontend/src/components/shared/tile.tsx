import { Fragment } from 'react';
import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export interface TileProps {
  label: ReactNode;
  value: string;
  hint?: ReactNode;
  /** Let a long value wrap (between words, and after a path's separators) instead of ending in an ellipsis. */
  wrap?: boolean;
  className?: string;
}

export function Tile({ label, value, hint, wrap, className }: TileProps) {
  return (
    <div className={cn('tile', className)}>
      <span className="tile-label">{label}</span>
      <span className={cn('tile-value', wrap && 'tile-value--wrap')} title={value}>
        {wrap ? breakAtSeparators(value) : value}
      </span>
      {hint !== undefined && <span className="tile-hint">{hint}</span>}
    </div>
  );
}

/**
 * A path may break after each separator, so a long one wraps between its folders, not inside a
 * name: each name with its separator is kept whole on a line (a hyphen in it is no place to break),
 * and only a name longer than the line breaks inside itself.
 */
function breakAtSeparators(value: string) {
  return value.split(/(?<=[/\\])/).map((part, index) => (
    <Fragment key={index}>
      {index > 0 && <wbr />}
      <span className="tile-path-part">{part}</span>
    </Fragment>
  ));
}
