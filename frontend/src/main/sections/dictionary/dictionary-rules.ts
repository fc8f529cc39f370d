// The personal dictionary's list logic: normalised keys, filter, duplicate triggers, editor
// validation and the list changes of add, edit, remove and undo. No React here.
import type { UserDictionaryEntry } from '@/main/store/types';
import { locate } from '../list-rules';

export type EntryKind = UserDictionaryEntry['kind'];

export const ENTRY_KINDS: ReadonlyArray<{ value: EntryKind; label: string; description: string }> = [
  { value: 'replacement', label: 'Replacement', description: 'Turn a phrase Torvel hears into the text you want inserted.' },
  { value: 'vocabulary', label: 'Vocabulary', description: 'Teach a name, acronym, or term Torvel should keep.' },
];

export function collapseBlanks(text: string): string {
  return text.trim().replace(/\s+/g, ' ');
}

export function triggerKey(from: string): string {
  return from.trim().toLowerCase();
}

export function wordKey(word: string): string {
  return collapseBlanks(word).toLowerCase();
}

export function searchText(entry: UserDictionaryEntry): string {
  return entry.kind === 'replacement' ? `${entry.from} ${entry.to} replacement` : `${entry.word} vocabulary`;
}

export interface ShownEntry {
  entry: UserDictionaryEntry;
  index: number;
}

/** The entries the filter lets through, in list order, with their index in the whole list. */
export function filterEntries(list: UserDictionaryEntry[], filter: string): ShownEntry[] {
  const value = filter.trim().toLowerCase();
  const all = list.map((entry, index) => ({ entry, index }));
  if (value === '') return all;
  return all.filter(({ entry }) => searchText(entry).toLowerCase().includes(value));
}

/** Trigger keys that more than one replacement uses, in the order they first appear. */
export function duplicateTriggers(list: UserDictionaryEntry[]): string[] {
  const counts = new Map<string, number>();
  for (const entry of list) {
    if (entry.kind !== 'replacement') continue;
    const key = triggerKey(entry.from);
    if (key === '') continue;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].filter(([, count]) => count > 1).map(([key]) => key);
}

export function duplicateWarning(keys: string[]): string | null {
  if (keys.length === 0) return null;
  if (keys.length === 1) return `“${keys[0]}” appears more than once in From.`;
  return `${keys.length} From values appear more than once.`;
}

export function removalLabel(entry: UserDictionaryEntry): string {
  if (entry.kind === 'vocabulary') return entry.word.trim() || 'this vocabulary entry';
  return entry.from.trim() || entry.to.trim() || 'this replacement';
}

export interface EditorTexts {
  kind: EntryKind;
  from: string;
  to: string;
  word: string;
}

export type EditorField = 'from' | 'to' | 'word';
export type Validated = { entry: UserDictionaryEntry } | { field: EditorField; message: string };

/** Checks the editor's texts against the list; `editedIndex` is left out of the duplicate checks. */
export function validateEntry(texts: EditorTexts, list: UserDictionaryEntry[], editedIndex: number | null): Validated {
  const others = list.filter((_, index) => index !== editedIndex);
  if (texts.kind === 'vocabulary') {
    const word = collapseBlanks(texts.word);
    if (word === '') return { field: 'word', message: 'Enter the word Torvel should keep.' };
    const key = word.toLowerCase();
    if (others.some((entry) => entry.kind === 'vocabulary' && wordKey(entry.word) === key)) {
      return { field: 'word', message: 'That word is already in your dictionary.' };
    }
    return { entry: { kind: 'vocabulary', word, aiLearned: false } };
  }
  const from = texts.from.trim();
  const to = texts.to.trim();
  if (from === '') return { field: 'from', message: 'Enter what Torvel hears.' };
  if (to === '') return { field: 'to', message: 'Enter what Torvel should write instead.' };
  if (from === to) return { field: 'to', message: 'This is the same as what Torvel hears, so it would change nothing.' };
  const key = triggerKey(from);
  if (others.some((entry) => entry.kind === 'replacement' && triggerKey(entry.from) === key)) {
    return { field: 'from', message: 'You already have a replacement for this.' };
  }
  return { entry: { kind: 'replacement', from, to, aiLearned: false } };
}

export function sameEntry(a: UserDictionaryEntry, b: UserDictionaryEntry): boolean {
  if (a.kind !== b.kind || Boolean(a.aiLearned) !== Boolean(b.aiLearned)) return false;
  if (a.kind === 'vocabulary') return a.word === (b as typeof a).word;
  const other = b as typeof a;
  return a.from === other.from && a.to === other.to;
}

/** Where an entry stands now; a dialog remembers the entry itself, its old index only breaks ties. */
export function locateEntry(list: UserDictionaryEntry[], entry: UserDictionaryEntry, oldIndex: number): number {
  return locate(list, entry, oldIndex, sameEntry);
}
