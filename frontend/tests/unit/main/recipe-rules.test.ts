import { describe, expect, it } from 'vitest';
import { newRecipeId, pickerHotkey, providerName, recipeCount, validateRecipe, withRecipe } from '@/main/sections/recipes/recipe-rules';

describe('recipe rules', () => {
  it.each([
    ['', 'Local'],
    ['local', 'Local'],
    ['ollama', 'Ollama'],
    ['elvar', 'Elvar'],
    ['azure', 'Azure OpenAI'],
    [undefined, 'Local'],
  ])('provider %j shows as %j', (provider, name) => expect(providerName(provider)).toBe(name));

  it.each([
    [0, '0 recipes'],
    [1, '1 recipe'],
    [2, '2 recipes'],
  ])('%i counts as %j', (count, text) => expect(recipeCount(count)).toBe(text));

  it('uses Ctrl + Alt + R without a stored picker hotkey', () => {
    expect(pickerHotkey(undefined)).toEqual({ mode: 0, ctrl: true, shift: false, alt: true, virtualKey: 82 });
    expect(pickerHotkey({ shift: true, virtualKey: 75 })).toEqual({ mode: 0, ctrl: false, shift: true, alt: false, virtualKey: 75 });
  });

  it('makes ids from the crypto interface, else from the time and a random part', () => {
    expect(newRecipeId({ randomUUID: () => 'uuid-1' }, 5, Math.random)).toBe('uuid-1');
    expect(newRecipeId(undefined, 1700000000000, () => 0.123456789)).toMatch(/^recipe-1700000000000-[0-9a-z]{1,6}$/);
  });

  it.each([
    [' ', 'p', { field: 'name', message: 'Give the recipe a name so you can find it in the picker.' }],
    ['n', ' \n ', { field: 'prompt', message: 'Write the instruction the model should follow.' }],
  ])('refuses name %j with prompt %j', (name, prompt, error) => {
    expect(validateRecipe('id', name, '', prompt)).toEqual(error);
  });

  it('trims, and leaves out a description of blanks', () => {
    expect(validateRecipe('id', ' Fix ', '   ', ' Fix it.\n')).toEqual({ recipe: { id: 'id', name: 'Fix', prompt: 'Fix it.' } });
    expect(validateRecipe('id', 'Fix', ' Tidy ', 'p')).toEqual({ recipe: { id: 'id', name: 'Fix', description: 'Tidy', prompt: 'p' } });
  });

  it('replaces a recipe in place by id and appends a new one', () => {
    const list = [{ id: 'a', name: 'A', prompt: 'a' }, { id: 'b', name: 'B', prompt: 'b' }];
    expect(withRecipe(list, { id: 'a', name: 'A2', prompt: 'a' }).map((r) => r.name)).toEqual(['A2', 'B']);
    expect(withRecipe(list, { id: 'c', name: 'C', prompt: 'c' }).map((r) => r.id)).toEqual(['a', 'b', 'c']);
  });
});
