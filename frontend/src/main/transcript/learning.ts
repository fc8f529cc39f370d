// What a corrected transcript can teach the personal dictionary: one replacement or one word.
import type { UserDictionaryEntry } from '@/main/store/types';

export interface LearnedSuggestion {
  entry: UserDictionaryEntry;
  overlayMessage: string;
  toastMessage: string;
}

const MAX_WORDS = 3;
const MAX_CHARS = 80;
const EDGE = /^[\s"'\u201C\u201D\u2018\u2019()[\]{}.,!?;:]+|[\s"'\u201C\u201D\u2018\u2019()[\]{}.,!?;:]+$/gu;

export function stripEdges(text: string): string {
  return text.replace(EDGE, '').trim();
}

function words(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === '' ? [] : trimmed.split(/\s+/u);
}

export function replacementKey(from: string): string {
  return from.trim().toLowerCase();
}

export function vocabularyKey(word: string): string {
  return word.trim().replace(/\s+/gu, ' ').toLowerCase();
}

export function isTerm(candidate: string): boolean {
  const parts = words(candidate);
  if (parts.length < 1 || parts.length > MAX_WORDS) return false;
  if (parts.join(' ').length > MAX_CHARS) return false;
  if (/[.!?;:]/u.test(candidate)) return false;
  return parts.every((part) => {
    const word = stripEdges(part);
    if (word === '') return false;
    if (/^[^\p{L}]*\p{Nd}[^\p{L}]*$/u.test(word)) return true;
    if (/^\p{Lu}[\p{L}'-]*$/u.test(word)) return true;
    return /^[\p{Lu}\p{Nd}'_-]+$/u.test(word);
  });
}

function hasReplacement(dictionary: UserDictionaryEntry[], from: string): boolean {
  const key = replacementKey(from);
  return dictionary.some((entry) => entry.kind === 'replacement' && replacementKey(entry.from) === key);
}

function hasVocabulary(dictionary: UserDictionaryEntry[], word: string): boolean {
  const key = vocabularyKey(word);
  return dictionary.some((entry) => entry.kind === 'vocabulary' && vocabularyKey(entry.word) === key);
}

function replacement(from: string, to: string): LearnedSuggestion {
  return {
    entry: { kind: 'replacement', from, to, aiLearned: true },
    overlayMessage: `Learned: ${from} \u2192 ${to}`,
    toastMessage: `Learned ${from} \u2192 ${to}.`,
  };
}

function vocabulary(word: string): LearnedSuggestion {
  return {
    entry: { kind: 'vocabulary', word, aiLearned: true },
    overlayMessage: `Added: ${word}`,
    toastMessage: `Added ${word} to vocabulary.`,
  };
}

export function suggestLearnedEntry(
  oldText: string,
  newText: string,
  dictionary: UserDictionaryEntry[],
): LearnedSuggestion | null {
  const before = words(oldText);
  const after = words(newText);
  if (before.length === 0 || after.length === 0 || oldText.trim() === newText.trim()) return null;
  let prefix = 0;
  while (prefix < before.length && prefix < after.length && before[prefix] === after[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < before.length - prefix &&
    suffix < after.length - prefix &&
    before[before.length - 1 - suffix] === after[after.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  const oldSpan = before.slice(prefix, before.length - suffix);
  const newSpan = after.slice(prefix, after.length - suffix);
  if (oldSpan.length === 0 || newSpan.length === 0) return null;
  if (oldSpan.length > MAX_WORDS || newSpan.length > MAX_WORDS) return null;
  const from = stripEdges(oldSpan.join(' '));
  const to = stripEdges(newSpan.join(' '));
  if (from === '' || to === '' || from.length > MAX_CHARS || to.length > MAX_CHARS || from === to) return null;
  const whole = prefix === 0 && suffix === 0;
  if (whole && oldSpan.length === 1 && newSpan.length === 1) {
    return hasReplacement(dictionary, from) ? null : replacement(from, to);
  }
  if (whole) {
    return isTerm(to) && !hasVocabulary(dictionary, to) ? vocabulary(to) : null;
  }
  return hasReplacement(dictionary, from) ? null : replacement(from, to);
}
