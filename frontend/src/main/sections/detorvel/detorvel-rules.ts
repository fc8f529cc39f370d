// What the De-Torvel page derives from the draft and the snapshot: the source, the local model
// states, the install progress, the source switch and the texts that depend on them.
import type {
  AiPostProcessingSettings,
  DetorvelSnapshot,
  LlmInstallStatus,
  LlmModelSnapshot,
  OllamaModelInfo,
} from '@/lib/api/bindings';
import { formatBytes } from '@/lib/utils';
import {
  LOCAL_OLLAMA_ENDPOINT,
  cloudModelLabel,
  detorvelProviderOf,
  type DetorvelProvider,
  type ElvarModelChoice,
} from '@/main/shell/model-options';

export { LOCAL_OLLAMA_ENDPOINT };
export type Source = DetorvelProvider;
export type Tone = 'good' | 'warn' | 'bad' | 'neutral';

export const PREFERRED_LOCAL_MODEL = 'gemma-3-4b-it-q4-k-m';
export const RECOMMENDED_OLLAMA_MODEL = 'gemma3:4b';
export const OLLAMA_TIMEOUT_MS = 60000;
export const SAMPLE_TRANSCRIPT = 'message alex at 1pm sorry actually 2pm no I mean Friday at 2';

const SOURCE_NAMES: Record<Source, string> = { local: 'Local', ollama: 'Ollama', elvar: 'Elvar', azure: 'Azure OpenAI' };

/** The provider of a settings record as one of the four sources; empty or unknown is local. */
export const sourceOf = detorvelProviderOf;

export function sourceName(source: Source): string {
  return SOURCE_NAMES[source];
}

export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The whole local catalogue, or the one model the snapshot names when the list is empty. */
export function localModelsOf(detorvel: DetorvelSnapshot): LlmModelSnapshot[] {
  return detorvel.localModels.length > 0 ? detorvel.localModels : [detorvel.localModel];
}

/** The local model a settings record selects; the snapshot's own model when it names none. */
export function localModelOf(detorvel: DetorvelSnapshot, ai: AiPostProcessingSettings | undefined): LlmModelSnapshot {
  const id = textOf(ai?.localModelId) || detorvel.localModel.id;
  return localModelsOf(detorvel).find((model) => model.id === id) ?? detorvel.localModel;
}

export interface LocalState {
  selected: LlmModelSnapshot;
  active: LlmModelSnapshot;
  current: boolean;
  ready: boolean;
}

export function localState(detorvel: DetorvelSnapshot, draft: AiPostProcessingSettings | undefined, saved: AiPostProcessingSettings | undefined): LocalState {
  const selected = localModelOf(detorvel, draft);
  const active = localModelOf(detorvel, saved);
  const current = selected.id === active.id;
  return { selected, active, current, ready: current && selected.installed && selected.verified };
}

/** The saved source whose endpoint waits for the user's confirmation: its cleanup is paused. */
export function pausedSource(detorvel: DetorvelSnapshot, saved: AiPostProcessingSettings): Source | null {
  if (saved.enabled !== true) return null;
  const source = sourceOf(saved.provider);
  if (source === 'azure' && typeof detorvel.unconfirmedAzureEndpoint === 'string') return source;
  if (source === 'ollama' && typeof detorvel.unconfirmedOllamaEndpoint === 'string') return source;
  if (source === 'elvar' && typeof detorvel.unconfirmedElvarService === 'string') return source;
  return null;
}

/** "On. Every dictation is cleaned up by …", the paused sentence or the off sentence. */
export function cleanupDescription(draft: AiPostProcessingSettings, selected: LlmModelSnapshot, paused: Source | null = null): string {
  if (draft.enabled !== true) return 'Off. Dictation is pasted with rule-based fixes only.';
  const source = sourceOf(draft.provider);
  if (paused === source) {
    const what = source === 'elvar' ? 'cloud service' : 'endpoint';
    return `Paused until you confirm the ${sourceName(source)} ${what} above. No dictation is sent there until then.`;
  }
  let model: string;
  if (source === 'local') model = selected.label;
  else if (source === 'ollama') model = textOf(draft.ollamaModel).trim() || 'no model selected';
  else if (source === 'elvar') model = cloudModelLabel(textOf(draft.elvarCleanupModel) || 'fast');
  else model = textOf(draft.deployment).trim() || 'no deployment set';
  return `On. Every dictation is cleaned up by ${sourceName(source)} (${model}).`;
}

export function aiDiffers(draft: unknown, saved: unknown): boolean {
  return JSON.stringify(draft) !== JSON.stringify(saved);
}

export function cleanupBadge(unsaved: boolean, savedEnabled: boolean, paused = false): { label: string; tone: Tone } {
  if (unsaved) return { label: 'Unsaved changes', tone: 'warn' };
  if (savedEnabled && paused) return { label: 'Paused', tone: 'warn' };
  return savedEnabled ? { label: 'Enabled', tone: 'good' } : { label: 'Disabled', tone: 'neutral' };
}

/** The draft after a source card is chosen: defaults filled in, Ollama's longer time-out. */
export function withSource(draft: AiPostProcessingSettings, source: Source): AiPostProcessingSettings {
  const timeout = typeof draft.timeoutMs === 'number' ? draft.timeoutMs : 0;
  return {
    ...draft,
    provider: source,
    localRuntime: 'in-process',
    localModelId: textOf(draft.localModelId) || PREFERRED_LOCAL_MODEL,
    ollamaEndpoint: textOf(draft.ollamaEndpoint) || LOCAL_OLLAMA_ENDPOINT,
    ollamaModel: textOf(draft.ollamaModel) || RECOMMENDED_OLLAMA_MODEL,
    elvarCleanupModel: textOf(draft.elvarCleanupModel) || 'fast',
    timeoutMs: source === 'ollama' && timeout <= 6000 ? OLLAMA_TIMEOUT_MS : draft.timeoutMs,
  };
}

// ---- install progress ------------------------------------------------------------------------

export interface InstallView {
  installing: boolean;
  verifying: boolean;
  busy: boolean;
  message: string;
  label: string;
  bar: number;
  received: string;
  total: string;
}

export function installView(install: LlmInstallStatus): InstallView {
  const installing = install.state === 'downloading';
  const verifying = install.state === 'verifying';
  const percent = typeof install.progress === 'number' ? Math.round(install.progress * 100) : null;
  let label: string;
  if (verifying) label = percent === null ? 'Verifying' : `${percent}% verified`;
  else label = percent === null ? 'Preparing' : `${percent}%`;
  return {
    installing,
    verifying,
    busy: installing || verifying,
    message: install.message || 'Downloading local model...',
    label,
    bar: percent ?? (verifying ? 100 : 0),
    received: `${formatBytes(install.bytesReceived)} ${verifying ? 'verified' : 'received'}`,
    total: `${formatBytes(install.totalBytes)} total`,
  };
}

export function installButtonLabel(view: InstallView, selected: LlmModelSnapshot): string {
  if (view.verifying) return 'Verifying...';
  if (view.installing) return 'Installing...';
  return selected.installed ? 'Repair selected model' : 'Download selected model';
}

export interface LocalAlert {
  title: string;
  text: string;
  tone: 'good' | 'neutral' | 'bad';
}

export function localAlert(state: LocalState, lastError: string | null): LocalAlert {
  let title: string;
  let text: string;
  if (state.ready) {
    title = 'Local cleanup ready';
    text = 'Torvel loads the local cleanup helper automatically when dictation or the test run needs it.';
  } else if (!state.current) {
    title = 'Save selected model';
    text = `Save De-Torvel settings to switch from ${state.active.label} to ${state.selected.label}.`;
  } else if (state.selected.installed) {
    title = 'Model needs verification';
    text = 'Use Repair install to verify the model before testing local cleanup.';
  } else {
    title = 'Local model not installed';
    text = 'Download the selected model before using local De-Torvel cleanup.';
  }
  if (lastError) return { title, text: lastError, tone: 'bad' };
  return { title, text, tone: state.ready ? 'good' : 'neutral' };
}

// ---- Azure OpenAI and Ollama -----------------------------------------------------------------

export function azureKeyBadge(draft: AiPostProcessingSettings, stored: boolean): { label: string; tone: Tone } {
  if (textOf(draft.apiKey).trim() !== '') return { label: 'Key ready to save', tone: 'good' };
  if (stored) return { label: 'Key stored securely', tone: 'good' };
  return { label: 'Key missing', tone: 'neutral' };
}

export function ollamaConfigured(ai: AiPostProcessingSettings): boolean {
  return textOf(ai.ollamaEndpoint).trim() !== '' && textOf(ai.ollamaModel).trim() !== '';
}

export function ollamaName(model: OllamaModelInfo): string {
  return model.model || model.name || '';
}

function knows(model: OllamaModelInfo, name: string): boolean {
  return model.model === name || model.name === name;
}

export interface OllamaOption {
  value: string;
  text: string;
}

/** The select's options: the loaded models, after the draft's model when the host lacks it. */
export function ollamaOptions(loaded: OllamaModelInfo[], draftModel: string): OllamaOption[] {
  const options = loaded
    .map((model) => {
      const value = ollamaName(model);
      const parts = [value];
      if (model.details?.parameterSize) parts.push(model.details.parameterSize);
      if (model.details?.quantizationLevel) parts.push(model.details.quantizationLevel);
      return { value, text: parts.join(' · ') };
    })
    .filter((option) => option.value !== '');
  const current = draftModel.trim();
  if (current !== '' && !loaded.some((model) => knows(model, current))) options.unshift({ value: current, text: current });
  return options;
}

/** The model to put in the draft after a load, or null to keep the draft's. */
export function replacementModel(loaded: OllamaModelInfo[], draftModel: string): string | null {
  if (loaded.length === 0 || loaded.some((model) => knows(model, draftModel))) return null;
  const recommended = loaded.find((model) => knows(model, RECOMMENDED_OLLAMA_MODEL));
  return ollamaName(recommended ?? loaded[0]!);
}

export function loadedToast(count: number): string {
  return count === 1 ? 'Loaded 1 Ollama model' : `Loaded ${count} Ollama models`;
}

export const EMPTY_OLLAMA_HOST = 'This Ollama host responded, but it does not have any pulled models yet.';

// ---- Torvel Cloud ----------------------------------------------------------------------------

/** The cloud cards: the loaded list, or one card made from the draft's model. */
export function cloudCards(loaded: ElvarModelChoice[], draftModel: string): ElvarModelChoice[] {
  if (loaded.length > 0) return loaded;
  const id = draftModel || 'fast';
  return [{ id, label: cloudModelLabel(id), description: 'Cloud cleanup via Elvar.', model: id }];
}

// ---- writing styles and strength -------------------------------------------------------------

export type StyleKey = 'messaging' | 'email' | 'other';
export type StyleValue = 'formal' | 'casual' | 'very-casual';

export interface StyleRow {
  key: StyleKey;
  label: string;
  note: string;
  samples: Record<StyleValue, string>;
}

export const STYLE_ROWS: StyleRow[] = [
  {
    key: 'messaging',
    label: 'Messaging',
    note: 'De-Torvel keeps it short and natural',
    samples: {
      formal: "Sounds good. I'll be there at 6.",
      casual: "Sounds good. I'll be there at 6",
      'very-casual': "sounds good. I'll be there at 6",
    },
  },
  {
    key: 'email',
    label: 'Email',
    note: 'De-Torvel writes clear body text, no sign-offs',
    samples: {
      formal: "Thanks for the update. I'll review the draft tonight.",
      casual: "Thanks for the update. I'll review the draft tonight",
      'very-casual': "thanks for the update. I'll review the draft tonight",
    },
  },
  {
    key: 'other',
    label: 'Everything else',
    note: 'De-Torvel uses a light touch and keeps your structure',
    samples: {
      formal: 'Book the venue. Then send the invites.',
      casual: 'Book the venue. Then send the invites',
      'very-casual': 'book the venue. then send the invites',
    },
  },
];

export const STYLE_CHOICES: Array<{ value: StyleValue; label: string; hint: string }> = [
  { value: 'formal', label: 'Formal', hint: 'Capitals and full punctuation, exactly as transcribed' },
  { value: 'casual', label: 'Casual', hint: 'Capitals, but no full stop at the end' },
  {
    value: 'very-casual',
    label: 'Very casual',
    hint: 'Lowercase sentence starts and no final full stop. Keeps I, acronyms and dictionary names',
  },
];

/** The sample of a style; any other value shows the formal one. */
export function styleSample(row: StyleRow, value: unknown): string {
  return row.samples[value as StyleValue] ?? row.samples.formal;
}

export function cleanupLevelOf(value: unknown): 'minimal' | 'polished' {
  return value === 'polished' ? 'polished' : 'minimal';
}
