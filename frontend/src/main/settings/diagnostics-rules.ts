// What the Diagnostics tab shows and copies: the path items, the health wording, the summary tiles
// and the diagnostics JSON. Secrets the page may hold are replaced before anything is shown or
// copied, so a key that found its way into a message never reaches the clipboard.
import type { SystemInfo } from '@/lib/api';
import type { AppSettings, SetupSnapshot } from '@/main/store/types';

export type PathKey = 'appFolder' | 'modelsFolder' | 'logsFolder' | 'settingsFile' | 'historyDatabase' | 'selectedModel' | 'voiceActivityModel';
export type PathGroup = 'Folders' | 'Files' | 'Model internals';

export interface PathItem {
  key: PathKey;
  group: PathGroup;
  label: string;
  value: string;
  kind: 'folder' | 'file';
}

export type DiagnosticsSource = Pick<SetupSnapshot, 'health' | 'dataPaths' | 'history'>;

export const REDACTED = '[redacted]';

/** The secret values the page may hold: the clean-up API key as saved and as typed. */
export function secretsOf(...settings: Array<AppSettings | null | undefined>): string[] {
  const found = new Set<string>();
  for (const entry of settings) {
    const key = entry?.aiPostProcessing?.apiKey?.trim() ?? '';
    if (key !== '') found.add(key);
  }
  return [...found];
}

export function redact(text: string, secrets: readonly string[]): string {
  return secrets.reduce((clean, secret) => clean.split(secret).join(REDACTED), text);
}

/** The snapshot parts the tab reads, with every secret replaced in their texts. */
export function scrubbed(source: DiagnosticsSource, secrets: readonly string[]): DiagnosticsSource {
  const clean = (text: string) => redact(text, secrets);
  const { health, dataPaths } = source;
  return {
    history: source.history,
    health: {
      ...health,
      baseDirectory: clean(health.baseDirectory),
      modelsDirectory: clean(health.modelsDirectory),
      resolvedModelPath: clean(health.resolvedModelPath),
      vadModelPath: clean(health.vadModelPath),
      errors: health.errors.map(clean),
      warnings: health.warnings.map(clean),
    },
    dataPaths: {
      rootDirectory: clean(dataPaths.rootDirectory),
      settingsPath: clean(dataPaths.settingsPath),
      historyPath: clean(dataPaths.historyPath),
      logsDirectory: clean(dataPaths.logsDirectory),
    },
  };
}

export function pathItems({ health, dataPaths }: DiagnosticsSource): PathItem[] {
  return [
    { key: 'appFolder', group: 'Folders', label: 'App folder', value: dataPaths.rootDirectory || health.baseDirectory, kind: 'folder' },
    { key: 'modelsFolder', group: 'Folders', label: 'Models folder', value: health.modelsDirectory, kind: 'folder' },
    { key: 'logsFolder', group: 'Folders', label: 'Logs folder', value: dataPaths.logsDirectory, kind: 'folder' },
    { key: 'settingsFile', group: 'Files', label: 'Settings file', value: dataPaths.settingsPath, kind: 'file' },
    { key: 'historyDatabase', group: 'Files', label: 'History database', value: dataPaths.historyPath, kind: 'file' },
    { key: 'selectedModel', group: 'Model internals', label: 'Selected model path', value: health.resolvedModelPath, kind: 'file' },
    { key: 'voiceActivityModel', group: 'Model internals', label: 'Voice activity model', value: health.vadModelPath, kind: 'file' },
  ];
}

/** The last non-empty component of a path written with "/" or "\" separators. */
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.at(-1) ?? '';
}

/** Whether a health message is about this path: its whole path, a telling file name, or its label. */
export function messageConcerns(message: string, item: PathItem): boolean {
  const text = message.toLowerCase();
  const path = item.value.toLowerCase();
  const component = lastComponent(path);
  // An empty path is in every text; it concerns nothing.
  if (path !== '' && text.includes(path)) return true;
  if (component.length > 3 && text.includes(component)) return true;
  return text.includes(item.label.toLowerCase());
}

export const SHORTEN_LIMIT = 76;

export function shortenPath(path: string, limit = SHORTEN_LIMIT): string {
  if (path.length <= limit) return path;
  const name = lastComponent(path);
  const tail = name !== '' && name.length < 38 ? name : path.slice(-34);
  const head = path.slice(0, Math.max(12, limit - tail.length - 5));
  return `${head}...${tail}`;
}

export type HealthTone = 'error' | 'warning' | 'success';

export function healthStatus(errors: number, warnings: number): { tone: HealthTone; label: string; detail: string } {
  if (errors > 0) {
    return { tone: 'error', label: errors === 1 ? '1 error need attention' : `${errors} errors need attention`, detail: 'Resolve these to dictate reliably.' };
  }
  if (warnings > 0) {
    return { tone: 'warning', label: warnings === 1 ? '1 warning' : `${warnings} warnings`, detail: 'Torvel still works, but some things may not be configured.' };
  }
  return { tone: 'success', label: 'All checks passed', detail: 'No setup issues detected. Torvel is ready to dictate.' };
}

export function operatingSystemText(info: SystemInfo | null): string {
  if (info === null) return '—';
  const version = info.version.trim();
  return version === '' ? info.platform : `${info.platform} ${version}`;
}

export function activeModelText(resolvedModelPath: string): string {
  const name = lastComponent(resolvedModelPath);
  return name === '' ? 'Not selected' : name;
}

export function storageHealthText(errors: number, warnings: number): string {
  const items = errors + warnings;
  if (items === 0) return 'Ready';
  return items === 1 ? '1 item' : `${items} items`;
}

/** The JSON put on the clipboard by "Copy diagnostics". The logs folder is shown, not copied. */
export function diagnosticsJson(version: string, info: SystemInfo | null, raw: DiagnosticsSource, secrets: readonly string[]): string {
  const source = scrubbed(raw, secrets);
  const paths = Object.fromEntries(pathItems(source).map((item) => [item.key, item.value]));
  const summary = {
    appVersion: version === '' ? 'Unknown' : version,
    operatingSystem:
      info === null
        ? null
        : { platform: info.platform, type: info.type, family: info.family, version: info.version, arch: info.arch, hostname: info.hostname, locale: info.locale },
    activeModel: source.health.resolvedModelPath,
    storageHealth: { errors: source.health.errors, warnings: source.health.warnings },
    historyEntries: source.history.length,
    paths: {
      appFolder: paths.appFolder,
      modelsFolder: paths.modelsFolder,
      settingsFile: paths.settingsFile,
      historyDatabase: paths.historyDatabase,
      selectedModel: paths.selectedModel,
      voiceActivityModel: paths.voiceActivityModel,
    },
  };
  return JSON.stringify(summary, null, 2);
}
