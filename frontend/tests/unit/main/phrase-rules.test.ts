import { describe, expect, it } from 'vitest';
import {
  duplicatePhrases,
  duplicatePhraseWarning,
  filterPhrases,
  phraseLabel,
  validatePhrase,
} from '@/main/sections/phrases/phrase-rules';

const p = (phrase: string, text: string) => ({ phrase, text });
const LIST = [p('my email', 'ada@example.com'), p('sig', 'Best,\nAda'), p('calendar link', 'https://cal.example.com/ada')];

describe('phrase filter', () => {
  it.each([
    ['', [0, 1, 2]],
    [' EMAIL ', [0]],
    ['example.com', [0, 2]],
    ['best,\nada', [1]],
    ['nothing', []],
  ])('%j shows %j', (filter, indices) => {
    expect(filterPhrases(LIST, filter).map((shown) => shown.index)).toEqual(indices);
  });
});

describe('duplicate phrases', () => {
  it.each([
    [[p('My Email', 'a'), p(' my email ', 'b'), p('', 'c'), p(' ', 'd')], '“my email” appears more than once in Say.'],
    [[p('a', '1'), p('A', '2'), p('b', '3'), p('B', '4')], '2 phrases appear more than once.'],
    [[p('my email', 'a'), p('my  email', 'b')], null],
  ])('%j warns %j', (list, warning) => {
    expect(duplicatePhraseWarning(duplicatePhrases(list))).toBe(warning);
  });
});

describe('phrase editor validation', () => {
  it.each([
    [' ', 'x', null, { field: 'phrase', message: "Enter the phrase you'll say." }],
    ['x', '\n \n', null, { field: 'text', message: 'Enter the text Torvel should insert.' }],
    [' MY EMAIL ', 'x', null, { field: 'phrase', message: 'You already have a phrase triggered by this.' }],
    ['my email', 'ada@example.com', 0, { entry: p('my email', 'ada@example.com') }],
    ['  home  ', '\n\nLine one\n\nLine two\n\n\n', null, { entry: p('home', 'Line one\n\nLine two') }],
    ['my  email', 'x', null, { entry: p('my  email', 'x') }],
  ])('%j / %j', (phrase, text, edited, result) => {
    expect(validatePhrase(phrase, text, LIST, edited)).toEqual(result);
  });

  it.each([
    [p(' sig ', 'x'), 'sig'],
    [p('', ' text '), 'text'],
    [p(' ', ''), 'this entry'],
  ])('%j is named %j', (entry, label) => expect(phraseLabel(entry)).toBe(label));
});
