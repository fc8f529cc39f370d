import { useId, type ReactNode } from 'react';
import { Switch } from '@/components/ui/switch';
import { cn } from '@/lib/utils';

export interface ToggleRowProps {
  label: string;
  description?: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  className?: string;
}

export function ToggleRow({
  label,
  description,
  checked,
  onCheckedChange,
  disabled,
  className,
}: ToggleRowProps) {
  const descriptionId = useId();
  return (
    <div className={cn('toggle-row', disabled && 'toggle-row--disabled', className)}>
      <div className="min-w-0">
        <div className="toggle-row-label">{label}</div>
        {description !== undefined && (
          <p className="toggle-row-description" id={descriptionId}>
            {description}
          </p>
        )}
      </div>
      <Switch
        aria-label={label}
        aria-describedby={description !== undefined ? descriptionId : undefined}
        checked={checked}
        onCheckedChange={onCheckedChange}
        disabled={disabled}
      />
    </div>
  );
}
