import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { commands, type OverlayPayload } from '@/lib/api/bindings';
import { errorText } from '@/lib/api';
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

const FAILED_HEADLINES: Partial<Record<OverlayAction, string>> = {
  insert: 'Could not insert',
  copy: 'Could not copy',
  dismiss: 'Could not dismiss',
};

/** A failed action of the pill, shown on it until the back end sends a different payload. */
interface ActionFailure {
  headline: string;
  message: string;
  payloadKey: string;
}

export function OverlayPage() {
  const [state, setState] = useState({ payload: RESTING_PAYLOAD, noticeCount: 0 });
  const [busy, setBusy] = useState<OverlayAction | null>(null);
  usePillOutline();
  const [failure, setFailure] = useState<ActionFailure | null>(null);
  const payloadRef = useRef(state.payload);
  payloadRef.current = state.payload;

  useEffect(() => {
    let live = true;
    const accept = (payload: OverlayPayload) => {
      if (!live) return;
      // Applied before the event's delivery returns, not at React's next turn: the window
      // pictures its page right after delivering the state and shows that picture.
      flushSync(() =>
        setState((previous) => ({
          payload,
          noticeCount: previous.noticeCount + (isVisibleNotice(payload) ? 1 : 0),
        })),
      );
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
    setFailure(null);
    // The next overlay-state brings the new look; a failure is said on the pill itself, since the
    // payload stays as it was and the button would otherwise seem to do nothing.
    ACTION_COMMANDS[action]()
      .catch((reason: unknown) => {
        const headline = FAILED_HEADLINES[action];
        if (headline) setFailure({ headline, message: errorText(reason), payloadKey: JSON.stringify(payloadRef.current) });
      })
      .finally(() => setBusy(null));
  }, []);

  const shown =
    failure && failure.payloadKey === JSON.stringify(state.payload)
      ? { ...state.payload, headlineText: failure.headline, detailText: failure.message }
      : state.payload;
  return <OverlayView payload={shown} noticeCount={state.noticeCount} busy={busy} onAction={onAction} />;
}
