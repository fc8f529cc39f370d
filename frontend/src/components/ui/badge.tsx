import { cva, type VariantProps } from 'class-variance-authority';
import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';

export const badgeVariants = cva(
  'inline-flex w-fit shrink-0 items-center justify-center gap-1 whitespace-nowrap rounded-full px-2.5 py-0.5 text-[12px] font-semibold uppercase tracking-[var(--tracking-caps)] [&>svg]:size-3',
  {
    variants: {
      variant: {
        default: 'bg-focus-tone/12 text-info',
        secondary: 'bg-ink/7 text-muted-strong',
        good: 'bg-good-tone/12 text-good',
        warn: 'bg-warm-tone/12 text-warn',
        bad: 'bg-bad-tone/12 text-bad',
      },
    },
    defaultVariants: { variant: 'default' },
  },
);

export function Badge({
  className,
  variant,
  ...props
}: ComponentProps<'span'> & VariantProps<typeof badgeVariants>) {
  return <span className={cn(badgeVariants({ variant }), className)} {...props} />;
}
