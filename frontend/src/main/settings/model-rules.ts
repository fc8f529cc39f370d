// The speech-model settings' reckoning: the model picker's options, the languages a model offers,
// the accelerator choices, the install cards' state and the video memory text.
import type { AvailableAccelerators, ElvarModelChoice, ModelInstallStatus, ModelPreset } from '@/lib/api/bindings';
import { cloudModelLabel, currentCloudModelId } from '@/main/shell/model-options';
import { isCloudEngine } from '@/main/shell/setup-required';
import type { AppSettings } from '@/main/store/types';
import { WHISPER_LANGUAGES } from './languages';
import { displayPath } from '@/lib/utils';

export { isCloudEngine };

// ---- cloud models --------------------------------------------------------------------------------

export function onCloud(settings: AppSettings): boolean {
  return isCloudEngine(String(settings.transcriptionEngine ?? ''));
}

export function cloudPresetId(settings: AppSettings): string {
  return currentCloudModelId(String(settings.defaultModelPath ?? ''));
}

/** The fetched cloud models; with none fetched while a cloud model is in use, that one alone. */
export function cloudChoices(settings: AppSettings, fetched: readonly ElvarModelChoice[]): ElvarModelChoice[] {
  if (fetched.length > 0 || !onCloud(settings)) return [...fetched];
  const id = cloudPresetId(settings);
  return [{ id, label: cloudModelLabel(id), description: 'Cloud transcription via Elvar.', model: id }];
}

// ---- presets -------------------------------------------------------------------------------------

/** A stored path with either separator; letter case is kept, since file names are case-sensitive here. */
function samePath(a: string, b: string): boolean {
  return a.replace(/\\/g, '/') === b.replace(/\\/g, '/');
}

export function matchingPreset(presets: readonly ModelPreset[], settings: AppSettings): ModelPreset | null {
  const engine = String(settings.transcriptionEngine ?? '').toLowerCase();
  const path = String(settings.defaultModelPath ?? '');
  return presets.find((preset) => preset.engine.toLowerCase() === engine && samePath(preset.relativePath, path)) ?? null;
}

export function shownPreset(presets: readonly ModelPreset[], settings: AppSettings): ModelPreset | null {
  return matchingPreset(presets, settings) ?? presets.find((preset) => preset.active) ?? null;
}

// ---- the speech-model picker ---------------------------------------------------------------------

export const CUSTOM_MODEL = 'custom';

export interface PickerOption {
  value: string;
  label: string;
  description: string;
  detail: string;
  engine: string;
  modelPath: string;
  cloud: boolean;
  disabled: boolean;
}

export interface SpeechModelPicker {
  local: PickerOption[];
  cloud: PickerOption[];
  value: string;
  activeLabel: string;
  engineBadge: string;
  valueLine: string;
  detail: string;
}

export function speechModelPicker(presets: readonly ModelPreset[], settings: AppSettings, fetched: readonly ElvarModelChoice[]): SpeechModelPicker {
  const local = presets.map((preset) => ({
    value: `local:${preset.id}`,
    label: preset.label,
    description: preset.description,
    detail: preset.installed ? `${preset.engine} · ${preset.sizeLabel}` : `Install in Speech Models · ${preset.sizeLabel}`,
    engine: preset.engine,
    modelPath: preset.relativePath,
    cloud: false,
    disabled: !preset.installed && !preset.active,
  }));
  const choices = cloudChoices(settings, fetched);
  const cloud = choices.map((choice) => ({
    value: `elvar:${choice.id}`,
    label: choice.label,
    description: choice.description,
    detail: choice.model,
    engine: 'elvar',
    modelPath: `elvar:${choice.id}`,
    cloud: true,
    disabled: false,
  }));
  const path = String(settings.defaultModelPath ?? '');
  const shown = shownPreset(presets, settings);
  const matched = matchingPreset(presets, settings);
  const engine = String(settings.transcriptionEngine ?? '');
  if (onCloud(settings)) {
    const id = cloudPresetId(settings);
    const activeLabel = choices.find((choice) => choice.id === id)?.label ?? cloudModelLabel(id);
    const value = `elvar:${id}`;
    const valueLine = `Cloud transcription · ${activeLabel}`;
    return { local, cloud, value, activeLabel, engineBadge: 'Elvar', valueLine, detail: cloud.find((option) => option.value === value)?.detail ?? valueLine };
  }
  const value = matched ? `local:${matched.id}` : CUSTOM_MODEL;
  const activeLabel = shown?.label ?? (path !== '' ? 'Custom model' : 'Not selected');
  const engineBadge = shown?.engine ?? (engine.trim().toLowerCase() === 'parakeet' ? 'parakeet' : 'whisper');
  const valueLine = shown ? displayPath(shown.relativePath) : path !== '' ? displayPath(path) : 'Choose a model in the Speech Models tab';
  const detail = value === CUSTOM_MODEL ? (path ? displayPath(path) : valueLine) : (local.find((option) => option.value === value)?.detail ?? valueLine);
  return { local, cloud, value, activeLabel, engineBadge, valueLine, detail };
}

// ---- languages -----------------------------------------------------------------------------------

export interface LanguageOption {
  code: string;
  label: string;
}

function capitalise(name: string): string {
  return name.replace(/\b\p{L}/gu, (letter) => letter.toUpperCase());
}

export function isEnglishOnlyModel(path: string): boolean {
  const file = (path.split(/[\\/]/).pop() ?? '').toLowerCase();
  return file.includes('.en.') || file.includes('.en-') || file.endsWith('.en');
}

const ALL_LANGUAGES: LanguageOption[] = WHISPER_LANGUAGES.map(([code, name]) => ({ code, label: name ? capitalise(name) : code.toUpperCase() }));

/** The languages a model understands: English alone for Parakeet and English-only whisper files. */
export function modelLanguages(engine: string, modelPath: string): LanguageOption[] {
  const lower = engine.trim().toLowerCase();
  if (lower === 'parakeet' || (lower === 'whisper' && isEnglishOnlyModel(modelPath))) return [{ code: 'en', label: 'English' }];
  return ALL_LANGUAGES;
}

export interface LanguageChoice {
  options: LanguageOption[];
  selected: string;
  valueLine: string;
}

/** The engine whose languages count: the cloud, else the shown preset's, else the engine setting. */
export function languageEngine(presets: readonly ModelPreset[], settings: AppSettings): string {
  if (onCloud(settings)) return 'elvar';
  return shownPreset(presets, settings)?.engine ?? String(settings.transcriptionEngine ?? '');
}

export function languageChoice(engine: string, modelPath: string, saved: string | null | undefined): LanguageChoice {
  const list = modelLanguages(engine, modelPath);
  const code = String(saved ?? '').trim().toLowerCase();
  const options = code !== '' && !list.some((option) => option.code === code) ? [{ code, label: `Saved custom (${code})` }, ...list] : list;
  const selected = code !== '' ? code : (list[0]?.code ?? 'en');
  return { options, selected, valueLine: options.find((option) => option.code === selected)?.label ?? 'English' };
}

// ---- accelerators --------------------------------------------------------------------------------

export const FALLBACK_ACCELERATORS: AvailableAccelerators = { whisper: ['auto', 'cpu'], ort: ['auto', 'cpu'], gpuDevices: [] };

const ACCELERATOR_LABELS: Record<string, string> = {
  auto: 'Auto',
  cpu: 'CPU',
  gpu: 'GPU',
  cuda: 'CUDA',
  directml: 'DirectML',
  coreml: 'CoreML',
  rocm: 'ROCm',
  xnnpack: 'XNNPACK',
  webgpu: 'WebGPU',
  tensorrt: 'TensorRT',
};

export function acceleratorLabel(name: string): string {
  return ACCELERATOR_LABELS[name.toLowerCase()] ?? name;
}

export function vramText(megabytes: number): string {
  return megabytes >= 1024 ? `${(megabytes / 1024).toFixed(1)} GB` : `${megabytes} MB`;
}

export function whisperValue(accelerator: string | null | undefined, device: number | null | undefined): string {
  const gpuDevice = device ?? -1;
  if (accelerator === 'cpu') return 'cpu';
  if (accelerator === 'gpu') return gpuDevice >= 0 ? `gpu:${gpuDevice}` : 'gpu';
  return 'auto';
}

export function whisperOptions(available: AvailableAccelerators): Array<{ value: string; label: string }> {
  const devices = available.gpuDevices.map((gpu) => ({ value: `gpu:${gpu.id}`, label: `${gpu.name} (${vramText(gpu.totalVramMb)})` }));
  const gpu = available.whisper.includes('gpu') && devices.length === 0 ? [{ value: 'gpu', label: 'GPU' }] : [];
  return [{ value: 'auto', label: 'Auto' }, ...devices, ...gpu, { value: 'cpu', label: 'CPU' }];
}

/** A choice of the whisper select as the two settings it stands for. */
export function whisperFields(value: string): { whisperAccelerator: string; whisperGpuDevice: number } {
  if (value === 'cpu') return { whisperAccelerator: 'cpu', whisperGpuDevice: -1 };
  if (value === 'gpu') return { whisperAccelerator: 'gpu', whisperGpuDevice: -1 };
  const device = /^gpu:(\d+)$/.exec(value);
  if (device) return { whisperAccelerator: 'gpu', whisperGpuDevice: Number(device[1]) };
  return { whisperAccelerator: 'auto', whisperGpuDevice: -1 };
}

export function whisperValueLine(value: string, accelerator: string | null | undefined, available: AvailableAccelerators): string {
  if (value.startsWith('gpu:')) return available.gpuDevices.find((gpu) => `gpu:${gpu.id}` === value)?.name ?? 'GPU';
  return accelerator ? acceleratorLabel(accelerator) : 'Auto';
}

// ---- install cards -------------------------------------------------------------------------------

export type CardInstall = 'downloading' | 'failed' | 'succeeded' | null;

export function cardInstall(install: ModelInstallStatus, preset: Pick<ModelPreset, 'id' | 'installed'>): CardInstall {
  if (install.presetId !== preset.id) return null;
  // An earlier failure no longer describes a model whose files are now in place (copied in by
  // hand): the card shows the model as it is, never "In use" and "Failed" together.
  if (install.state === 'failed' && preset.installed) return null;
  return install.state === 'downloading' || install.state === 'failed' || install.state === 'succeeded' ? install.state : null;
}

export function cardMessage(install: ModelInstallStatus, state: CardInstall): string {
  if (install.message) return install.message;
  if (state === 'downloading') return 'Downloading model assets...';
  return state === 'failed' ? 'Install failed' : 'Install complete';
}

export function progressText(progress: number | null | undefined): string {
  return progress === null || progress === undefined ? 'Preparing' : `${Math.round(progress * 100)}%`;
}

export interface CardButtons {
  /** Absent for the active preset unless it is downloading. */
  main: { label: string; disabled: boolean } | null;
  second: { label: string; disabled: boolean };
}

export function cardButtons(preset: ModelPreset, state: CardInstall, busy: boolean, anyDownload: boolean): CardButtons {
  const downloading = state === 'downloading';
  const main =
    preset.active && !downloading
      ? null
      : { label: downloading ? 'Installing' : preset.installed ? 'Use this model' : 'Install and use', disabled: busy || anyDownload || preset.active };
  const second = { label: state === 'failed' ? 'Retry install' : preset.installed ? 'Repair install' : 'Install only', disabled: busy || anyDownload };
  return { main, second };
}
