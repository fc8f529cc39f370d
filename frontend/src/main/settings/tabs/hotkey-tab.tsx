// The Hotkey tab: hold or toggle, and the dictation hotkey with its recorder.
import { HotkeyRecorder } from '@/components/shared/hotkey-recorder';
import { HOTKEY_MODES, hotkeyModeLabel, hotkeyText } from '@/components/shared/hotkey-keys';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { pickerHotkey } from '@/main/sections/recipes/recipe-rules';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { Row, Section } from '../settings-parts';

export function HotkeyTab() {
  const store = useLoadedWorkspace();
  const hotkey = store.draft.hotkey ?? { mode: 0, ctrl: true, shift: false, alt: false, virtualKey: 91 };
  const mode = hotkey.mode === 1 ? 1 : 0;
  return (
    <Section title="Hotkey">
      <Row label="Hotkey mode" line={hotkeyModeLabel(hotkey.mode)}>
        <Select value={String(mode)} onValueChange={(value) => void store.saveDraftPatch('hotkey', { ...hotkey, mode: Number(value) })}>
          <SelectTrigger id="hotkey-mode" className="settings-select" aria-label="Hotkey mode">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {HOTKEY_MODES.map((choice) => (
              <SelectItem key={choice.value} value={String(choice.value)}>
                {choice.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
      <Row label="Dictation hotkey" wide line={hotkeyText(hotkey)}>
        <HotkeyRecorder
          value={hotkey}
          onChange={(next) => void store.saveDraftPatch('hotkey', next)}
          other={{ hotkey: pickerHotkey(store.draft.recipePickerHotkey), phrase: 'opens the Recipes picker' }}
        />
      </Row>
    </Section>
  );
}
