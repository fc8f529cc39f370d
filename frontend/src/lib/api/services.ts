import { osFacts } from '@/lib/bridge';
import { commands, type HistoryEntry } from './bindings';
import { invokeCommand } from './invoke';

interface DialogFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
  title: string;
  directory: boolean;
  multiple: boolean;
  defaultPath?: string;
  filters: DialogFilter[];
}

interface SaveDialogOptions {
  title: string;
  defaultPath?: string;
  filters: DialogFilter[];
}

function chosenPath(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  const args: Record<string, unknown> = { ...options };
  if (!options.defaultPath) delete args.defaultPath;
  return chosenPath(await invokeCommand('plugin:dialog|open', args));
}

async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return chosenPath(await invokeCommand('plugin:dialog|save', { ...options }));
}

/** Asks for a speech model: a folder for Parakeet, else a model file. Null when cancelled. */
export function chooseModelPath(currentPath: string, engine: string): Promise<string | null> {
  const defaultPath = currentPath === '' ? undefined : currentPath;
  if (engine.toLowerCase() === 'parakeet') {
    return openDialog({
      title: 'Choose Parakeet model directory',
      directory: true,
      multiple: false,
      defaultPath,
      filters: [],
    });
  }
  return openDialog({
    title: 'Choose Whisper model',
    directory: false,
    multiple: false,
    defaultPath,
    filters: [{ name: 'Model files', extensions: ['bin', 'gguf', 'onnx'] }],
  });
}

/** Saves history entries where the user chooses; null when cancelled, else the count written. */
export async function exportHistoryToFile(
  format: string,
  entries: unknown[],
): Promise<number | null> {
  const path = await saveDialog({
    title: 'Export Torvel history',
    defaultPath: `torvel-history.${format}`,
    filters: [{ name: format === 'csv' ? 'CSV' : 'JSON', extensions: [format] }],
  });
  if (path === null) return null;
  return commands.exportHistory({ path, format, entries: entries as HistoryEntry[] });
}

/** Writes a backup where the user chooses; false when cancelled. */
export async function exportBackupToFile(includeHistory: boolean): Promise<boolean> {
  const path = await saveDialog({
    title: 'Back up Torvel',
    defaultPath: 'torvel-backup.json',
    filters: [{ name: 'Torvel backup', extensions: ['json'] }],
  });
  if (path === null) return false;
  await commands.exportBackup({ path, includeHistory });
  return true;
}

/** Restores a backup the user picks; null when nothing was picked. */
export async function restoreBackupFromFile<T = unknown>(restoreHistory: boolean): Promise<T | null> {
  const path = await openDialog({
    title: 'Restore Torvel backup',
    directory: false,
    multiple: false,
    filters: [{ name: 'Torvel backup', extensions: ['json'] }],
  });
  if (path === null) return null;
  return (await commands.restoreBackup({ path, restoreHistory })) as T;
}

/** Opens a folder in the file manager, or shows any other item selected in its folder. */
export async function openPath(path: string, kind: string): Promise<void> {
  if (kind === 'folder') {
    await invokeCommand('plugin:opener|open_path', { path });
  } else {
    await invokeCommand('plugin:opener|reveal_item_in_dir', { path });
  }
}

/** Opens an address in the user's default browser (or mail or phone program). */
export async function openExternalUrl(url: string): Promise<void> {
  await invokeCommand('plugin:opener|open_url', { url });
}

export interface SystemInfo {
  platform: string;
  type: string;
  family: string;
  version: string;
  arch: string;
  hostname: string | null;
  locale: string | null;
}

function factOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function factOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The operating-system facts for diagnostics. Never rejects. */
export async function getSystemInfo(): Promise<SystemInfo> {
  let facts: ReturnType<typeof osFacts> = {};
  try {
    facts = osFacts();
  } catch {
    facts = {};
  }
  return {
    platform: factOr(facts.platform, 'unknown'),
    type: factOr(facts.type, 'unknown'),
    family: factOr(facts.family, 'unix'),
    version: factOr(facts.version, ''),
    arch: factOr(facts.arch, 'unknown'),
    hostname: factOrNull(facts.hostname),
    locale: factOrNull(facts.locale),
  };
}
