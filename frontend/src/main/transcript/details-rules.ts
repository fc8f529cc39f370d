// What the dictation details view writes for the parts of a debug record.
import type { DictationDebugSnapshot, UserDictionaryEntry } from '@/main/store/types';

function present(value: string | null | undefined): value is string {
  return typeof value === 'string' && value !== '';
}

/** The site, else the program, else the window title the dictation went to. */
export function targetLabel(target: DictationDebugSnapshot['target'] | null | undefined): string {
  if (!target) return 'Unknown target';
  for (const value of [target.browserHost, target.processName, target.windowTitle]) {
    if (present(value)) return value;
  }
  return 'Unknown target';
}

/** "1 step", "0 steps", "2 corrections". */
export function countText(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

export function insertionResult(insertion: DictationDebugSnapshot['insertion'] | null | undefined): string {
  if (!insertion) return 'Not attempted';
  if (insertion.succeeded) return 'Inserted';
  if (insertion.pending) return 'Pending';
  return 'Failed';
}

/** A learned entry as one line: "from -> to" or the word, marked when it was learned. */
export function learnedEntryText(entry: UserDictionaryEntry): string {
  const text = entry.kind === 'replacement' ? `${entry.from} -> ${entry.to}` : entry.word;
  return entry.aiLearned ? `${text} (learned)` : text;
}

export function reasonText(reason: string): string {
  return reason.replaceAll('_', ' ');
}
