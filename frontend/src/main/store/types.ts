// The parts of the back end's records that the main window reads. Every record keeps the rest of
// its members: settings in particular travel back whole in `save_settings`.

export interface HotkeyConfig {
  mode?: number;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  virtualKey: number;
}

export type UserDictionaryEntry =
  | { kind: 'replacement'; from: string; to: string; aiLearned?: boolean }
  | { kind: 'vocabulary'; word: string; aiLearned?: boolean };

export interface AppSettings {
  displayName: string;
  hotkey: HotkeyConfig;
  transcriptionEngine: string;
  defaultModelPath: string;
  selectedMicrophone: string;
  historyLimit: number;
  userDictionary: UserDictionaryEntry[];
  overlayAppearance: string;
  overlayAlwaysVisible: boolean;
  overlayPosition: string;
  recipePickerHotkey?: HotkeyConfig | null;
  aiPostProcessing: Record<string, unknown> & { enabled?: boolean };
  writingStyles: Record<string, unknown>;
  [key: string]: unknown;
}

export interface HistoryEntry {
  id: string;
  timestampUtc: string;
  processName: string;
  windowTitle?: string | null;
  browserUrl?: string | null;
  browserHost?: string | null;
  text: string;
  durationMs?: number | null;
  rawText?: string | null;
}

export interface HistoryDayStats {
  dayKey: string;
  dictations: number;
  words: number;
  durationMs: number;
}

export interface HistoryStats {
  totalDictations: number;
  totalWords: number;
  totalDurationMs: number;
  days: HistoryDayStats[];
  [key: string]: unknown;
}

export interface DictationDebugSnapshot {
  dictionaryLearning?: Array<{ status: string; [key: string]: unknown }>;
  [key: string]: unknown;
}

export interface ControllerSnapshot {
  state: string;
  pendingTextAvailable: boolean;
  canInsertPending?: boolean;
  canCopyPending?: boolean;
  canDiscardPending?: boolean;
  pendingFinalText?: string;
  retryAvailable?: boolean;
  lastTranscript?: { timestampUtc?: string | null; [key: string]: unknown } | null;
  lastDebug?: DictationDebugSnapshot | null;
  [key: string]: unknown;
}

export interface ModelPreset {
  id: string;
  engine: string;
  label: string;
  relativePath: string;
  sizeLabel?: string;
  installed: boolean;
  active: boolean;
  recommended: boolean;
  [key: string]: unknown;
}

export interface InstallStatus {
  state: string;
  presetId?: string | null;
  modelId?: string | null;
  message?: string | null;
  bytesReceived?: number;
  totalBytes?: number | null;
  progress?: number | null;
  [key: string]: unknown;
}

export interface SetupSnapshot {
  dataPaths: { rootDirectory?: string; historyPath?: string; [key: string]: unknown };
  settings: AppSettings;
  health: { errors: string[]; warnings: string[]; modelsDirectory?: string | null; [key: string]: unknown };
  controller: ControllerSnapshot;
  history: HistoryEntry[];
  stats: HistoryStats;
  models: { presets: ModelPreset[]; install: InstallStatus };
  detorvel: { install: InstallStatus; localModel?: { id?: string }; [key: string]: unknown };
  audio: { effectiveMicrophone?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export type HealthTone = 'bad' | 'warn' | 'good';
