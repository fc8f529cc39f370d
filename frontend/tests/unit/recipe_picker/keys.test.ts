import { describe, expect, it } from 'vitest';
import { askName, decideKey, recipeCountText, suppressesDefault, type PickerKeyState } from '@/recipe_picker/keys';

const ready: PickerKeyState = { busy: false, phase: 'idle', count: 3, highlighted: 0 };

describe('decideKey', () => {
  it.each([
    ['1', ready, { kind: 'run', index: 0 }],
    ['3', ready, { kind: 'run', index: 2 }],
    ['4', ready, { kind: 'touch' }],
    ['9', { ...ready, count: 12 }, { kind: 'run', index: 8 }],
    ['0', ready, { kind: 'touch' }],
    ['ArrowDown', ready, { kind: 'highlight', index: 1 }],
    ['ArrowDown', { ...ready, highlighted: 2 }, { kind: 'highlight', index: 0 }],
    ['ArrowUp', ready, { kind: 'highlight', index: 2 }],
    ['ArrowUp', { ...ready, count: 0 }, { kind: 'highlight', index: 0 }],
    ['ArrowDown', { ...ready, count: 0 }, { kind: 'highlight', index: 0 }],
    ['Enter', { ...ready, highlighted: 1 }, { kind: 'run', index: 1 }],
    ['Enter', { ...ready, count: 0 }, { kind: 'touch' }],
    ['Escape', ready, { kind: 'close' }],
    ['a', ready, { kind: 'touch' }],
    ['Escape', { ...ready, phase: 'listening' }, { kind: 'cancelInstruction' }],
    ['Escape', { ...ready, phase: 'listening', busy: true }, { kind: 'cancelInstruction' }],
    ['1', { ...ready, busy: true }, { kind: 'ignore' }],
    ['Escape', { ...ready, busy: true }, { kind: 'ignore' }],
    ['ArrowDown', { ...ready, phase: 'transcribing' }, { kind: 'ignore' }],
    ['Enter', { ...ready, phase: 'running' }, { kind: 'ignore' }],
  ] as const)('%s in %o gives %o', (key, state, decision) => {
    expect(decideKey(key, state)).toEqual(decision);
  });

  it.each([
    ['1', true],
    ['Enter', true],
    ['ArrowDown', true],
    ['Escape', true],
    ['a', false],
    ['Tab', false],
  ])('%s has its default suppressed: %s', (key, suppressed) => {
    expect(suppressesDefault(decideKey(key, { ...ready, count: 0 }), key)).toBe(suppressed);
  });
});

describe('texts', () => {
  it.each([
    [{ name: 'idle' as const }, 'Ask'],
    [{ name: 'listening' as const }, 'Listening…'],
    [{ name: 'running' as const, instruction: 'make it shorter' }, '“make it shorter”'],
  ])('names the Ask row for %o', (phase, name) => {
    expect(askName(phase)).toBe(name);
  });

  it.each([
    [0, '0 recipes'],
    [1, '1 recipe'],
    [2, '2 recipes'],
  ])('counts %i as %s', (count, text) => {
    expect(recipeCountText(count)).toBe(text);
  });
});
