// The Tuning tab: the three capture sliders, each saved when released.
import { Slider } from '@/components/ui/slider';
import { SettingsHelpHint } from '@/components/shared/settings-help-hint';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { Row, Section, useLeaveSave } from '../settings-parts';

const TUNING: ReadonlyArray<{ key: 'vadThreshold' | 'hangoverMs' | 'partialIntervalMs'; label: string; helpLabel: string; title: string; text: string; line: string; max: number; step: number; unit: string; fallback: number }> = [
  { key: 'vadThreshold', label: 'Microphone sensitivity', helpLabel: 'About microphone sensitivity', title: 'Voice activity detection threshold', text: 'Higher values require a louder voice to start capture. Try lower values in quiet rooms or with a quiet mic.', line: 'Higher values require a louder voice to start capture.', max: 1, step: 0.05, unit: '', fallback: 0.5 },
  { key: 'hangoverMs', label: 'Stop-capture delay', helpLabel: 'About stop-capture delay', title: 'Hangover', text: 'How long Torvel waits in silence before ending a capture. Increase this if dictation cuts off mid-sentence.', line: 'Wait this long after silence before stopping capture.', max: 1500, step: 50, unit: ' ms', fallback: 500 },
  { key: 'partialIntervalMs', label: 'Interim update interval', helpLabel: 'About interim updates', title: 'Partial interval', text: 'How often partial transcripts emit while you speak. Lower values feel snappier but use more CPU.', line: 'How often partial transcripts emit during capture.', max: 2000, step: 50, unit: ' ms', fallback: 500 },
];

/** The slider's shown value: two decimals for fractions, whole numbers otherwise. */
export function sliderText(value: number, step: number, unit: string): string {
  return `${step < 1 ? value.toFixed(2) : String(Math.round(value))}${unit}`;
}

export function TuningTab() {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  return (
    <Section title="Tuning">
      {TUNING.map((row) => {
        const raw = Number(store.draft[row.key] ?? row.fallback);
        const value = Number.isFinite(raw) ? raw : row.fallback;
        return (
          <Row
            key={row.key}
            wide
            label={row.label}
            line={row.line}
            help={
              <SettingsHelpHint label={row.helpLabel}>
                <strong>{row.title}</strong> {row.text}
              </SettingsHelpHint>
            }
          >
            <div className="settings-slider">
              <Slider
                thumbLabel={row.label}
                min={0}
                max={row.max}
                step={row.step}
                value={[value]}
                onValueChange={([next]) => store.patchDraft(row.key, next as never)}
                onValueCommit={([next]) => leave(row.key, next)}
              />
              <span className="settings-slider-value">{sliderText(value, row.step, row.unit)}</span>
            </div>
          </Row>
        );
      })}
    </Section>
  );
}
