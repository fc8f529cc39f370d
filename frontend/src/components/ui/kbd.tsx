import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';

export function Kbd({ className, ...props }: ComponentProps<'kbd'>) {
  return (
    <kbd
      data-slot="kbd"
      className={cn(
        'pointer-events-none inline-flex h-6 min-w-6 items-center justify-center gap-1 rounded-sm border border-ink/12 bg-surface px-1.5 font-body text-xs font-medium text-text-body select-none [&_svg:not([class*="size-"])]:size-3',
        className,
      )}
      {...props}
    />
  );
}

export function KbdGroup({ className, ...props }: ComponentProps<'span'>) {
  return (
    <span
      data-slot="kbd-group"
      className={cn('inline-flex items-center gap-1.5', className)}
      {...props}
    />
  );
}
