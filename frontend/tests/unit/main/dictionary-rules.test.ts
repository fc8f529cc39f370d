import { describe, expect, it } from 'vitest';
import {
  duplicateTriggers,
  duplicateWarning,
  filterEntries,
  locateEntry,
  removalLabel,
  sameEntry,
  validateEntry,
  type EditorTexts,
} from '@/main/sections/dictionary/dictionary-rules';
import { undoRemoval, withEntryAt, withoutIndex } from '@/main/sections/list-rules';
import type { UserDictionaryEntry } from '@/main/store/types';

const rep = (from: string, to: string, aiLearned = false): UserDictionaryEntry => ({ kind: 'replacement', from, to, aiLearned });
const voc = (word: string, aiLearned = false): UserDictionaryEntry => ({ kind: 'vocabulary', word, aiLearned });
const texts = (patch: Partial<EditorTexts>): EditorTexts => ({ kind: 'replacement', from: '', to: '', word: '', ...patch });

const LIST = [rep('new relic', 'New Relic'), voc('Kubernetes'), rep('olama', 'Ollama', true), voc('Acme Q4')];

describe('dictionary filter', () => {
  it.each([
    ['', [0, 1, 2, 3]],
    ['   ', [0, 1, 2, 3]],
    ['VOCABULARY', [1, 3]],
    ['replacement', [0, 2]],
    [' Relic ', [0]],
    ['ollama', [2]],
    ['acme q4', [3]],
    ['nothing', []],
  ])('%j shows %j', (filter, indices) => {
    expect(filterEntries(LIST, filter).map((shown) => shown.index)).toEqual(indices);
  });

  it('matches a replacement whose texts contain the kind word', () => {
    const list = [rep('vocabulary test', 'x'), voc('y')];
    expect(filterEntries(list, 'vocabulary').map((shown) => shown.index)).toEqual([0, 1]);
  });
});

describe('duplicate triggers', () => {
  it('counts replacements by trimmed lower-case trigger and skips empty ones', () => {
    const list = [rep('New Relic', 'a'), rep(' new relic ', 'b'), rep('', 'c'), rep('  ', 'd'), voc('new relic')];
    expect(duplicateTriggers(list)).toEqual(['new relic']);
    expect(duplicateWarning(duplicateTriggers(list))).toBe('“new relic” appears more than once in From.');
  });

  it('words the warning by count for more than one key and says nothing without duplicates', () => {
    const list = [rep('a', '1'), rep('A', '2'), rep('b', '3'), rep('B ', '4')];
    expect(duplicateWarning(duplicateTriggers(list))).toBe('2 From values appear more than once.');
    expect(duplicateWarning(duplicateTriggers(LIST))).toBeNull();
  });
});

describe('editor validation', () => {
  const list = [rep('New Relic', 'NR'), voc('Acme Q4'), rep('olama', 'Ollama', true)];
  it.each([
    [texts({ kind: 'vocabulary', word: '  \t ' }), null, { field: 'word', message: 'Enter the word Torvel should keep.' }],
    [texts({ kind: 'vocabulary', word: 'acme   q4' }), null, { field: 'word', message: 'That word is already in your dictionary.' }],
    [texts({ from: ' ', to: 'x' }), null, { field: 'from', message: 'Enter what Torvel hears.' }],
    [texts({ from: 'x', to: '  ' }), null, { field: 'to', message: 'Enter what Torvel should write instead.' }],
    [texts({ from: ' same ', to: 'same' }), null, { field: 'to', message: 'This is the same as what Torvel hears, so it would change nothing.' }],
    [texts({ from: 'NEW RELIC', to: 'x' }), null, { field: 'from', message: 'You already have a replacement for this.' }],
  ])('refuses %j', (input, edited, error) => {
    expect(validateEntry(input, list, edited)).toEqual(error);
  });

  it.each([
    [texts({ kind: 'vocabulary', word: ' Acme   Q4 ' }), [], { kind: 'vocabulary', word: 'Acme Q4', aiLearned: false }],
    [texts({ kind: 'vocabulary', word: 'new relic' }), list, { kind: 'vocabulary', word: 'new relic', aiLearned: false }],
    [texts({ from: 'same', to: 'Same' }), list, { kind: 'replacement', from: 'same', to: 'Same', aiLearned: false }],
    [texts({ from: ' kube ', to: ' Kubernetes ', word: 'ignored' }), list, { kind: 'replacement', from: 'kube', to: 'Kubernetes', aiLearned: false }],
  ])('accepts %j', (input, against, entry) => {
    expect(validateEntry(input, against as UserDictionaryEntry[], null)).toEqual({ entry });
  });

  it('leaves the edited entry out of the checks, and a learned entry saved from the editor is manual', () => {
    expect(validateEntry(texts({ from: 'olama', to: 'Ollama' }), list, 2)).toEqual({ entry: rep('olama', 'Ollama') });
    expect(validateEntry(texts({ kind: 'vocabulary', word: 'Acme Q4' }), list, 1)).toEqual({ entry: voc('Acme Q4') });
    expect(validateEntry(texts({ from: 'new relic', to: 'x' }), list, 2)).toEqual({ field: 'from', message: 'You already have a replacement for this.' });
  });
});

describe('removal labels', () => {
  it.each([
    [rep(' from ', 'to'), 'from'],
    [rep('  ', ' to '), 'to'],
    [rep('', ''), 'this replacement'],
    [voc(' Acme '), 'Acme'],
    [voc(' '), 'this vocabulary entry'],
  ])('%j is named %j', (entry, label) => expect(removalLabel(entry)).toBe(label));
});

describe('list changes while a dialog is open', () => {
  it('finds the entry a dialog was opened for after a learned entry arrived first', () => {
    const grown = [rep('jon', 'John', true), ...LIST];
    expect(locateEntry(grown, LIST[1]!, 1)).toBe(2);
    expect(locateEntry(LIST, LIST[1]!, 1)).toBe(1);
    expect(locateEntry(withoutIndex(LIST, 1), LIST[1]!, 1)).toBe(-1);
  });

  it('replaces at an index, or appends when the edited entry has gone', () => {
    expect(withEntryAt(LIST, 1, voc('K8s'))).toEqual([LIST[0], voc('K8s'), LIST[2], LIST[3]]);
    expect(withEntryAt(LIST, null, voc('K8s'))).toEqual([...LIST, voc('K8s')]);
  });
});

describe('undo of a removal', () => {
  const removal = { entry: LIST[2]!, index: 2, before: LIST.slice() };
  it('restores the exact list when nothing else changed', () => {
    expect(undoRemoval(withoutIndex(LIST, 2), removal, sameEntry)).toEqual(LIST);
  });

  it('keeps entries that arrived after the removal', () => {
    const arrived = [rep('jon', 'John', true), ...withoutIndex(LIST, 2)];
    expect(undoRemoval(arrived, removal, sameEntry)).toEqual([arrived[0], LIST[0], LIST[1], LIST[2], LIST[3]]);
  });

  it('does not add the entry twice', () => {
    expect(undoRemoval(LIST, removal, sameEntry)).toEqual(LIST);
  });

  it('falls back to the old index, or the end, when the preceding entry has gone', () => {
    expect(undoRemoval([LIST[0]!], removal, sameEntry)).toEqual([LIST[0], LIST[2]]);
    expect(undoRemoval([LIST[3]!, LIST[0]!, voc('new')], removal, sameEntry)).toEqual([LIST[3], LIST[0], LIST[2], voc('new')]);
  });
});
