// The options of the sidebar pickers: the speech models (installed presets, then the cloud
// models) and the De-Torvel providers.
import type { AiPostProcessingSettings } from '@/lib/api/bindings';
import type { SetupSnapshot } from '@/main/store/types';
import { isCloudEngine } from './setup-required';

/** The Ollama server on this machine, as the settings' own default names it. */
export const LOCAL_OLLAMA_ENDPOINT = 'http://localhost:11434';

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

// ---- De-Torvel providers -------------------------------------------------------------------

export type DetorvelProvider = 'local' | 'ollama' | 'elvar' | 'azure';

export interface DetorvelOption {
  value: string;
  provider: DetorvelProvider;
  modelId: string | null;
  label: string;
  detail: string;
  modelName: string;
  badge: string;
  cloud: boolean;
  active: boolean;
  disabled: boolean;
}

/** The provider a settings record names: empty or unknown counts as local. */
export function detorvelProviderOf(provider: unknown): DetorvelProvider {
  const value = typeof provider === 'string' ? provider.trim().toLowerCase() : '';
  if (value === 'ollama' || value === 'azure' || value === 'elvar') return value;
  return value === 'el_var' ? 'elvar' : 'local';
}

const LOCAL_NAMES: Record<string, [string, string]> = {
  'gemma-3-4b-it-q4-k-m': ['Best', 'Gemma 3'],
  'llama-3.2-3b-instruct-q4-k-m': ['Balanced', 'Llama 3.2'],
};

/** A catalogue label without its quantisation word ("Qwen3 4B Instruct 2507 Q4_K_M" → "Qwen3 4B Instruct 2507"). */
export function shortModelLabel(label: string, id: string): string {
  const short = label.replace(/(^|\s+)Q\d\w*$/, '').trim();
  return short === '' ? id : short;
}

function blankText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** The sidebar's clean-up options: local models, Ollama, the cloud models, Azure OpenAI. */
export function detorvelProviderOptions(snapshot: SetupSnapshot, cleanupList: ElvarModelChoice[]): DetorvelOption[] {
  const ai = snapshot.settings.aiPostProcessing ?? {};
  const detorvel = snapshot.detorvel;
  const provider = detorvelProviderOf(ai.provider);
  const models = detorvel.localModels.length > 0 ? detorvel.localModels : [detorvel.localModel];
  const currentLocal = blankText(ai.localModelId) === '' ? detorvel.localModel.id : String(ai.localModelId);
  const currentCloud = typeof ai.elvarCleanupModel === 'string' && ai.elvarCleanupModel !== '' ? ai.elvarCleanupModel : 'fast';
  const local: DetorvelOption[] = models.map((model) => {
    const ready = model.installed && model.verified;
    const known = LOCAL_NAMES[model.id];
    return {
      value: `local:${model.id}`,
      provider: 'local',
      modelId: model.id,
      label: known?.[0] ?? shortModelLabel(model.label, model.id),
      detail: ready ? 'On-device De-Torvel' : 'Download to configure',
      modelName: known?.[1] ?? (ready ? 'Ready' : 'Configure'),
      badge: ready ? 'Local' : 'Configure',
      cloud: false,
      active: provider === 'local' && model.id === currentLocal,
      disabled: !ready,
    };
  });
  const ollamaReady = blankText(ai.ollamaEndpoint) !== '' && blankText(ai.ollamaModel) !== '';
  const ollama: DetorvelOption = {
    value: 'ollama',
    provider: 'ollama',
    modelId: null,
    label: 'Ollama',
    detail: ollamaReady ? 'Local or remote host' : 'Configure endpoint and model',
    modelName: blankText(ai.ollamaModel) || 'Configure in De-Torvel',
    badge: ollamaReady ? 'Local' : 'Configure',
    cloud: false,
    active: provider === 'ollama',
    disabled: !ollamaReady,
  };
  const choices =
    cleanupList.length > 0
      ? cleanupList
      : [{ id: currentCloud, label: cloudModelLabel(currentCloud), description: 'Cloud cleanup via Elvar.', model: currentCloud }];
  const cloud: DetorvelOption[] = choices.map((choice) => ({
    value: `elvar:${choice.id}`,
    provider: 'elvar',
    modelId: choice.id,
    label: choice.label,
    detail: choice.description,
    modelName: choice.model,
    badge: 'Elvar',
    cloud: true,
    active: provider === 'elvar' && choice.id === currentCloud,
    disabled: false,
  }));
  const azureReady =
    blankText(ai.endpoint) !== '' &&
    blankText(ai.deployment) !== '' &&
    (detorvel.azureApiKeyConfigured || blankText(ai.apiKeyEnvironmentVariable) !== '');
  const azure: DetorvelOption = {
    value: 'azure',
    provider: 'azure',
    modelId: null,
    label: 'Azure OpenAI',
    detail: azureReady ? 'Bring your own key' : 'Configure your key',
    modelName: blankText(ai.deployment) || 'Configure deployment',
    badge: azureReady ? 'BYOK' : 'Configure',
    cloud: true,
    active: provider === 'azure',
    disabled: !azureReady,
  };
  return [...local, ollama, ...cloud, azure];
}

/** The saved clean-up settings after a sidebar choice: on, with the option's provider and model. */
export function detorvelChoice(snapshot: SetupSnapshot, option: DetorvelOption): AiPostProcessingSettings {
  const saved = snapshot.settings.aiPostProcessing ?? {};
  const timeout = typeof saved.timeoutMs === 'number' ? saved.timeoutMs : 0;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return {
    ...saved,
    enabled: true,
    provider: option.provider,
    localRuntime: 'in-process',
    localModelId:
      option.provider === 'local' && option.modelId ? option.modelId : text(saved.localModelId) || snapshot.detorvel.localModel.id,
    ollamaEndpoint: text(saved.ollamaEndpoint) || LOCAL_OLLAMA_ENDPOINT,
    ollamaModel: text(saved.ollamaModel) || 'gemma3:4b',
    elvarCleanupModel: option.provider === 'elvar' && option.modelId ? option.modelId : text(saved.elvarCleanupModel) || 'fast',
    timeoutMs: option.provider === 'ollama' && timeout <= 6000 ? 60000 : saved.timeoutMs,
  };
}
