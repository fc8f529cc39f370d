// The settings window's rules: its tabs and the fields that mark each unsaved, the excluded
// applications text, and the number ranges fields are held to.
import type { AppSettings } from '@/main/store/types';
import { fieldDiffers } from '@/main/store/snapshot-rules';

export type SettingsTabId = 'engine' | 'models' | 'audio' | 'hotkey' | 'tuning' | 'history' | 'torvy' | 'overlay' | 'diagnostics' | 'debug';

export const SETTINGS_TABS: ReadonlyArray<{ id: SettingsTabId; label: string; keys: ReadonlyArray<string> }> = [
  { id: 'engine', label: 'General', keys: ['displayName', 'launchAtStartup', 'closeToTray', 'language', 'defaultModelPath', 'whisperAccelerator', 'ortAccelerator', 'whisperGpuDevice'] },
  { id: 'models', label: 'Speech Models', keys: [] },
  { id: 'audio', label: 'Audio', keys: ['selectedMicrophone', 'soundsEnabled', 'muteSystemSoundsDuringDictation', 'pauseMediaDuringDictation'] },
  { id: 'hotkey', label: 'Hotkey', keys: ['hotkey'] },
  { id: 'tuning', label: 'Tuning', keys: ['vadThreshold', 'hangoverMs', 'partialIntervalMs'] },
  { id: 'history', label: 'History', keys: ['historyLimit', 'historyRetentionDays', 'historyEnabled', 'historyCaptureContext', 'historyExcludedApps', 'analyticsEnabled'] },
  { id: 'torvy', label: 'Torvy', keys: ['mascotEnabled'] },
  { id: 'overlay', label: 'Overlay', keys: ['overlayAppearance', 'overlayAlwaysVisible', 'overlayPosition'] },
  { id: 'diagnostics', label: 'Diagnostics', keys: [] },
  { id: 'debug', label: 'Debug', keys: [] },
];

export function isSettingsTab(id: unknown): id is SettingsTabId {
  return SETTINGS_TABS.some((tab) => tab.id === id);
}

export function tabUnsaved(tab: SettingsTabId, saved: AppSettings, draft: AppSettings): boolean {
  const keys = SETTINGS_TABS.find((entry) => entry.id === tab)?.keys ?? [];
  return keys.some((key) => fieldDiffers(saved[key], draft[key]));
}

/** Names split at commas and line breaks, trimmed, empty ones dropped, repeats after the first dropped. */
export function parseExcludedApps(text: string): string[] {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const piece of text.split(/[,\r\n]/)) {
    const name = piece.trim();
    if (name === '' || seen.has(name)) continue;
    seen.add(name);
    names.push(name);
  }
  return names;
}

export interface NumberRange {
  min: number;
  max: number;
}

export const HISTORY_LIMIT_RANGE: NumberRange = { min: 1, max: 100_000 };
export const RETENTION_RANGE: NumberRange = { min: 0, max: 36_500 };

/** A typed number held to its range; an emptied or unreadable field gives the minimum. */
export function clampNumber(text: string | number, range: NumberRange): number {
  const value = typeof text === 'number' ? text : Number(String(text).trim() === '' ? Number.NaN : text);
  if (!Number.isFinite(value)) return range.min;
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

export function retentionText(days: number): string {
  return days === 0 ? 'Never age out' : `${days} days`;
}

export function excludedText(names: string[]): string {
  return names.length === 0 ? 'None' : `${names.length} excluded`;
}

// ---- microphones ---------------------------------------------------------------------------------

/** The first entry of the microphone list: the sound server's own default input. */
export const DEFAULT_MICROPHONE = 'System default';

export function effectiveMicrophone(name: string | null | undefined): string {
  return name ? name : 'Auto-detect';
}

export interface MicrophoneChoices {
  items: Array<{ value: string; label: string }>;
  /** The select's value for the saved name; a name no longer listed keeps its own entry. */
  value: string;
  /** The setting a select value stands for: the device name, or empty for the default. */
  nameOf(value: string): string;
}

// Select values cannot be empty, so the default entry and the device names get a prefix each.
export function microphoneChoices(devices: ReadonlyArray<{ name: string; isDefault: boolean }>, selected: string): MicrophoneChoices {
  const items = [{ value: 'default', label: DEFAULT_MICROPHONE }, ...devices.map((device) => ({ value: `device:${device.name}`, label: device.isDefault ? `${device.name} (default)` : device.name }))];
  if (selected !== '' && !devices.some((device) => device.name === selected)) items.push({ value: `device:${selected}`, label: selected });
  return {
    items,
    value: selected === '' ? 'default' : `device:${selected}`,
    nameOf: (value) => (value.startsWith('device:') ? value.slice('device:'.length) : ''),
  };
}
