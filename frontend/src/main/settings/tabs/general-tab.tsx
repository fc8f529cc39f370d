// The General tab: display name, appearance, launch at startup, close to tray, and the model rows.
import { useEffect, useState } from 'react';
import { Monitor, Moon, Sun, type LucideIcon } from 'lucide-react';
import { Input } from '@/components/ui/input';
import { commands } from '@/lib/api/bindings';
import { Switch } from '@/components/ui/switch';
import { cn } from '@/lib/utils';
import { getResolvedTheme, getThemePreference, setThemePreference, subscribeTheme, type ThemePreference } from '@/main/shell/theme';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { Row, Section, leaveOnEnter, useLeaveSave } from '../settings-parts';
import { AccelerationSection, ModelRows } from './model-rows';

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

// Whether this desktop has a tray to keep Torvel in; null until known. Asked again whenever the
// window comes back, since a panel can start or stop meanwhile.
function useTrayPresent(): boolean | null {
  const [present, setPresent] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      commands.trayHostPresent().then(
        (answer) => live && setPresent(answer),
        () => undefined,
      );
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, []);
  return present;
}

export function GeneralTab() {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  const [theme, resolved] = useTheme();
  const noTray = useTrayPresent() === false;
  const name = String(store.draft.displayName ?? '');
  const themeLabel = THEME_CHOICES.find((choice) => choice.value === theme)?.label ?? 'Light';
  return (
    <>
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
        <Row
          label="Launch at startup"
          line={
            noTray
              ? 'Open Torvel when you sign in. This desktop has no system tray, so Torvel runs while its window is open.'
              : 'Start Torvel in the tray when you sign in.'
          }
        >
          <Switch aria-label="Launch Torvel at startup" checked={store.draft.launchAtStartup === true} onCheckedChange={(on) => void store.saveDraftPatch('launchAtStartup', on)} />
        </Row>
        <Row
          label="Close to tray"
          line={
            noTray
              ? 'This desktop has no system tray, so closing the window quits Torvel.'
              : 'Closing the window keeps Torvel running so your hotkey still works.'
          }
        >
          <Switch
            aria-label="Hide Torvel to the system tray when closing the window instead of exiting"
            checked={!noTray && store.draft.closeToTray !== false}
            disabled={noTray}
            onCheckedChange={(on) => void store.saveDraftPatch('closeToTray', on)}
          />
        </Row>
        <ModelRows />
      </Section>
      <AccelerationSection />
    </>
  );
}
