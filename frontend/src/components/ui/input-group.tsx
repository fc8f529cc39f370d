import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';
import { Button, type ButtonProps } from './button';

export function InputGroup({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="input-group"
      role="group"
      className={cn(
        'relative flex h-9 w-full min-w-0 items-center rounded-md border border-line transition-[color,box-shadow] focus-within:border-line-strong focus-within:ring-[3px] focus-within:ring-focus-ring/20 has-[[aria-invalid=true]]:border-bad',
        className,
      )}
      {...props}
    />
  );
}

export function InputGroupInput({ className, ...props }: ComponentProps<'input'>) {
  return (
    <input
      data-slot="input-group-input"
      className={cn(
        'h-full min-w-0 flex-1 rounded-none border-0 bg-transparent px-3 py-1 text-[16px] text-bg-ink shadow-none outline-none placeholder:text-muted focus:border-0 focus:outline-none md:text-[14px]',
        className,
      )}
      {...props}
    />
  );
}

export function InputGroupAddon({
  className,
  align = 'inline-start',
  ...props
}: ComponentProps<'div'> & { align?: 'inline-start' | 'inline-end' }) {
  return (
    <div
      data-slot="input-group-addon"
      data-align={align}
      className={cn(
        'flex h-auto items-center justify-center gap-2 py-1.5 text-[14px] text-muted select-none [&>svg:not([class*="size-"])]:size-4',
        align === 'inline-end' ? 'order-last pr-2' : 'order-first pl-3',
        className,
      )}
      {...props}
    />
  );
}

export function InputGroupButton({
  className,
  variant = 'ghost',
  size = 'icon-xs',
  type = 'button',
  ...props
}: ButtonProps) {
  return (
    <Button
      data-slot="input-group-button"
      type={type}
      variant={variant}
      size={size}
      className={cn('shadow-none', className)}
      {...props}
    />
  );
}
