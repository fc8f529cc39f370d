import { describe, expect, it } from 'vitest';
import { isTerm, suggestLearnedEntry } from '@/main/transcript/learning';
import type { UserDictionaryEntry } from '@/main/store/types';

describe('learned-entry suggestion', () => {
  it.each([
    ['I met jon today', 'I met John today', 'Learned: jon \u2192 John', 'Learned jon \u2192 John.'],
    ['teh', 'the', 'Learned: teh \u2192 the', 'Learned teh \u2192 the.'],
    ['open ai', 'OpenAI', 'Added: OpenAI', 'Added OpenAI to vocabulary.'],
    ['cube and eighties', 'Kubernetes', 'Added: Kubernetes', 'Added Kubernetes to vocabulary.'],
    ['the api docs', 'the API docs', 'Learned: api \u2192 API', 'Learned api \u2192 API.'],
    ['node', 'Node.js', 'Learned: node \u2192 Node.js', 'Learned node \u2192 Node.js.'],
    ['say "jon" now', 'say "John" now', 'Learned: jon \u2192 John', 'Learned jon \u2192 John.'],
  ])('%s -> %s', (before, after, overlay, toast) => {
    const suggestion = suggestLearnedEntry(before, after, []);
    expect(suggestion).toMatchObject({ overlayMessage: overlay, toastMessage: toast });
    expect(suggestion?.entry.aiLearned).toBe(true);
  });

  it.each([
    ['see you soon', 'bye now'],
    ['Hello.', 'Hello!'],
    ['call me', 'call me later'],
    ['a b c d e', 'a w x y z'],
    ['node js', 'Node.js'],
    ['same text', '  same text '],
    ['', 'anything'],
    ['I met jon', `I met ${'x'.repeat(81)}`],
  ])('%j -> %j suggests nothing', (before, after) => {
    expect(suggestLearnedEntry(before, after, [])).toBeNull();
  });

  it('learns a word once: a known key blocks it', () => {
    const dictionary: UserDictionaryEntry[] = [{ kind: 'replacement', from: ' JON', to: 'John' }];
    expect(suggestLearnedEntry('I met jon today', 'I met John today', dictionary)).toBeNull();
    const vocabulary: UserDictionaryEntry[] = [{ kind: 'vocabulary', word: ' openai ' }];
    expect(suggestLearnedEntry('open ai', 'OpenAI', vocabulary)).toBeNull();
  });

  it.each([
    ['OpenAI', true],
    ['Kubernetes', true],
    ['GPT-4', true],
    ['2024', true],
    ['Émile Zola', true],
    ['bye now', false],
    ['Node.js', false],
    ['One Two Three Four', false],
  ])('%s is a term: %s', (text, term) => expect(isTerm(text)).toBe(term));
});
