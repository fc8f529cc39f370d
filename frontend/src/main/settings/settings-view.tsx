// The settings window's content: the rail of tabs with their unsaved dots, and the chosen tab.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import {
  AudioLines,
  Bug,
  Clock,
  Cpu,
  Keyboard,
  Monitor,
  Moon,
  PanelTop,
  Settings2,
  SlidersHorizontal,
  Smile,
  Stethoscope,
  Sun,
  type LucideIcon,
} from 'lucide-react';
import { Input } from '@/components/ui/input';
import { Slider } from '@/components/ui/slider';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { SettingsHelpHint } from '@/components/shared/settings-help-hint';
import { cn } from '@/lib/utils';
import { HistoryPage } from '@/main/sections/history/history-page';
import { getResolvedTheme, getThemePreference, setThemePreference, subscribeTheme, type ThemePreference } from '@/main/shell/theme';
import { fieldDiffers } from '@/main/store/snapshot-rules';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import type { AppSettings } from '@/main/store/types';
import {
  HISTORY_LIMIT_RANGE,
  RETENTION_RANGE,
  SETTINGS_TABS,
  clampNumber,
  excludedText,
  parseExcludedApps,
  retentionText,
  tabUnsaved,
  type NumberRange,
  type SettingsTabId,
} from './settings-rules';

const TAB_ICONS: Record<SettingsTabId, LucideIcon> = {
  engine: Settings2,
  models: Cpu,
  audio: AudioLines,
  hotkey: Keyboard,
  tuning: SlidersHorizontal,
  history: Clock,
  torvy: Smile,
  overlay: PanelTop,
  diagnostics: Stethoscope,
  debug: Bug,
};

export function SettingsView({ tab, onTabChange }: { tab: SettingsTabId; onTabChange: (tab: SettingsTabId) => void }) {
  const store = useLoadedWorkspace();
  const Content = TAB_CONTENT[tab];
  return (
    <div className="settings-modal-shell">
      <nav className="settings-modal-rail" aria-label="Settings">
        <p className="settings-rail-label">Settings</p>
        <ul className="settings-nav-list">
          {SETTINGS_TABS.map((entry) => {
            const Icon = TAB_ICONS[entry.id];
            const unsaved = tabUnsaved(entry.id, store.snapshot.settings, store.draft);
            return (
              <li key={entry.id}>
                <button
                  type="button"
                  className={cn('settings-nav-item', entry.id === tab && 'active')}
                  aria-current={entry.id === tab ? 'page' : undefined}
                  data-tab={entry.id}
                  onClick={() => onTabChange(entry.id)}
                >
                  <Icon size={17} aria-hidden="true" />
                  <span>{entry.label}</span>
                  {unsaved && (
                    <span className="settings-unsaved-dot" aria-label="Unsaved changes" role="img">
                      <span className="sr-only">Unsaved changes</span>
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <div className="settings-modal-main">
        <div className="settings-tab-content" data-tab={tab}>
          <Content />
        </div>
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-panel">
      <h3 className="settings-panel-title">{title}</h3>
      <div className="settings-panel-card">{children}</div>
    </section>
  );
}

function Row({ label, help, line, wide, children }: { label: string; help?: ReactNode; line: ReactNode; wide?: boolean; children: ReactNode }) {
  return (
    <div className={cn('settings-row', wide && 'wide')}>
      <div className="settings-row-copy">
        <p className="settings-row-label">
          {label}
          {help}
        </p>
        <p className="settings-row-description">{line}</p>
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

/** Saves one field when its control is left, only when it differs from the saved value. */
function useLeaveSave() {
  const store = useLoadedWorkspace();
  return (key: keyof AppSettings, value: unknown) => {
    store.patchDraft(key, value as never);
    if (fieldDiffers(store.snapshot.settings[key as string], value)) void store.saveDraftFields([key]);
  };
}

function leaveOnEnter(event: React.KeyboardEvent<HTMLInputElement>) {
  if (event.key === 'Enter') event.currentTarget.blur();
}

function NotAvailable() {
  return <p className="settings-dialog-placeholder">This settings tab is not available yet.</p>;
}

const THEME_CHOICES: ReadonlyArray<{ value: ThemePreference; label: string; tip: string; icon: LucideIcon }> = [
  { value: 'light', label: 'Light', tip: 'Always use the light theme', icon: Sun },
  { value: 'dark', label: 'Dark', tip: 'Always use the dark theme', icon: Moon },
  { value: 'system', label: 'System', tip: 'Follow the system theme', icon: Monitor },
];

function useTheme(): [ThemePreference, string] {
  const [theme, setTheme] = useState<[ThemePreference, string]>(() => [getThemePreference(), getResolvedTheme()]);
  useEffect(() => subscribeTheme((choice, resolved) => setTheme([choice, resolved])), []);
  return theme;
}

function GeneralTab() {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  const [theme, resolved] = useTheme();
  const name = String(store.draft.displayName ?? '');
  const themeLabel = THEME_CHOICES.find((choice) => choice.value === theme)?.label ?? 'Light';
  return (
    <Section title="General">
      <Row label="Display name" line={name.trim() === '' ? 'Not set' : name}>
        <Input
          id="display-name"
          placeholder="Your name"
          autoComplete="given-name"
          value={name}
          onChange={(event) => store.patchDraft('displayName', event.target.value)}
          onBlur={(event) => leave('displayName', event.target.value)}
          onKeyDown={leaveOnEnter}
        />
      </Row>
      <Row label="Appearance" line={theme === 'system' ? `System (${resolved})` : themeLabel}>
        <div role="radiogroup" aria-label="Colour theme" className="settings-segmented">
          {THEME_CHOICES.map(({ value, label, tip, icon: Icon }) => (
            <button key={value} type="button" role="radio" title={tip} aria-checked={theme === value} className={cn('settings-segment', theme === value && 'selected')} onClick={() => setThemePreference(value)}>
              <Icon size={14} aria-hidden="true" /> {label}
            </button>
          ))}
        </div>
      </Row>
      <Row label="Launch at startup" line="Start Torvel in the tray when you sign in.">
        <Switch aria-label="Launch Torvel at startup" checked={store.draft.launchAtStartup === true} onCheckedChange={(on) => void store.saveDraftPatch('launchAtStartup', on)} />
      </Row>
      <Row label="Close to tray" line="Closing the window keeps Torvel running so your hotkey still works.">
        <Switch
          aria-label="Hide Torvel to the system tray when closing the window instead of exiting"
          checked={store.draft.closeToTray !== false}
          onCheckedChange={(on) => void store.saveDraftPatch('closeToTray', on)}
        />
      </Row>
    </Section>
  );
}

const TUNING: ReadonlyArray<{ key: 'vadThreshold' | 'hangoverMs' | 'partialIntervalMs'; label: string; helpLabel: string; title: string; text: string; line: string; max: number; step: number; unit: string; fallback: number }> = [
  { key: 'vadThreshold', label: 'Microphone sensitivity', helpLabel: 'About microphone sensitivity', title: 'Voice activity detection threshold', text: 'Higher values require a louder voice to start capture. Try lower values in quiet rooms or with a quiet mic.', line: 'Higher values require a louder voice to start capture.', max: 1, step: 0.05, unit: '', fallback: 0.5 },
  { key: 'hangoverMs', label: 'Stop-capture delay', helpLabel: 'About stop-capture delay', title: 'Hangover', text: 'How long Torvel waits in silence before ending a capture. Increase this if dictation cuts off mid-sentence.', line: 'Wait this long after silence before stopping capture.', max: 1500, step: 50, unit: ' ms', fallback: 500 },
  { key: 'partialIntervalMs', label: 'Interim update interval', helpLabel: 'About interim updates', title: 'Partial interval', text: 'How often partial transcripts emit while you speak. Lower values feel snappier but use more CPU.', line: 'How often partial transcripts emit during capture.', max: 2000, step: 50, unit: ' ms', fallback: 500 },
];

/** The slider's shown value: two decimals for fractions, whole numbers otherwise. */
export function sliderText(value: number, step: number, unit: string): string {
  return `${step < 1 ? value.toFixed(2) : String(Math.round(value))}${unit}`;
}

function TuningTab() {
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

function NumberField({ id, field, range, step }: { id: string; field: 'historyLimit' | 'historyRetentionDays'; range: NumberRange; step: number }) {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  const [text, setText] = useState<string | null>(null);
  const value = Number(store.draft[field] ?? 0);
  return (
    <Input
      id={id}
      type="number"
      min={range.min}
      max={range.max}
      step={step}
      value={text ?? String(value)}
      onChange={(event) => {
        setText(event.target.value);
        store.patchDraft(field, clampNumber(event.target.value, range) as never);
      }}
      onBlur={(event) => {
        setText(null);
        leave(field, clampNumber(event.target.value, range));
      }}
      onKeyDown={leaveOnEnter}
    />
  );
}

function HistoryTab() {
  const store = useLoadedWorkspace();
  const saved = Array.isArray(store.snapshot.settings.historyExcludedApps) ? (store.snapshot.settings.historyExcludedApps as string[]) : [];
  const [excluded, setExcluded] = useState(saved.join(', '));
  const savedKey = JSON.stringify(saved);
  useEffect(() => setExcluded((JSON.parse(savedKey) as string[]).join(', ')), [savedKey]);
  const enabled = store.draft.historyEnabled !== false;
  const limit = Number(store.draft.historyLimit ?? 100);
  const retention = Number(store.draft.historyRetentionDays ?? 30);
  return (
    <>
      <Section title="History">
        <Row label="Save dictation history" line="Keep finished dictations on this PC so you can search, copy and fix them.">
          <Switch aria-label="Save finalized dictations to local history" checked={enabled} onCheckedChange={(on) => void store.saveDraftPatch('historyEnabled', on)} />
        </Row>
        <Row label="Save app and page context" line="Store the window title and website with each entry.">
          <Switch
            aria-label="Save window titles and browser URLs with history entries"
            disabled={!enabled}
            checked={store.draft.historyCaptureContext === true}
            onCheckedChange={(on) => void store.saveDraftPatch('historyCaptureContext', on)}
          />
        </Row>
        <Row label="Anonymous product analytics" line="Share usage counts, never your words, to help improve Torvel.">
          <Switch aria-label="Send anonymous product usage analytics" checked={store.draft.analyticsEnabled === true} onCheckedChange={(on) => void store.saveDraftPatch('analyticsEnabled', on)} />
        </Row>
        <Row label="Apps excluded from history" wide line={excludedText(saved)}>
          <Textarea
            placeholder="PasswordManager, PrivateNotes"
            aria-label="Comma-separated app process names excluded from history"
            value={excluded}
            onChange={(event) => setExcluded(event.target.value)}
            onBlur={(event) => void store.saveDraftPatch('historyExcludedApps', parseExcludedApps(event.target.value))}
          />
        </Row>
        <Row label="History limit" line={`${limit} entries`}>
          <NumberField id="history-limit" field="historyLimit" range={HISTORY_LIMIT_RANGE} step={25} />
        </Row>
        <Row label="Retention" line={retentionText(retention)}>
          <NumberField id="retention" field="historyRetentionDays" range={RETENTION_RANGE} step={1} />
        </Row>
      </Section>
      <div className="settings-embedded-panel">
        <HistoryPage />
      </div>
    </>
  );
}

const TAB_CONTENT: Record<SettingsTabId, ComponentType> = {
  engine: GeneralTab,
  models: NotAvailable,
  audio: NotAvailable,
  hotkey: NotAvailable,
  tuning: TuningTab,
  history: HistoryTab,
  torvy: NotAvailable,
  overlay: NotAvailable,
  diagnostics: NotAvailable,
  debug: NotAvailable,
};
