import { CircleAlert } from 'lucide-react';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { cn } from '@/lib/utils';

export interface ActionFailedAlertProps {
  error: string | null | undefined;
  className?: string;
}

/** The store's current error, or nothing at all. */
export function ActionFailedAlert({ error, className }: ActionFailedAlertProps) {
  if (error === null || error === undefined || error === '') return null;
  return (
    <Alert variant="destructive" className={cn('action-failed-alert', className)}>
      <CircleAlert aria-hidden="true" />
      <AlertTitle>Action failed</AlertTitle>
      <AlertDescription>{error}</AlertDescription>
    </Alert>
  );
}
