// What the overlay draws for a payload: the form, the notice's parts and the signal bars.
import type { OverlayPayload } from '@/lib/api/bindings';

/** Shown until the back end's first payload arrives: nothing is visible. */
export const RESTING_PAYLOAD: OverlayPayload = {
  visible: false,
  accentTone: 'listening',
  statusText: 'Ready',
  headlineText: 'Hold Ctrl + Super to talk',
  detailText: '',
  transcriptText: '',
  badgeText: 'Idle',
  engineText: 'Speech model',
  hotkeyText: 'Ctrl + Super',
  hasTranscript: false,
  isListening: false,
  isProcessing: false,
  isActionBarVisible: false,
  signalLevel: null,
  appearance: 'full',
  position: 'bottom-center',
};

export type OverlayForm = 'notice' | 'minimal' | 'full';

export function isDictionaryNotice(payload: OverlayPayload): boolean {
  return payload.accentTone === 'success' && payload.statusText === 'Dictionary updated';
}

/** A visible notice restarts the countdown each time one arrives. */
export function isVisibleNotice(payload: OverlayPayload): boolean {
  return payload.visible && isDictionaryNotice(payload);
}

export function overlayForm(payload: OverlayPayload): OverlayForm {
  if (isDictionaryNotice(payload)) return 'notice';
  return payload.appearance === 'minimal' ? 'minimal' : 'full';
}

export function anchorOf(position: string): { x: string; y: string } {
  const [y = 'bottom', x = 'center'] = position.split('-');
  return { x, y };
}

export const TONE_ACCENTS: Record<string, string> = {
  listening: '#4ade80',
  processing: '#60a5fa',
  focusLost: '#fbbf24',
  error: '#f87171',
  success: '#34d399',
  idle: '#94a3b8',
};

/** The minimal form's processing colour: green while De-Torveling, blue for the rest. */
export function minimalProcessingTone(payload: OverlayPayload): 'detorveling' | 'transcribing' | null {
  if (!payload.isProcessing) return null;
  return payload.statusText === 'De-Torveling' ? 'detorveling' : 'transcribing';
}

export type NoticeEntry =
  | { kind: 'Replacement'; from: string; to: string }
  | { kind: 'Vocabulary'; word: string }
  | { kind: 'Saved'; text: string };

export function parseNoticeHeadline(headline: string): NoticeEntry {
  // The main window writes its notices with "→", the back end with "->": both mean the same.
  const learned = /^\s*Learned:\s*(.*?)\s*(?:->|→)\s*(.*?)\s*$/s.exec(headline);
  if (learned) return { kind: 'Replacement', from: learned[1]!, to: learned[2]! };
  const added = /^\s*Added:\s*(.*?)\s*$/s.exec(headline);
  if (added && added[1]) return { kind: 'Vocabulary', word: added[1] };
  return { kind: 'Saved', text: headline };
}

export const BAR_MIN = 3;
export const FULL_BARS = { count: 16, max: 22 };
export const MINIMAL_BARS = { count: 6, max: 16 };

/** Heights in px of `count` bars at most `max` high; `random` gives u in [0, 1). */
export function barHeights(
  count: number,
  max: number,
  isListening: boolean,
  signalLevel: number | null,
  random: () => number = Math.random,
): number[] {
  if (!isListening) return Array.from({ length: count }, () => BAR_MIN);
  const s = Math.max(0, signalLevel ?? 0);
  const level = Math.min(1, s ** 0.45 * 2.6);
  const centre = (count - 1) / 2;
  return Array.from({ length: count }, (_, i) => {
    const envelope = centre === 0 ? 1 : 1 - (Math.abs(i - centre) / centre) ** 1.8 * 0.55;
    const factor = 0.55 + random() * 0.55;
    return Math.min(max, Math.max(BAR_MIN, level * max * envelope * factor));
  });
}
