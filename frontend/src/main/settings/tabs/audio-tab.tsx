// The Audio tab: which microphone, the feedback sounds, muting and pausing other apps while
// dictating, and a live test of the microphone.
import { MicrophoneTest } from '@/components/shared/microphone-test';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { Switch } from '@/components/ui/switch';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { DEFAULT_MICROPHONE, effectiveMicrophone, microphoneChoices } from '../settings-rules';
import { Row, Section } from '../settings-parts';

export function AudioTab() {
  const store = useLoadedWorkspace();
  const selected = String(store.draft.selectedMicrophone ?? '');
  const choices = microphoneChoices(store.snapshot.audio.inputDevices, selected);
  const effective = effectiveMicrophone(store.snapshot.audio.effectiveMicrophone);
  return (
    <>
      <Section title="Audio">
        <Row label="Microphone" line={selected === '' ? DEFAULT_MICROPHONE : selected}>
          <Select value={choices.value} onValueChange={(value) => void store.saveDraftPatch('selectedMicrophone', choices.nameOf(value))}>
            <SelectTrigger id="microphone" className="settings-select" aria-label="Microphone">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {choices.items.map((item) => (
                <SelectItem key={item.value} value={item.value}>
                  {item.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Row>
        <Row label="Effective microphone" line="The device Torvel will actually record from.">
          <span className="settings-row-muted">{effective}</span>
        </Row>
        <Row label="Feedback sounds" line="A soft tone when dictation starts, stops and pastes.">
          <Switch aria-label="Feedback sounds" checked={store.draft.soundsEnabled !== false} onCheckedChange={(on) => void store.saveDraftPatch('soundsEnabled', on)} />
        </Row>
        <Row label="Mute other apps while dictating" line="Silences other apps so they are not picked up by the microphone.">
          <Switch
            aria-label="Mute system sounds while dictating"
            checked={store.draft.muteSystemSoundsDuringDictation !== false}
            onCheckedChange={(on) => void store.saveDraftPatch('muteSystemSoundsDuringDictation', on)}
          />
        </Row>
        <Row label="Pause music and videos while dictating" line="Pauses what is playing and resumes it when you finish. Anything already paused stays paused.">
          <Switch
            aria-label="Pause music and videos while dictating"
            checked={store.draft.pauseMediaDuringDictation === true}
            onCheckedChange={(on) => void store.saveDraftPatch('pauseMediaDuringDictation', on)}
          />
        </Row>
      </Section>
      <section className="settings-panel">
        <h3 className="settings-panel-title">Test microphone</h3>
        <MicrophoneTest selectedName={selected} effectiveName={effective} />
      </section>
    </>
  );
}
