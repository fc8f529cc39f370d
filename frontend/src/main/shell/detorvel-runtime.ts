// The sidebar's De-Torvel runtime row: which model it watches, whether that model is warm, and the
// countdown to its unload.
import type { SetupSnapshot } from '@/main/store/types';

/** The milliseconds of a "unix-ms:{ms}" time; any other form is no time. */
export function unixMs(value: unknown): number | null {
  if (typeof value !== 'string') return null;
  const match = /^unix-ms:(\d+)$/.exec(value);
  if (!match) return null;
  const ms = Number(match[1]);
  return Number.isSafeInteger(ms) ? ms : null;
}

/** "9:05" under an hour, else "1h 1m" or "1h"; seconds rounded up. */
export function countdownText(remainingMs: number): string {
  const seconds = Math.max(0, Math.ceil(remainingMs / 1000));
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}:${String(seconds % 60).padStart(2, '0')}`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

export type RuntimeState = 'warming' | 'warm' | 'cold';

export interface RuntimeRow {
  mode: 'ollama' | 'local';
  kicker: string;
  state: RuntimeState;
  available: boolean;
  status: string;
  countdown: string | null;
  tooltip: string;
  ariaLabel: string;
  /** Whether the row changes with the clock alone. */
  ticking: boolean;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The row for a snapshot at a moment, or null when neither an Ollama nor a local model is watched. */
export function runtimeRow(snapshot: SetupSnapshot, now: number): RuntimeRow | null {
  const ai = snapshot.settings.aiPostProcessing ?? {};
  const enabled = ai.enabled === true;
  const detorvel = snapshot.detorvel;
  const runtime = detorvel.localRuntime;
  const unloadAt = unixMs(runtime.idleUnloadAt);
  const keptWarmOllama = runtime.runtime === 'ollama' && runtime.idleUnloadAt !== null && runtime.idleUnloadAt !== undefined;
  let mode: 'ollama' | 'local';
  if (keptWarmOllama || (enabled && detorvel.provider === 'ollama')) mode = 'ollama';
  else if (enabled && detorvel.provider === 'local') mode = 'local';
  else return null;

  const matches = runtime.runtime === (mode === 'ollama' ? 'ollama' : 'local-helper');
  const ready = matches && runtime.state === 'ready';
  const warming = matches && runtime.state === 'warming';
  const available =
    mode === 'ollama'
      ? keptWarmOllama || (text(ai.ollamaEndpoint).trim() !== '' && text(ai.ollamaModel).trim() !== '')
      : detorvel.localModel.installed && detorvel.localModel.verified;
  const keptWarm = mode === 'ollama' && (ai.ollamaKeepWarm === true || keptWarmOllama);
  const watchesUnload = mode === 'local' || keptWarmOllama;
  const countdown = ready && watchesUnload && unloadAt !== null ? countdownText(Math.max(0, unloadAt - now)) : null;

  let status: string;
  if (warming) status = 'Warming';
  else if (ready && keptWarm) status = 'Kept warm';
  else if (ready) status = 'Warm';
  else if (available) status = 'Cold';
  else status = 'Missing';

  let tooltip: string;
  if (countdown !== null) tooltip = `Unloads in ${countdown}`;
  else if (matches && runtime.message) tooltip = runtime.message;
  else if (mode === 'ollama') {
    const model = runtime.runtime === 'ollama' && runtime.modelId ? runtime.modelId : text(ai.ollamaModel);
    tooltip = keptWarm
      ? `${model} stays loaded for 10 minutes after each successful test or cleanup.`
      : `${model} may cold-load on the next request.`;
  } else tooltip = detorvel.localModel.label;

  const kicker = mode === 'ollama' ? 'Ollama LLM' : 'Local LLM';
  return {
    mode,
    kicker,
    state: warming ? 'warming' : ready ? 'warm' : 'cold',
    available,
    status,
    countdown,
    tooltip,
    ariaLabel: `${kicker} ${status.toLowerCase()}${countdown !== null ? `, unloads in ${countdown}` : ''}`,
    ticking: watchesUnload && unloadAt !== null,
  };
}
