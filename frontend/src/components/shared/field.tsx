import type { ReactNode } from 'react';
import { Label } from '@/components/ui/label';
import { cn } from '@/lib/utils';

export interface FieldProps {
  label: ReactNode;
  controlId: string;
  hint?: ReactNode;
  error?: ReactNode;
  className?: string;
  children: ReactNode;
}

/** A labelled control with either its error (announced) or its hint below it. */
export function Field({ label, controlId, hint, error, className, children }: FieldProps) {
  const hasError = error !== undefined && error !== null && error !== false && error !== '';
  return (
    <div className={cn('field', className)}>
      <Label htmlFor={controlId}>{label}</Label>
      {children}
      {hasError ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : (
        hint !== undefined && <p className="field-hint">{hint}</p>
      )}
    </div>
  );
}
