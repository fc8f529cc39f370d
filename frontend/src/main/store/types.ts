// The back end's records as the main window reads them: the generated command bindings, with
// the settings open to field-by-field access (the store saves single fields by name).
import type * as Wire from '@/lib/api/bindings';

export type {
  ControllerSnapshot,
  DictationDebugSnapshot,
  HistoryDayStats,
  HistoryEntry,
  HistoryStats,
  HotkeyConfig,
  ModelInstallStatus,
  ModelPreset,
  UserDictionaryEntry,
} from '@/lib/api/bindings';

export type AppSettings = Wire.AppSettings & Record<string, unknown>;

export type SetupSnapshot = Omit<Wire.SetupSnapshot, 'settings'> & { settings: AppSettings };

export type HealthTone = 'bad' | 'warn' | 'good';
