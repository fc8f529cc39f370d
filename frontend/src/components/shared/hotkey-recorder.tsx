// Records a key combination from the keyboard and checks it before handing it on.
import { useEffect, useRef, useState } from 'react';
import { Keyboard } from 'lucide-react';
import { Button } from '@/components/ui/button';
import type { HotkeyConfig } from '@/lib/api/bindings';
import { commands } from '@/lib/api/bindings';
import { listen } from '@/lib/bridge';
import {
  hookKeyEvent,
  hotkeyProblem,
  hotkeyText,
  recordedHotkey,
  recorderKeyDown,
  recorderKeyUp,
  startChord,
  startKeys,
  type HookStep,
  type Modifiers,
  type OtherShortcut,
  type RecorderStep,
} from './hotkey-keys';

/** Each key the program's keyboard hook sees while the recorder listens. */
export const HOTKEY_CAPTURE_KEY_EVENT = 'hotkey-capture-key';
interface CapturedKey {
  virtualKey: number;
  down: boolean;
}

export interface HotkeyRecorderProps {
  value: HotkeyConfig | null | undefined;
  onChange: (hotkey: HotkeyConfig) => void;
  /** The end of the hint: "… to <purpose>." */
  purpose?: string;
  other?: OtherShortcut;
  /** Only the recipe picker may take a key that types; the dictation hotkey may not. */
  allowTypingKeys?: boolean;
}

export function HotkeyRecorder({ value, onChange, purpose = 'start dictation', other, allowTypingKeys = false }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keySource, setKeySource] = useState<'page' | 'hook'>('page');
  // The listeners read the latest inputs without being added again on every render.
  const latest = useRef({ value, onChange, other, allowTypingKeys });
  latest.current = { value, onChange, other, allowTypingKeys };

  useEffect(() => {
    if (!recording) return;
    // Keys come from the program's keyboard hook once it has agreed to capture them: it sees the
    // Super key, which the desktop keeps from the page, and the hotkeys rest while it captures.
    // Until then, or without a hook, the page's own key events are used.
    let fromHook = false;
    let over = false;
    let keys = startKeys();
    let chord = startChord();
    const take = (virtualKey: number, modifiers: Modifiers) => {
      const { value: current, onChange: hand, other: against, allowTypingKeys: typing } = latest.current;
      const next = recordedHotkey(current, virtualKey, modifiers);
      const problem = hotkeyProblem(next, { other: against, refuseTypingKeys: !typing });
      setError(problem);
      if (problem === null) hand(next);
    };
    const finish = (step: RecorderStep) => {
      if (over) return;
      if (step.kind === 'continue') {
        keys = step.keys;
        return;
      }
      over = true;
      setRecording(false);
      if (step.kind === 'done') take(step.virtualKey, step.modifiers);
    };
    const finishHook = (step: HookStep) => {
      if (over) return;
      if (step.kind === 'continue') {
        chord = step.chord;
        return;
      }
      over = true;
      setRecording(false);
      if (step.kind === 'done') take(step.virtualKey, step.modifiers);
    };
    const onDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (!fromHook) finish(recorderKeyDown(keys, event));
    };
    const onUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (!fromHook) finish(recorderKeyUp(keys, event));
    };
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    const hookKeys = listen<CapturedKey>(HOTKEY_CAPTURE_KEY_EVENT, ({ payload }) => {
      if (fromHook && payload && typeof payload.virtualKey === 'number') {
        finishHook(hookKeyEvent(chord, payload.virtualKey, payload.down === true));
      }
    });
    const capture = commands.beginHotkeyCapture().then(
      () => {
        fromHook = true;
        if (!over) setKeySource('hook');
        return true;
      },
      () => false,
    );
    return () => {
      over = true;
      setKeySource('page');
      window.removeEventListener('keydown', onDown, true);
      window.removeEventListener('keyup', onUp, true);
      void hookKeys.then((unlisten) => unlisten());
      void capture.then((began) => began && commands.endHotkeyCapture().catch(() => undefined));
    };
  }, [recording]);

  return (
    <div className="hotkey-recorder" data-recording={recording} data-keys={keySource}>
      <div className="hotkey-recorder-box">
        <div className="hotkey-recorder-copy">
          <span className="hotkey-recorder-caption">Hotkey</span>
          <span className="hotkey-recorder-value">{hotkeyText(value)}</span>
        </div>
        <Button
          type="button"
          size="sm"
          variant={recording ? 'default' : 'outline'}
          onClick={() => {
            setError(null);
            setRecording(!recording);
          }}
        >
          <Keyboard aria-hidden="true" />
          {recording ? 'Listening...' : 'Record hotkey'}
        </Button>
      </div>
      {error !== null && !recording ? (
        <p className="hotkey-recorder-error" role="alert">
          {error}
        </p>
      ) : (
        <p className="hotkey-recorder-hint">
          {recording
            ? 'Press the hotkey you want to use, or press Esc to cancel.'
            : `Click Record hotkey, then press the keys you want to use to ${purpose}.`}
        </p>
      )}
    </div>
  );
}
