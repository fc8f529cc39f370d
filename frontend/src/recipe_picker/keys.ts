// What a key press does in the recipe picker. Space (the spoken instruction) is handled apart.

export type InstructionPhase =
  | { name: 'idle' }
  | { name: 'listening' }
  | { name: 'transcribing' }
  | { name: 'running'; instruction: string };

export interface PickerKeyState {
  busy: boolean;
  phase: InstructionPhase['name'];
  count: number;
  highlighted: number;
}

export type KeyDecision =
  | { kind: 'ignore' }
  | { kind: 'cancelInstruction' }
  | { kind: 'touch' }
  | { kind: 'close' }
  | { kind: 'run'; index: number }
  | { kind: 'highlight'; index: number };

/** Whether the key's own default action is suppressed. */
export function suppressesDefault(decision: KeyDecision, key: string): boolean {
  if (decision.kind === 'ignore') return false;
  if (decision.kind === 'touch') return /^[1-9]$/.test(key) || key === 'Enter';
  return true;
}

export function decideKey(key: string, state: PickerKeyState): KeyDecision {
  if (key === 'Escape' && state.phase === 'listening') return { kind: 'cancelInstruction' };
  if (state.busy || state.phase !== 'idle') return { kind: 'ignore' };
  const { count, highlighted } = state;
  if (key === 'Escape') return { kind: 'close' };
  if (/^[1-9]$/.test(key)) {
    const index = Number(key) - 1;
    return index < count ? { kind: 'run', index } : { kind: 'touch' };
  }
  if (key === 'ArrowDown') return { kind: 'highlight', index: count === 0 ? 0 : (highlighted + 1) % count };
  if (key === 'ArrowUp') return { kind: 'highlight', index: count === 0 ? 0 : (highlighted - 1 + count) % count };
  if (key === 'Enter') return count > 0 ? { kind: 'run', index: Math.min(highlighted, count - 1) } : { kind: 'touch' };
  return { kind: 'touch' };
}

export const ASK_TEXTS: Record<InstructionPhase['name'], { name: string; description: string; spinner: boolean }> = {
  idle: { name: 'Ask', description: 'Hold Space and say what to do with the selection', spinner: false },
  listening: { name: 'Listening…', description: 'Release Space to run. Esc cancels.', spinner: false },
  transcribing: { name: 'Working out what you said…', description: 'One moment', spinner: true },
  running: { name: '', description: 'Rewriting your selection…', spinner: true },
};

export function askName(phase: InstructionPhase): string {
  return phase.name === 'running' ? `“${phase.instruction}”` : ASK_TEXTS[phase.name].name;
}

export function recipeCountText(count: number): string {
  return count === 1 ? '1 recipe' : `${count} recipes`;
}

export const IDLE_CLOSE_MS = 30_000;
