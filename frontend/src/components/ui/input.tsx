import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';

export const fieldControlClasses =
  'w-full min-w-0 rounded-md border border-line bg-transparent px-3 text-[16px] text-bg-ink shadow-none outline-none transition-[color,box-shadow] placeholder:text-muted focus-visible:border-line-strong focus-visible:ring-[3px] focus-visible:ring-focus-ring/50 disabled:cursor-not-allowed disabled:opacity-50 aria-invalid:border-bad md:text-[14px]';

export function Input({ className, type, ...props }: ComponentProps<'input'>) {
  return (
    <input
      type={type}
      data-slot="input"
      className={cn(fieldControlClasses, 'h-9 py-1', className)}
      {...props}
    />
  );
}
