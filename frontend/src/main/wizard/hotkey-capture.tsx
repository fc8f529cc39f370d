// PLACEHOLDER until the audio and hotkey settings provide the shared hotkey recorder: records one
// combination from a key press and reports a clash with the Recipes shortcut.
import { useState, type KeyboardEvent } from 'react';
import { Button } from '@/components/ui/button';
import type { HotkeyConfig } from '@/main/store/types';
import { hotkeyText } from '@/main/sections/home/hotkey-text';
import { KeyCaps } from '@/main/sections/home/key-caps';

const MODIFIER_CODES = new Set([16, 17, 18]);

function sameCombination(a: HotkeyConfig, b: HotkeyConfig): boolean {
  return !!a.ctrl === !!b.ctrl && !!a.shift === !!b.shift && !!a.alt === !!b.alt && a.virtualKey === b.virtualKey;
}

export function HotkeyCapture({
  value,
  conflict,
  conflictPhrase,
  onChange,
}: {
  value: HotkeyConfig | undefined;
  conflict: HotkeyConfig;
  conflictPhrase: string;
  onChange: (hotkey: HotkeyConfig) => void;
}) {
  const [recording, setRecording] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    event.preventDefault();
    if (event.key === 'Escape') {
      setRecording(false);
      return;
    }
    const code = event.key === 'Meta' || event.key === 'OS' ? 91 : event.keyCode;
    if (MODIFIER_CODES.has(code)) return;
    const next: HotkeyConfig = {
      mode: value?.mode ?? 0,
      ctrl: event.ctrlKey,
      shift: event.shiftKey,
      alt: event.altKey,
      virtualKey: code,
    };
    setRecording(false);
    if (sameCombination(next, conflict)) {
      setProblem(`${hotkeyText(next)} ${conflictPhrase}.`);
      return;
    }
    setProblem(null);
    onChange(next);
  };

  return (
    <div className="hotkey-capture">
      <div className="hotkey-capture-value">
        <KeyCaps text={hotkeyText(value)} />
      </div>
      <Button variant="secondary" size="sm" onKeyDown={onKeyDown} onClick={() => setRecording(!recording)}>
        {recording ? 'Press a combination…' : 'Change hotkey'}
      </Button>
      {problem && (
        <p className="field-error" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}
