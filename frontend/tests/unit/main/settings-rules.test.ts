import { describe, expect, it } from 'vitest';
import {
  HISTORY_LIMIT_RANGE,
  RETENTION_RANGE,
  SETTINGS_TABS,
  clampNumber,
  effectiveMicrophone,
  microphoneChoices,
  excludedText,
  parseExcludedApps,
  retentionText,
  tabUnsaved,
} from '@/main/settings/settings-rules';
import type { AppSettings } from '@/main/store/types';

describe('settings tabs', () => {
  it('keeps the rail order', () => {
    expect(SETTINGS_TABS.map((tab) => tab.label)).toEqual(['General', 'Speech Models', 'Audio', 'Hotkey', 'Tuning', 'History', 'Torvy', 'Overlay', 'Diagnostics', 'Debug']);
  });

  it('marks a tab unsaved by its own keys, compared by value', () => {
    const saved = { displayName: 'Ada', hotkey: { mode: 0, ctrl: true }, transcriptionEngine: 'whisper' } as AppSettings;
    expect(tabUnsaved('engine', saved, { ...saved, displayName: 'Ad' })).toBe(true);
    expect(tabUnsaved('hotkey', saved, { ...saved, displayName: 'Ad' })).toBe(false);
    expect(tabUnsaved('hotkey', saved, { ...saved, hotkey: { mode: 0, ctrl: true } })).toBe(false);
    expect(tabUnsaved('engine', saved, { ...saved, transcriptionEngine: 'parakeet' })).toBe(false);
  });
});

describe('excluded applications', () => {
  it.each([
    ['', []],
    [' , ,\n', []],
    ['firefox, kate,\n firefox ,,\r\nKate\nkeepassxc', ['firefox', 'kate', 'Kate', 'keepassxc']],
  ])('%j gives %j', (text, names) => expect(parseExcludedApps(text)).toEqual(names));

  it.each([
    [[], 'None'],
    [['a', 'b'], '2 excluded'],
  ])('%j reads %j', (names, text) => expect(excludedText(names)).toBe(text));
});

describe('number fields', () => {
  it.each([
    ['', HISTORY_LIMIT_RANGE, 1],
    ['0', HISTORY_LIMIT_RANGE, 1],
    ['-5', HISTORY_LIMIT_RANGE, 1],
    ['250', HISTORY_LIMIT_RANGE, 250],
    ['1e9', HISTORY_LIMIT_RANGE, 100_000],
    ['abc', RETENTION_RANGE, 0],
    ['0', RETENTION_RANGE, 0],
    ['30.6', RETENTION_RANGE, 31],
  ])('%j is held to the range as %i', (text, range, value) => expect(clampNumber(text, range)).toBe(value));

  it('says when entries never age out', () => {
    expect(retentionText(0)).toBe('Never age out');
    expect(retentionText(30)).toBe('30 days');
  });
});

describe('microphones', () => {
  const devices = [
    { name: 'Built-in Audio', isDefault: true },
    { name: 'USB Headset', isDefault: false },
  ];

  it('lists the default first, marks the system default device, and maps back to the setting', () => {
    const choices = microphoneChoices(devices, '');
    expect(choices.items).toEqual([
      { value: 'default', label: 'System default' },
      { value: 'device:Built-in Audio', label: 'Built-in Audio (default)' },
      { value: 'device:USB Headset', label: 'USB Headset' },
    ]);
    expect(choices.value).toBe('default');
    expect(choices.nameOf('default')).toBe('');
    expect(choices.nameOf('device:USB Headset')).toBe('USB Headset');
  });

  it('keeps a saved microphone that is no longer plugged in', () => {
    const choices = microphoneChoices(devices, 'Old Mic');
    expect(choices.value).toBe('device:Old Mic');
    expect(choices.items.at(-1)).toEqual({ value: 'device:Old Mic', label: 'Old Mic' });
  });

  it('says Auto-detect without an effective microphone', () => {
    expect(effectiveMicrophone('')).toBe('Auto-detect');
    expect(effectiveMicrophone('USB Headset')).toBe('USB Headset');
  });
});
