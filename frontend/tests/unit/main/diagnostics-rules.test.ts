import { describe, expect, it } from 'vitest';
import type { SystemInfo } from '@/lib/api';
import {
  REDACTED,
  activeModelText,
  diagnosticsJson,
  healthStatus,
  lastComponent,
  messageConcerns,
  operatingSystemText,
  pathItems,
  scrubbed,
  secretsOf,
  shortenPath,
  storageHealthText,
  type DiagnosticsSource,
  type PathItem,
} from '@/main/settings/diagnostics-rules';
import type { AppSettings } from '@/main/store/types';
import { makeSnapshot } from './snapshots';

const INFO: SystemInfo = { platform: 'linux', type: 'linux', family: 'unix', version: ' 6.1.0 ', arch: 'x86_64', hostname: 'desk', locale: 'en-GB' };

function source(change: (source: DiagnosticsSource) => void = () => undefined): DiagnosticsSource {
  const snapshot = makeSnapshot();
  const picked: DiagnosticsSource = {
    health: {
      ...snapshot.health,
      baseDirectory: '/opt/torvel',
      modelsDirectory: '/home/ada/.config/Torvel/models',
      resolvedModelPath: '/home/ada/.config/Torvel/models/ggml-base.en.bin',
      vadModelPath: '/home/ada/.config/Torvel/models/silero_vad.onnx',
      errors: [],
      warnings: [],
    },
    dataPaths: {
      rootDirectory: '/home/ada/.config/Torvel',
      settingsPath: '/home/ada/.config/Torvel/settings.json',
      historyPath: '/home/ada/.config/Torvel/history.db',
      logsDirectory: '/home/ada/.config/Torvel/logs',
    },
    history: [{}, {}] as DiagnosticsSource['history'],
  };
  change(picked);
  return picked;
}

function item(label: string, value: string): PathItem {
  return { key: 'settingsFile', group: 'Files', label, value, kind: 'file' };
}

describe('path items', () => {
  it('lists the folders, files and model internals from the snapshot', () => {
    expect(pathItems(source()).map((entry) => [entry.group, entry.label, entry.value, entry.kind])).toEqual([
      ['Folders', 'App folder', '/home/ada/.config/Torvel', 'folder'],
      ['Folders', 'Models folder', '/home/ada/.config/Torvel/models', 'folder'],
      ['Folders', 'Logs folder', '/home/ada/.config/Torvel/logs', 'folder'],
      ['Files', 'Settings file', '/home/ada/.config/Torvel/settings.json', 'file'],
      ['Files', 'History database', '/home/ada/.config/Torvel/history.db', 'file'],
      ['Model internals', 'Selected model path', '/home/ada/.config/Torvel/models/ggml-base.en.bin', 'file'],
      ['Model internals', 'Voice activity model', '/home/ada/.config/Torvel/models/silero_vad.onnx', 'file'],
    ]);
  });

  it('falls back to the base folder for an empty data folder, on the page and in the copy', () => {
    const empty = source((s) => void (s.dataPaths.rootDirectory = ''));
    expect(pathItems(empty)[0]!.value).toBe('/opt/torvel');
    expect(JSON.parse(diagnosticsJson('0.1.18', null, empty, [])).paths.appFolder).toBe('/opt/torvel');
  });

  it.each([
    ['/a/b/c.txt', 'c.txt'],
    ['C:\\Users\\ada\\model.bin', 'model.bin'],
    ['/models/parakeet/', 'parakeet'],
    ['', ''],
  ])('the last component of %j is %j', (path, name) => expect(lastComponent(path)).toBe(name));
});

describe('health messages against path rows', () => {
  it.each([
    ['names the whole path', 'Cannot read /HOME/ada/settings.json now', item('Settings file', '/home/ada/settings.json'), true],
    ['names only the file', 'settings.json is damaged', item('Settings file', '/home/ada/settings.json'), true],
    ['names the label', 'The history database is locked', item('History database', '/x/h'), true],
    ['names a two-letter last component only', 'no db found', item('History database x', '/x/db'), false],
    ['names a four-letter last component', 'the logs are full', item('Logs', '/x/logs'), true],
    ['is about something else', 'Microphone permission was not confirmed.', item('Settings file', '/home/ada/settings.json'), false],
    ['meets an empty path', 'Microphone permission was not confirmed.', item('Selected model path', ''), false],
  ])('a message that %s', (_, message, row, concerns) => expect(messageConcerns(message, row)).toBe(concerns));
});

describe('shortening', () => {
  it('keeps a path of 76 characters whole', () => {
    const path = `/${'a'.repeat(75)}`;
    expect(shortenPath(path)).toBe(path);
  });

  it('keeps the head and a short file name', () => {
    const name = `${'n'.repeat(16)}.bin`;
    const path = `/${'d'.repeat(98)}/${name}`;
    expect(path).toHaveLength(120);
    expect(shortenPath(path)).toBe(`${path.slice(0, 51)}...${name}`);
  });

  it('keeps the last 34 characters when the file name is long', () => {
    const path = `/${'d'.repeat(60)}/${'f'.repeat(50)}`;
    expect(shortenPath(path)).toBe(`${path.slice(0, 37)}...${path.slice(-34)}`);
  });
});

describe('health wording', () => {
  it.each([
    [1, 0, 'error', '1 error need attention', '1 item'],
    [3, 2, 'error', '3 errors need attention', '5 items'],
    [0, 1, 'warning', '1 warning', '1 item'],
    [0, 2, 'warning', '2 warnings', '2 items'],
    [0, 0, 'success', 'All checks passed', 'Ready'],
  ])('%i errors and %i warnings', (errors, warnings, tone, label, storage) => {
    expect(healthStatus(errors, warnings)).toMatchObject({ tone, label });
    expect(storageHealthText(errors, warnings)).toBe(storage);
  });

  it('states the system and model as the tiles show them', () => {
    expect(operatingSystemText(null)).toBe('—');
    expect(operatingSystemText(INFO)).toBe('linux 6.1.0');
    expect(operatingSystemText({ ...INFO, version: '  ' })).toBe('linux');
    expect(activeModelText('C:\\m\\ggml-base.bin')).toBe('ggml-base.bin');
    expect(activeModelText('')).toBe('Not selected');
  });
});

describe('copied diagnostics', () => {
  it('holds the summary keys in order, without the logs folder', () => {
    const text = diagnosticsJson('0.1.18', INFO, source((s) => void (s.health.warnings = ['w'])), []);
    expect(text).toContain('\n  "appVersion": "0.1.18"');
    const copied = JSON.parse(text);
    expect(Object.keys(copied)).toEqual(['appVersion', 'operatingSystem', 'activeModel', 'storageHealth', 'historyEntries', 'paths']);
    expect(Object.keys(copied.operatingSystem)).toEqual(['platform', 'type', 'family', 'version', 'arch', 'hostname', 'locale']);
    expect(copied.storageHealth).toEqual({ errors: [], warnings: ['w'] });
    expect(copied.historyEntries).toBe(2);
    expect(Object.keys(copied.paths)).toEqual(['appFolder', 'modelsFolder', 'settingsFile', 'historyDatabase', 'selectedModel', 'voiceActivityModel']);
    expect(text).not.toContain('/logs');
  });

  it('gives null facts before they arrive and "Unknown" without a version', () => {
    const copied = JSON.parse(diagnosticsJson('', null, source(), []));
    expect(copied.appVersion).toBe('Unknown');
    expect(copied.operatingSystem).toBeNull();
  });

  it('never carries the API key, even when a message or path holds it', () => {
    const key = 'sk-live "quoted" \\ key';
    const typed = { aiPostProcessing: { apiKey: ` ${key} ` } } as unknown as AppSettings;
    const secrets = secretsOf({ aiPostProcessing: { apiKey: '' } } as unknown as AppSettings, typed, null);
    expect(secrets).toEqual([key]);
    const leaky = source((s) => {
      s.health.errors = [`Azure rejected key ${key}`];
      s.health.resolvedModelPath = `/m/${key}`;
    });
    const text = diagnosticsJson('0.1.18', INFO, leaky, secrets);
    expect(text).not.toContain('sk-live');
    expect(JSON.parse(text).storageHealth.errors).toEqual([`Azure rejected key ${REDACTED}`]);
    const shown = scrubbed(leaky, secrets);
    expect(JSON.stringify(shown)).not.toContain('sk-live');
    expect(shown.health.errors).toEqual([`Azure rejected key ${REDACTED}`]);
  });
});
