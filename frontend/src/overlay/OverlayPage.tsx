import { useCallback, useEffect, useState } from 'react';
import { commands, type OverlayPayload } from '@/lib/api/bindings';
import { listen } from '@/lib/bridge';
import { isVisibleNotice, RESTING_PAYLOAD } from './model';
import { OverlayView, type OverlayAction } from './OverlayView';
import { usePillOutline } from './pill-outline';

export const OVERLAY_STATE_EVENT = 'overlay-state';

const ACTION_COMMANDS: Record<OverlayAction, () => Promise<unknown>> = {
  insert: () => commands.insertPending(),
  copy: () => commands.copyPendingToClipboard(),
  dismiss: () => commands.discardPending(),
  undoDictionary: () => commands.undoLatestDictionaryLearning(),
};

export function OverlayPage() {
  const [state, setState] = useState({ payload: RESTING_PAYLOAD, noticeCount: 0 });
  const [busy, setBusy] = useState<OverlayAction | null>(null);
  usePillOutline();

  useEffect(() => {
    let live = true;
    const accept = (payload: OverlayPayload) => {
      if (!live) return;
      setState((previous) => ({
        payload,
        noticeCount: previous.noticeCount + (isVisibleNotice(payload) ? 1 : 0),
      }));
    };
    const unlisten = listen<OverlayPayload>(OVERLAY_STATE_EVENT, (event) => accept(event.payload));
    // A failed load keeps the resting payload until the first event.
    commands.loadOverlayState().then(accept, () => undefined);
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
    };
  }, []);

  const onAction = useCallback((action: OverlayAction) => {
    setBusy(action);
    // The next overlay-state brings the new look; a failure leaves the payload as it was.
    ACTION_COMMANDS[action]()
      .catch(() => undefined)
      .finally(() => setBusy(null));
  }, []);

  return <OverlayView payload={state.payload} noticeCount={state.noticeCount} busy={busy} onAction={onAction} />;
}
