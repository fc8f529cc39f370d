// Generated from the back end's command registry by `torvel_devtool ipc-bindings`; do not
// edit. A test keeps this file equal to the registry.

import { invokeCommand } from './invoke';

export interface AiPostProcessingSettings {
  enabled?: boolean;
  provider?: string;
  fallbackProvider?: string;
  endpoint?: string;
  deployment?: string;
  apiVersion?: string;
  apiKey?: string;
  apiKeyEnvironmentVariable?: string;
  localModelId?: string;
  localRuntime?: string;
  ollamaEndpoint?: string;
  ollamaModel?: string;
  elvarCleanupModel?: string;
  ollamaKeepWarm?: boolean;
  timeoutMs?: number;
  temperature?: number;
  maxTokens?: number;
  /**
   * "minimal" keeps the speaker's wording and only fixes errors (the
   * original behaviour); "polished" also smooths phrasing into written prose.
   */
  cleanupLevel?: string;
}

export interface AppSettings {
  displayName?: string;
  hotkey?: HotkeyConfig;
  transcriptionEngine?: string;
  defaultModelPath?: string;
  language?: string;
  selectedMicrophone?: string;
  soundsEnabled?: boolean;
  muteSystemSoundsDuringDictation?: boolean;
  pauseMediaDuringDictation?: boolean;
  writingStyles?: WritingStyles;
  launchAtStartup?: boolean;
  closeToTray?: boolean;
  mascotEnabled?: boolean;
  vadThreshold?: number;
  hangoverMs?: number;
  partialIntervalMs?: number;
  historyLimit?: number;
  historyRetentionDays?: number;
  historyEnabled?: boolean;
  historyCaptureContext?: boolean;
  historyExcludedApps?: string[];
  analyticsEnabled?: boolean;
  userDictionary?: UserDictionaryEntry[];
  phrases?: PhraseEntry[];
  recipes?: Recipe[];
  recipesEnabled?: boolean;
  recipePickerHotkey?: RecipePickerHotkey;
  whisperAccelerator?: string;
  ortAccelerator?: string;
  whisperGpuDevice?: number;
  aiPostProcessing?: AiPostProcessingSettings;
  overlayAppearance?: OverlayAppearance;
  overlayAlwaysVisible?: boolean;
  overlayPosition?: OverlayPosition;
}

export interface AudioInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface AudioSnapshot {
  inputDevices: AudioInputDevice[];
  selectedMicrophone: string;
  effectiveMicrophone: string;
}

export interface AvailableAccelerators {
  whisper: string[];
  ort: string[];
  gpuDevices: GpuDeviceOption[];
}

export interface ControllerChangedEvent {
  controller: ControllerSnapshot;
}

export interface ControllerSnapshot {
  transport: string;
  state: string;
  canStart: boolean;
  canStop: boolean;
  pendingTextAvailable: boolean;
  canInsertPending: boolean;
  canCopyPending: boolean;
  canDiscardPending: boolean;
  pendingFinalText: string;
  signalLevel: number | null;
  lastMetrics: DictationMetrics | null;
  lastTranscript: ProcessedTranscript | null;
  lastDebug?: DictationDebugSnapshot | null;
  /**
   * The last recording is still held in memory and can be re-transcribed.
   */
  retryAvailable?: boolean;
}

export interface DataFileIssue {
  feature: string;
  kind: string;
  file: string;
  path: string;
  reason: string;
  advice: string;
}

export interface DebugChangedEvent {
  debug: DictationDebugSnapshot;
}

export interface DetorvelBenchmarkCase {
  id: string;
  category: string;
  appType: string;
  input: string;
  expected: string;
  tests: string[];
}

export interface DetorvelBenchmarkCaseResult {
  case: DetorvelBenchmarkCase;
  output: string | null;
  rawOutput: string | null;
  passed: boolean;
  issues: DetorvelBenchmarkIssue[];
  durationMs: number;
  error: string | null;
}

export interface DetorvelBenchmarkIssue {
  kind: string;
  message: string;
}

export interface DetorvelBenchmarkModelResult {
  provider: string;
  model: string | null;
  total: number;
  passed: number;
  failed: number;
  score: number;
  durationMs: number;
  cases: DetorvelBenchmarkCaseResult[];
}

export interface DetorvelBenchmarkResult {
  suiteVersion: string;
  models: DetorvelBenchmarkModelResult[];
}

export interface DetorvelSnapshot {
  provider: string;
  azureApiKeyConfigured: boolean;
  localModel: LlmModelSnapshot;
  localModels: LlmModelSnapshot[];
  localRuntime: LlmRuntimeSnapshot;
  install: LlmInstallStatus;
  lastError: string | null;
  unconfirmedAzureEndpoint?: string;
  unconfirmedOllamaEndpoint?: string;
  unconfirmedAzureEndpointAscii?: string;
  unconfirmedAzureEndpointWarning?: string;
  unconfirmedOllamaEndpointAscii?: string;
  unconfirmedOllamaEndpointWarning?: string;
  unconfirmedElvarService?: string;
}

export interface DictationDebugInsertion {
  attempted: boolean;
  succeeded: boolean;
  pending: boolean;
  error: string | null;
}

export interface DictationDebugLearningEvent {
  timestampUtc: string;
  status: string;
  originalText: string;
  correctedText: string;
  entry: UserDictionaryEntry | null;
  message: string;
}

export interface DictationDebugLlmCall {
  provider: string;
  model: string | null;
  fallback: boolean;
  appType: string;
  selectedVocabulary: string[];
  systemPrompt: string;
  userPrompt: string;
  rawOutput: string | null;
  sanitizedOutput: string | null;
  error: string | null;
}

export interface DictationDebugPhraseUse {
  phrase: string;
  text: string;
}

export interface DictationDebugSnapshot {
  id: string;
  startedAt: string;
  completedAt: string | null;
  state: string;
  transcriptionEngine: string;
  transcriptionModelPath: string;
  language: string;
  target: DictationDebugTarget;
  rawModelOutput: string | null;
  ruleInputText: string | null;
  finalText: string | null;
  phraseUsed: DictationDebugPhraseUse | null;
  dictionaryReplacements: DictationDebugTransform[];
  vocabularyCorrections?: DictationDebugVocabularyCorrection[];
  textTransforms: DictationDebugTransform[];
  llmCalls: DictationDebugLlmCall[];
  insertion: DictationDebugInsertion | null;
  dictionaryLearning: DictationDebugLearningEvent[];
  errors: string[];
}

export interface DictationDebugTarget {
  processName: string | null;
  windowTitle: string | null;
  browserUrl: string | null;
  browserHost: string | null;
  appType: string;
}

export interface DictationDebugTransform {
  stage: string;
  label: string;
  input: string;
  output: string;
}

export interface DictationDebugVocabularyCorrection {
  type: string;
  from: string;
  to: string;
  confidence: number;
  reason: string;
}

export interface DictationMetrics {
  stopToInsertLatencyMs: number | null;
  usedFocusRecovery: boolean;
  sessionStartedAt: string;
  sessionEndedAt: string;
}

export interface ElvarModelChoice {
  id: string;
  label: string;
  description: string;
  model: string;
}

export interface ElvarModelsResponse {
  transcription?: ElvarModelChoice[];
  cleanup?: ElvarModelChoice[];
}

export interface GpuDeviceOption {
  id: number;
  name: string;
  totalVramMb: number;
}

export interface HealthCheckResult {
  scope: string;
  baseDirectory: string;
  modelsDirectory: string;
  resolvedModelPath: string;
  vadModelPath: string;
  errors: string[];
  warnings: string[];
}

export interface HistoryDayStats {
  dayKey: string;
  dictations: number;
  words: number;
  durationMs: number;
}

export interface HistoryEntry {
  id: string;
  timestampUtc: string;
  processName: string;
  windowTitle?: string | null;
  browserUrl?: string | null;
  browserHost?: string | null;
  text: string;
  durationMs: number | null;
  /**
   * The transcript before De-Torvel rewrote it. `None` when cleanup was off
   * or left the text unchanged, so the UI only offers "original" when it differs.
   */
  rawText?: string | null;
}

export interface HistoryStats {
  totalDictations: number;
  totalWords: number;
  totalDurationMs: number;
  firstDictatedAt: string | null;
  lastDictatedAt: string | null;
  days: HistoryDayStats[];
}

export interface HotkeyConfig {
  mode?: number;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  virtualKey?: number;
}

export interface LlmInstallStatus {
  state: string;
  modelId: string | null;
  assetLabel: string | null;
  message: string | null;
  targetPath: string | null;
  bytesReceived: number;
  totalBytes: number | null;
  progress: number | null;
}

export interface LlmModelSnapshot {
  id: string;
  label: string;
  description: string;
  quantization: string;
  relativePath: string;
  absolutePath: string;
  sizeLabel: string;
  expectedSizeBytes: number;
  installed: boolean;
  verified: boolean;
  sha256: string;
}

export interface LlmRuntimeSnapshot {
  state: string;
  runtime: string;
  modelId: string | null;
  message: string | null;
  loadedAt: string | null;
  lastUsedAt: string | null;
  idleUnloadAt: string | null;
}

export interface MascotPayload {
  visible: boolean;
  state: MascotState;
  bubbleVisible: boolean;
  bubbleText: string;
  bubbleTone: string;
}

export type MascotState = 'idle' | 'listening' | 'processing' | 'success' | 'error' | 'sleeping';

export interface ModelInstallStatus {
  state: string;
  presetId: string | null;
  assetLabel: string | null;
  message: string | null;
  targetPath: string | null;
  bytesReceived: number;
  totalBytes: number | null;
  progress: number | null;
}

export interface ModelPreset {
  id: string;
  engine: string;
  label: string;
  description: string;
  relativePath: string;
  sizeLabel: string;
  recommended: boolean;
  installed: boolean;
  active: boolean;
}

export interface ModelsSnapshot {
  presets: ModelPreset[];
  install: ModelInstallStatus;
}

export interface OllamaModelDetails {
  format?: string | null;
  family?: string | null;
  families?: string[];
  parameterSize?: string | null;
  quantizationLevel?: string | null;
}

export interface OllamaModelInfo {
  name?: string;
  model?: string;
  modifiedAt?: string;
  size?: number;
  digest?: string;
  details?: OllamaModelDetails;
}

export type OverlayAppearance = 'full' | 'minimal';

export interface OverlayPayload {
  visible: boolean;
  accentTone: string;
  statusText: string;
  headlineText: string;
  detailText: string;
  transcriptText: string;
  badgeText: string;
  engineText: string;
  hotkeyText: string;
  hasTranscript: boolean;
  isListening: boolean;
  isProcessing: boolean;
  isActionBarVisible: boolean;
  signalLevel: number | null;
  appearance: OverlayAppearance;
  position: OverlayPosition;
}

export type OverlayPosition = 'top-left' | 'top-center' | 'top-right' | 'bottom-left' | 'bottom-center' | 'bottom-right';

export interface PhraseEntry {
  phrase: string;
  text: string;
}

export interface ProcessedTranscript {
  timestampUtc: string;
  processName: string;
  windowTitle?: string | null;
  browserUrl?: string | null;
  browserHost?: string | null;
  text: string;
  id: string;
}

export interface Recipe {
  id: string;
  name: string;
  description?: string;
  prompt: string;
}

export interface RecipePickerHotkey {
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  virtualKey?: number;
}

export interface SetupChangedEvent {
  snapshot: SetupSnapshot;
}

export interface SetupSnapshot {
  dataPaths: TorvelDataPaths;
  settings: AppSettings;
  health: HealthCheckResult;
  controller: ControllerSnapshot;
  history: HistoryEntry[];
  stats: HistoryStats;
  models: ModelsSnapshot;
  detorvel: DetorvelSnapshot;
  audio: AudioSnapshot;
  dataFileIssues?: DataFileIssue[];
  revision: number;
}

export interface TorvelDataPaths {
  rootDirectory: string;
  settingsPath: string;
  historyPath: string;
  logsDirectory: string;
}

export type UserDictionaryEntry =
  | {
      kind: 'replacement';
      from: string;
      to: string;
      aiLearned?: boolean;
    }
  | {
      kind: 'vocabulary';
      word: string;
      aiLearned?: boolean;
    };

/**
 * The writing style per context ("formal", "casual" or "very-casual"),
 * keyed by the application type detected for the focused window.
 */
export interface WritingStyles {
  email?: string;
  messaging?: string;
  other?: string;
}

/** The typed events: front-end key to event name. */
export const eventNames = {
  controllerChangedEvent: 'controller-changed-event',
  debugChangedEvent: 'debug-changed-event',
  setupChangedEvent: 'setup-changed-event',
} as const;

/** Every command, with its argument keys and result. */
export const commands = {
  loadSetupSnapshot: () => invokeCommand<SetupSnapshot>('load_setup_snapshot'),
  loadFastSetupSnapshot: () => invokeCommand<SetupSnapshot>('load_fast_setup_snapshot'),
  loadControllerSnapshot: () => invokeCommand<ControllerSnapshot>('load_controller_snapshot'),
  loadElvarModels: () => invokeCommand<ElvarModelsResponse>('load_elvar_models'),
  getAvailableAccelerators: () => invokeCommand<AvailableAccelerators>('get_available_accelerators'),
  saveSettings: (args: { settings: AppSettings; }) =>
    invokeCommand<SetupSnapshot>('save_settings', args),
  startDictation: () => invokeCommand<SetupSnapshot>('start_dictation'),
  stopDictation: (args: { commit: boolean; }) =>
    invokeCommand<SetupSnapshot>('stop_dictation', args),
  insertPending: () => invokeCommand<SetupSnapshot>('insert_pending'),
  copyPendingToClipboard: () => invokeCommand<SetupSnapshot>('copy_pending_to_clipboard'),
  discardPending: () => invokeCommand<SetupSnapshot>('discard_pending'),
  /**
   * Re-transcribes the audio of the most recent dictation with the current settings
   * and leaves the result pending, so the user can insert or copy it.
   */
  retryLastDictation: () => invokeCommand<SetupSnapshot>('retry_last_dictation'),
  clearHistory: () => invokeCommand<SetupSnapshot>('clear_history'),
  deleteHistoryEntry: (args: { entryId: string; }) =>
    invokeCommand<SetupSnapshot>('delete_history_entry', args),
  correctHistoryEntry: (args: { entryId: string; correctedText: string; }) =>
    invokeCommand<SetupSnapshot>('correct_history_entry', args),
  searchHistory: (args: { query: string; appFilter?: string | null; maxHistory?: number | null; }) =>
    invokeCommand<HistoryEntry[]>('search_history', args),
  listHistoryProcesses: () => invokeCommand<string[]>('list_history_processes'),
  exportHistory: (args: { path: string; format: string; entries: HistoryEntry[]; }) =>
    invokeCommand<number>('export_history', args),
  exportBackup: (args: { path: string; includeHistory: boolean; }) =>
    invokeCommand<null>('export_backup', args),
  restoreBackup: (args: { path: string; restoreHistory: boolean; }) =>
    invokeCommand<SetupSnapshot>('restore_backup', args),
  installModelPreset: (args: { modelId: string; useAsDefault: boolean; }) =>
    invokeCommand<SetupSnapshot>('install_model_preset', args),
  cancelModelInstall: () => invokeCommand<SetupSnapshot>('cancel_model_install'),
  installDetorvelModel: (args: { modelId: string; }) =>
    invokeCommand<SetupSnapshot>('install_detorvel_model', args),
  cancelDetorvelModelInstall: () => invokeCommand<SetupSnapshot>('cancel_detorvel_model_install'),
  deleteDetorvelModel: (args: { modelId: string; }) =>
    invokeCommand<SetupSnapshot>('delete_detorvel_model', args),
  verifyDetorvelModel: (args: { modelId: string; }) =>
    invokeCommand<SetupSnapshot>('verify_detorvel_model', args),
  loadDetorvelRuntime: () => invokeCommand<SetupSnapshot>('load_detorvel_runtime'),
  unloadDetorvelRuntime: () => invokeCommand<SetupSnapshot>('unload_detorvel_runtime'),
  testDetorvelProvider: (args: { input: string; }) =>
    invokeCommand<string>('test_detorvel_provider', args),
  testAzureOpenaiConnection: (args: { settings: AiPostProcessingSettings; }) =>
    invokeCommand<string>('test_azure_openai_connection', args),
  testOllamaConnection: (args: { settings: AiPostProcessingSettings; }) =>
    invokeCommand<string>('test_ollama_connection', args),
  listOllamaModels: (args: { settings: AiPostProcessingSettings; }) =>
    invokeCommand<OllamaModelInfo[]>('list_ollama_models', args),
  /**
   * The user confirms, on the De-Torvel page, the clean-up endpoint ("azure" or
   * "ollama") that a restored backup named: clean-up sends nothing there before.
   * With "elvar", the Elvar cloud service a restored backup turned on: neither
   * transcription nor clean-up sends anything there before.
   * `endpoint` is the address the page showed; another saved address is refused.
   */
  confirmCleanupEndpoint: (args: { provider: string; endpoint: string; }) =>
    invokeCommand<SetupSnapshot>('confirm_cleanup_endpoint', args),
  runDetorvelBenchmark: (args: { settings: AiPostProcessingSettings; modelNames?: string[] | null; }) =>
    invokeCommand<DetorvelBenchmarkResult>('run_detorvel_benchmark', args),
  loadOverlayState: () => invokeCommand<OverlayPayload>('load_overlay_state'),
  loadMascotState: () => invokeCommand<MascotPayload>('load_mascot_state'),
  focusMainWindow: () => invokeCommand<null>('focus_main_window'),
  /**
   * Whether this desktop has a tray to keep Torvel in: without one, closing the main
   * window quits, whatever close-to-tray says.
   */
  trayHostPresent: () => invokeCommand<boolean>('tray_host_present'),
  showMascotContextMenu: (args: { x: number; y: number; }) =>
    invokeCommand<null>('show_mascot_context_menu', args),
  showDictionaryOverlay: (args: { message: string; }) =>
    invokeCommand<null>('show_dictionary_overlay', args),
  undoLatestDictionaryLearning: () => invokeCommand<SetupSnapshot>('undo_latest_dictionary_learning'),
  logClientDiagnostic: (args: { source: string; message: string; }) =>
    invokeCommand<null>('log_client_diagnostic', args),
  /**
   * Runs a saved recipe, found by its id in the current settings, on `input` and
   * returns the post-processed text. Serves the in-app "Try it" dialog, which shows
   * its own progress, so no desktop overlay is raised; the picker's flow (clipboard
   * capture, paste of the result) is `run_recipe_with_clipboard`.
   */
  runRecipe: (args: { recipeId: string; input: string; }) =>
    invokeCommand<string>('run_recipe', args),
  /**
   * Opens the picker as the global shortcut does, so the settings page can offer a
   * test of the picker.
   */
  openRecipePicker: () => invokeCommand<null>('open_recipe_picker'),
  /**
   * Closes the picker. The picker page calls it on Esc, on losing focus and after a
   * recipe ran, so the back end alone controls the picker's life cycle.
   */
  cancelRecipePicker: () => invokeCommand<null>('cancel_recipe_picker'),
  /**
   * Copies the current selection from the foreground application with Ctrl+C, runs
   * the recipe, replaces the clipboard with the result and pastes it back with
   * Ctrl+V. Hides the picker before sending the keystrokes so they reach the user's
   * application and not the picker. Returns the post-processed text, which the picker
   * uses to confirm completion before its window hides.
   */
  runRecipeWithClipboard: (args: { recipeId: string; }) =>
    invokeCommand<string>('run_recipe_with_clipboard', args),
  /**
   * The hotkey recorder listens: every key the program's keyboard hook sees is sent
   * to the pages as "hotkey-capture-key" ({ virtualKey, down }), the Super key
   * included, and the hotkeys do nothing until `end_hotkey_capture` (or a minute).
   * Fails when no keyboard hook runs.
   */
  beginHotkeyCapture: () => invokeCommand<null>('begin_hotkey_capture'),
  /**
   * The hotkey recorder stopped listening: the hotkeys act again.
   */
  endHotkeyCapture: () => invokeCommand<null>('end_hotkey_capture'),
  startInstructionRecording: () => invokeCommand<null>('start_instruction_recording'),
  cancelInstructionRecording: () => invokeCommand<null>('cancel_instruction_recording'),
  /**
   * Stops the instruction recording and returns what was said.
   */
  finishInstructionRecording: () => invokeCommand<string>('finish_instruction_recording'),
  /**
   * Runs a spoken instruction against the current selection, like a recipe.
   */
  runInstructionWithClipboard: (args: { instruction: string; }) =>
    invokeCommand<string>('run_instruction_with_clipboard', args),
} as const;

export type CommandName =
  | 'load_setup_snapshot'
  | 'load_fast_setup_snapshot'
  | 'load_controller_snapshot'
  | 'load_elvar_models'
  | 'get_available_accelerators'
  | 'save_settings'
  | 'start_dictation'
  | 'stop_dictation'
  | 'insert_pending'
  | 'copy_pending_to_clipboard'
  | 'discard_pending'
  | 'retry_last_dictation'
  | 'clear_history'
  | 'delete_history_entry'
  | 'correct_history_entry'
  | 'search_history'
  | 'list_history_processes'
  | 'export_history'
  | 'export_backup'
  | 'restore_backup'
  | 'install_model_preset'
  | 'cancel_model_install'
  | 'install_detorvel_model'
  | 'cancel_detorvel_model_install'
  | 'delete_detorvel_model'
  | 'verify_detorvel_model'
  | 'load_detorvel_runtime'
  | 'unload_detorvel_runtime'
  | 'test_detorvel_provider'
  | 'test_azure_openai_connection'
  | 'test_ollama_connection'
  | 'list_ollama_models'
  | 'confirm_cleanup_endpoint'
  | 'run_detorvel_benchmark'
  | 'load_overlay_state'
  | 'load_mascot_state'
  | 'focus_main_window'
  | 'tray_host_present'
  | 'show_mascot_context_menu'
  | 'show_dictionary_overlay'
  | 'undo_latest_dictionary_learning'
  | 'log_client_diagnostic'
  | 'run_recipe'
  | 'open_recipe_picker'
  | 'cancel_recipe_picker'
  | 'run_recipe_with_clipboard'
  | 'begin_hotkey_capture'
  | 'end_hotkey_capture'
  | 'start_instruction_recording'
  | 'cancel_instruction_recording'
  | 'finish_instruction_recording'
  | 'run_instruction_with_clipboard';
