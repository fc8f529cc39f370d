// Records a key combination from the keyboard and checks it before handing it on.
import { useEffect, useRef, useState } from 'react';
import { Keyboard } from 'lucide-react';
import { Button } from '@/components/ui/button';
import type { HotkeyConfig } from '@/lib/api/bindings';
import {
  hotkeyProblem,
  hotkeyText,
  recordedHotkey,
  recorderKeyDown,
  recorderKeyUp,
  startKeys,
  type OtherShortcut,
  type RecorderStep,
} from './hotkey-keys';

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
  // The listeners read the latest inputs without being added again on every render.
  const latest = useRef({ value, onChange, other, allowTypingKeys });
  latest.current = { value, onChange, other, allowTypingKeys };

  useEffect(() => {
    if (!recording) return;
    let keys = startKeys();
    const finish = (step: RecorderStep) => {
      if (step.kind === 'continue') {
        keys = step.keys;
        return;
      }
      setRecording(false);
      if (step.kind === 'cancel') return;
      const { value: current, onChange: hand, other: against, allowTypingKeys: typing } = latest.current;
      const next = recordedHotkey(current, step.virtualKey, step.modifiers);
      const problem = hotkeyProblem(next, { other: against, refuseTypingKeys: !typing });
      setError(problem);
      if (problem === null) hand(next);
    };
    const onDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      finish(recorderKeyDown(keys, event));
    };
    const onUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      finish(recorderKeyUp(keys, event));
    };
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    return () => {
      window.removeEventListener('keydown', onDown, true);
      window.removeEventListener('keyup', onUp, true);
    };
  }, [recording]);

  return (
    <div className="hotkey-recorder" data-recording={recording}>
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
