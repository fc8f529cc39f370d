// The phrase list's logic: trigger keys, filter, duplicate triggers and editor validation.
import type { PhraseEntry } from '@/lib/api/bindings';

export function phraseKey(phrase: string): string {
  return phrase.trim().toLowerCase();
}

export interface ShownPhrase {
  entry: PhraseEntry;
  index: number;
}

/** Phrases whose trigger or inserted text contains the filter, in list order. */
export function filterPhrases(list: PhraseEntry[], filter: string): ShownPhrase[] {
  const value = filter.trim().toLowerCase();
  const all = list.map((entry, index) => ({ entry, index }));
  if (value === '') return all;
  return all.filter(({ entry }) => `${entry.phrase} ${entry.text}`.toLowerCase().includes(value));
}

export function duplicatePhrases(list: PhraseEntry[]): string[] {
  const counts = new Map<string, number>();
  for (const entry of list) {
    const key = phraseKey(entry.phrase);
    if (key !== '') counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].filter(([, count]) => count > 1).map(([key]) => key);
}

export function duplicatePhraseWarning(keys: string[]): string | null {
  if (keys.length === 0) return null;
  if (keys.length === 1) return `“${keys[0]}” appears more than once in Say.`;
  return `${keys.length} phrases appear more than once.`;
}

export function phraseLabel(entry: PhraseEntry): string {
  return entry.phrase.trim() || entry.text.trim() || 'this entry';
}

export type PhraseField = 'phrase' | 'text';
export type ValidatedPhrase = { entry: PhraseEntry } | { field: PhraseField; message: string };

export function validatePhrase(phrase: string, text: string, list: PhraseEntry[], editedIndex: number | null): ValidatedPhrase {
  const said = phrase.trim();
  const inserted = text.trim();
  if (said === '') return { field: 'phrase', message: "Enter the phrase you'll say." };
  if (inserted === '') return { field: 'text', message: 'Enter the text Torvel should insert.' };
  const key = said.toLowerCase();
  if (list.some((entry, at) => at !== editedIndex && phraseKey(entry.phrase) === key)) {
    return { field: 'phrase', message: 'You already have a phrase triggered by this.' };
  }
  return { entry: { phrase: said, text: inserted } };
}

export function samePhrase(a: PhraseEntry, b: PhraseEntry): boolean {
  return a.phrase === b.phrase && a.text === b.text;
}
