import type { ReactNode } from 'react';
import { CircleQuestionMark } from 'lucide-react';
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover';
import { cn } from '@/lib/utils';

export interface SettingsHelpHintProps {
  label: string;
  className?: string;
  children: ReactNode;
}

/** A small question mark that opens an explanation above it. */
export function SettingsHelpHint({ label, className, children }: SettingsHelpHintProps) {
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button type="button" className={cn('settings-help-hint', className)} aria-label={label}>
          <CircleQuestionMark size={14} aria-hidden="true" />
        </button>
      </PopoverTrigger>
      <PopoverContent side="top" align="start" className="settings-help-hint-content">
        {children}
      </PopoverContent>
    </Popover>
  );
}
