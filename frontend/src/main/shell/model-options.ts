// The speech-model options of the sidebar picker: installed presets, then the cloud models.
import type { SetupSnapshot } from '@/main/store/types';
import { isCloudEngine } from './setup-required';

export interface ElvarModelChoice {
  id: string;
  label: string;
  description: string;
  model: string;
}

export interface SpeechModelOption {
  value: string;
  label: string;
  detail: string;
  modelName: string;
  engine: string;
  modelPath: string;
  cloud: boolean;
  active: boolean;
  disabled: boolean;
}

export function currentCloudModelId(defaultModelPath: string): string {
  const id = defaultModelPath.startsWith('elvar:') ? defaultModelPath.slice('elvar:'.length) : defaultModelPath;
  return id === '' ? 'fast' : id;
}

export function cloudModelLabel(id: string): string {
  const parts = id.split(/[-_]+/).filter((part) => part !== '');
  if (parts.length === 0) return 'Elvar model';
  return parts.map((part) => part.charAt(0).toUpperCase() + part.slice(1)).join(' ');
}

export function speechModelOptions(snapshot: SetupSnapshot, cloudList: ElvarModelChoice[]): SpeechModelOption[] {
  const settings = snapshot.settings;
  const local: SpeechModelOption[] = snapshot.models.presets
    .filter((preset) => preset.installed)
    .map((preset) => ({
      value: `local:${preset.id}`,
      label: preset.label,
      detail: `${preset.engine} · ${preset.sizeLabel ?? ''}`,
      modelName: preset.relativePath.replace(/^models[\\/]/i, ''),
      engine: preset.engine,
      modelPath: preset.relativePath,
      cloud: false,
      active: preset.active,
      disabled: false,
    }));
  const onCloud = isCloudEngine(String(settings.transcriptionEngine ?? ''));
  const currentId = currentCloudModelId(String(settings.defaultModelPath ?? ''));
  let choices = cloudList;
  if (choices.length === 0 && onCloud) {
    choices = [
      { id: currentId, label: cloudModelLabel(currentId), description: 'Cloud transcription via Elvar.', model: currentId },
    ];
  }
  const cloud = choices.map((choice) => ({
    value: `elvar:${choice.id}`,
    label: choice.label,
    detail: choice.description,
    modelName: choice.model,
    engine: 'elvar',
    modelPath: `elvar:${choice.id}`,
    cloud: true,
    active: onCloud && currentId === choice.id,
    disabled: false,
  }));
  return [...local, ...cloud];
}
