// The personal dictionary's list logic: normalised keys, filter, duplicate triggers, editor
// validation and the list changes of add, edit, remove and undo. No React here.
import type { UserDictionaryEntry } from '@/main/store/types';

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

/**
 * Where an entry stands now. The list can change under an open dialog (learned entries arrive
 * first), so the dialog remembers the entry itself and its old index only as a tie-breaker.
 */
export function locateEntry(list: UserDictionaryEntry[], entry: UserDictionaryEntry, oldIndex: number): number {
  if (list[oldIndex] !== undefined && sameEntry(list[oldIndex]!, entry)) return oldIndex;
  return list.findIndex((candidate) => sameEntry(candidate, entry));
}

export function withEntryAt(list: UserDictionaryEntry[], index: number | null, entry: UserDictionaryEntry): UserDictionaryEntry[] {
  if (index === null || index < 0 || index >= list.length) return [...list, entry];
  return list.map((old, at) => (at === index ? entry : old));
}

export function withoutIndex<T>(list: T[], index: number): T[] {
  return list.filter((_, at) => at !== index);
}

export interface PendingRemoval<T> {
  entry: T;
  index: number;
  before: T[];
}

/**
 * The list after "Undo": the copy taken before the removal when nothing else changed meanwhile,
 * else the current list with the entry put back after the entry that preceded it (at its old index
 * when that one has gone too); entries that arrived since stay.
 */
export function undoRemoval<T>(current: T[], removal: PendingRemoval<T>, same: (a: T, b: T) => boolean): T[] {
  const expected = withoutIndex(removal.before, removal.index);
  const unchanged = expected.length === current.length && expected.every((entry, at) => same(entry, current[at]!));
  if (unchanged) return removal.before.slice();
  if (current.some((entry) => same(entry, removal.entry))) return current.slice();
  const previous = removal.index > 0 ? removal.before[removal.index - 1] : undefined;
  const after = previous === undefined ? -1 : current.findIndex((entry) => same(entry, previous));
  const at = after >= 0 ? after + 1 : Math.min(removal.index, current.length);
  return [...current.slice(0, at), removal.entry, ...current.slice(at)];
}
