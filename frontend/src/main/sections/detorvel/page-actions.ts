// What the page's parts share: the one action under way, the action runner and the draft patch.
import type { MutableRefObject } from 'react';
import type { AiPostProcessingSettings, OllamaModelInfo } from '@/lib/api/bindings';
import type { Tone } from './detorvel-rules';

export type ActionKind =
  | 'install'
  | 'delete'
  | 'test'
  | 'azure-test'
  | 'ollama-test'
  | 'ollama-models'
  | 'benchmark'
  | 'confirm-endpoint';

export interface PageActions {
  /** The action under way; while one runs the other action buttons are disabled. */
  action: ActionKind | null;
  setAction: (action: ActionKind | null) => void;
  /** Runs a command as the page's action: refresh after it, a toast, errors as toasts. */
  run: (kind: ActionKind, command: string, args: Record<string, unknown>, done: { toast?: string; full?: boolean }) => Promise<void>;
  patchAi: (patch: Partial<AiPostProcessingSettings>) => void;
  latestAi: MutableRefObject<AiPostProcessingSettings>;
  /** The models the Ollama host listed, and the message of the last list (empty host or failure). */
  ollamaModels: OllamaModelInfo[];
  ollamaMessage: string | null;
  setOllamaList: (models: OllamaModelInfo[], message: string | null) => void;
}

export function badgeVariant(tone: Tone): 'good' | 'warn' | 'bad' | 'secondary' {
  return tone === 'neutral' ? 'secondary' : tone;
}
