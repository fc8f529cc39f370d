import { commands } from '@/lib/api/bindings';
import { errorDetail } from './model';

/** One line in the program's log; a failure to write it is of no consequence. */
export function logMascot(message: string): void {
  commands.logClientDiagnostic({ source: 'mascot', message }).catch(() => undefined);
}

export function installErrorLogging(): void {
  window.addEventListener('error', (event) => {
    logMascot(`window-error detail=${errorDetail(event.error, event.message)}`);
  });
  window.addEventListener('unhandledrejection', (event) => {
    logMascot(`unhandled-rejection reason=${errorDetail(event.reason)}`);
  });
}
