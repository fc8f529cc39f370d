// The settings window's content: the rail of tabs with their unsaved dots, and the chosen tab.
// Each tab lives in its own file under tabs/.
import type { ComponentType } from 'react';
import {
  AudioLines,
  Bug,
  Clock,
  Cpu,
  Keyboard,
  PanelTop,
  Settings2,
  SlidersHorizontal,
  Smile,
  Stethoscope,
  type LucideIcon,
} from 'lucide-react';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { VersionButton } from '@/main/update/version-button';
import { SETTINGS_TABS, tabUnsaved, type SettingsTabId } from './settings-rules';
import { NotAvailable } from './settings-parts';
import { RailLinks } from './rail-links';
import { SettingsListsProvider } from './settings-lists';
import { AudioTab } from './tabs/audio-tab';
import { DiagnosticsTab } from './tabs/diagnostics-tab';
import { GeneralTab } from './tabs/general-tab';
import { HistoryTab } from './tabs/history-tab';
import { HotkeyTab } from './tabs/hotkey-tab';
import { ModelsTab } from './tabs/models-tab';
import { OverlayTab } from './tabs/overlay-tab';
import { TorvyTab } from './tabs/torvy-tab';
import { TuningTab } from './tabs/tuning-tab';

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
        <RailLinks />
        <VersionButton className="settings-rail-version" />
      </nav>
      <div className="settings-modal-main">
        <div className="settings-tab-content" data-tab={tab}>
          <SettingsListsProvider>
            <Content />
          </SettingsListsProvider>
        </div>
      </div>
    </div>
  );
}

const TAB_CONTENT: Record<SettingsTabId, ComponentType> = {
  engine: GeneralTab,
  models: ModelsTab,
  audio: AudioTab,
  hotkey: HotkeyTab,
  tuning: TuningTab,
  history: HistoryTab,
  torvy: TorvyTab,
  overlay: OverlayTab,
  diagnostics: DiagnosticsTab,
  debug: NotAvailable,
};
