// Recipe list logic: ids, validation, the provider's display name and the default picker hotkey.
import type { HotkeyConfig, Recipe, RecipePickerHotkey } from '@/lib/api/bindings';

export const DEFAULT_PICKER_HOTKEY: Required<RecipePickerHotkey> = { ctrl: true, shift: false, alt: true, virtualKey: 82 };

export const SAMPLE_TEXT = 'we should probably maybe think about shipping it pretty soon i guess';

export function pickerHotkey(value: RecipePickerHotkey | undefined | null): HotkeyConfig {
  const hotkey = value ?? DEFAULT_PICKER_HOTKEY;
  return { mode: 0, ctrl: !!hotkey.ctrl, shift: !!hotkey.shift, alt: !!hotkey.alt, virtualKey: hotkey.virtualKey ?? 82 };
}

export function providerName(provider: string | undefined | null): string {
  switch (provider ?? '') {
    case '':
    case 'local':
      return 'Local';
    case 'ollama':
      return 'Ollama';
    case 'elvar':
      return 'Elvar';
    default:
      return 'Azure OpenAI';
  }
}

export function recipeCount(count: number): string {
  return count === 1 ? '1 recipe' : `${count} recipes`;
}

export function newRecipeId(crypto: { randomUUID?: () => string } | undefined, now: number, random: () => number): string {
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  return `recipe-${now}-${random().toString(36).slice(2, 8)}`;
}

export type RecipeField = 'name' | 'prompt';
export type ValidatedRecipe = { recipe: Recipe } | { field: RecipeField; message: string };

export function validateRecipe(id: string, name: string, description: string, prompt: string): ValidatedRecipe {
  const cleanName = name.trim();
  const cleanPrompt = prompt.trim();
  if (cleanName === '') return { field: 'name', message: 'Give the recipe a name so you can find it in the picker.' };
  if (cleanPrompt === '') return { field: 'prompt', message: 'Write the instruction the model should follow.' };
  const cleanDescription = description.trim();
  const recipe: Recipe = { id, name: cleanName, prompt: cleanPrompt };
  if (cleanDescription !== '') recipe.description = cleanDescription;
  return { recipe };
}

/** Add mode appends; edit mode replaces the recipe of that id in place (appends when it has gone). */
export function withRecipe(list: Recipe[], recipe: Recipe): Recipe[] {
  const at = list.findIndex((old) => old.id === recipe.id);
  if (at < 0) return [...list, recipe];
  return list.map((old, index) => (index === at ? recipe : old));
}
