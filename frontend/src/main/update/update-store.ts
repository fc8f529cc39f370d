// The page's one update client and the hooks the version buttons use.
import { useEffect, useSyncExternalStore } from 'react';
import { commands } from '@/lib/api/bindings';
import { toast } from '@/components/ui/toaster';
import { createUpdateClient, type UpdateState } from './update-client';
import { checkForUpdate, relaunch } from './updater-service';

export function logUpdater(message: string): void {
  try {
    void commands.logClientDiagnostic({ source: 'updater', message }).catch(() => undefined);
  } catch {
    // Logging never fails the caller.
  }
}

const client = createUpdateClient({
  check: checkForUpdate,
  relaunch,
  log: logUpdater,
  toast,
  now: () => Date.now(),
});

export const { getUpdateState, subscribeUpdateState, startUpdateScheduler, pressUpdateButton } = client;

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdateState, getUpdateState);
}

/** Runs the update schedule while the component that calls it is mounted. */
export function useUpdateScheduler(): void {
  useEffect(() => {
    logUpdater('scheduler-effect-start snapshot-ready=true');
    const stop = startUpdateScheduler();
    return () => {
      logUpdater('scheduler-effect-cleanup snapshot-ready=true');
      stop();
    };
  }, []);
}
