// The dictionary, phrases and recipes pages against a snapshot the real back end wrote (see golden.ts); saves are
// answered with that snapshot carrying the settings the page sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { PhraseEntry, Recipe } from '@/lib/api/bindings';
import type { SetupSnapshot, UserDictionaryEntry } from '@/main/store/types';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

const pages = usePages();
let folder: DataFolder;
let base: SetupSnapshot;

beforeAll(() => {
  folder = freshDataFolder();
  base = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
});

afterAll(() => folder?.remove());

type Sent = { cmd: string; args: Record<string, unknown> };

async function savedLists(page: Page): Promise<UserDictionaryEntry[][]> {
  return (await sentOf(page, 'save_settings')).map((call) => (call.args.settings as { userDictionary: UserDictionaryEntry[] }).userDictionary);
}

async function openSection(label: string, settings: Record<string, unknown>, more: Record<string, FixtureAnswer> = {}) {
  const snapshot = structuredClone(base);
  Object.assign(snapshot.settings, settings);
  const opened = await pages.open('/index.html', {
    shell: {
      load_fast_setup_snapshot: { ok: snapshot },
      load_setup_snapshot: { ok: snapshot },
      load_controller_snapshot: { ok: snapshot.controller },
      load_elvar_models: { err: 'offline' },
      save_settings: { echoSettings: snapshot },
      ...more,
    },
  });
  await opened.page.getByRole('button', { name: label, exact: true }).click();
  await opened.page.locator(`.${label.toLowerCase()}-page`).waitFor();
  return opened;
}

const openDictionary = (list: UserDictionaryEntry[], save?: FixtureAnswer) =>
  openSection('Dictionary', { userDictionary: list }, save ? { save_settings: save } : {});
const openPhrases = (list: PhraseEntry[]) => openSection('Phrases', { phrases: list });
const openRecipes = (recipes: Recipe[], enabled: boolean, more: Record<string, FixtureAnswer> = {}) =>
  openSection('Recipes', { recipes, recipesEnabled: enabled }, more);

const rep = (from: string, to: string, aiLearned = false): UserDictionaryEntry => ({ kind: 'replacement', from, to, aiLearned });
const voc = (word: string, aiLearned = false): UserDictionaryEntry => ({ kind: 'vocabulary', word, aiLearned });
const p = (phrase: string, text: string): PhraseEntry => ({ phrase, text });

describe('dictionary page', () => {
  it('shows the hero and the empty state of an empty list', async () => {
    const { page, errors } = await openDictionary([]);
    expect(await page.locator('.section-hero-title').textContent()).toBe('Learns how you speak');
    expect(await page.locator('.section-hero-mark').allTextContents()).toEqual(['John', 'Ollama']);
    expect(await page.locator('.settings-empty-state-title').textContent()).toBe('No dictionary entries yet');
    expect(await page.locator('.entry-count').textContent()).toBe('0 of 0');
    expect(errors).toEqual([]);
  });

  it('warns about duplicate triggers and refuses a third one', async () => {
    const { page, errors } = await openDictionary([rep('New Relic', 'NR'), rep(' new relic ', 'New Relic'), voc('Kubernetes', true)]);
    expect(await page.locator('.duplicate-warning').textContent()).toContain('“new relic” appears more than once in From.');
    expect(await page.locator('.phrase-entry-source.duplicate').count()).toBe(2);
    expect(await page.getByRole('img', { name: 'Torvel learned this automatically' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Add entry' }).click();
    const from = page.locator('#dictionary-editor-from');
    await from.waitFor();
    expect(await from.evaluate((element) => element === document.activeElement)).toBe(true);
    await from.fill('NEW RELIC');
    await page.locator('#dictionary-editor-to').fill('x');
    await page.locator('#dictionary-editor-to').press('Enter');
    expect(await page.locator('#dictionary-editor-from-error').textContent()).toBe('You already have a replacement for this.');
    expect(await from.getAttribute('aria-invalid')).toBe('true');
    await from.fill('NEW RELIC!');
    expect(await page.locator('#dictionary-editor-from-error').count()).toBe(0);
    expect(await savedLists(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('keeps the texts of the other kind, cleans a vocabulary word and saves it appended', async () => {
    const list = [rep('olama', 'Ollama', true)];
    const { page, errors } = await openDictionary(list);
    await page.getByRole('button', { name: 'Add entry' }).click();
    await page.locator('#dictionary-editor-from').fill('kube');
    await page.getByRole('radio', { name: /Vocabulary/ }).click();
    await page.locator('#dictionary-editor-word').fill(' Acme   Q4 ');
    await page.getByRole('radio', { name: /Replacement/ }).click();
    expect(await page.locator('#dictionary-editor-from').inputValue()).toBe('kube');
    await page.getByRole('radio', { name: /Vocabulary/ }).click();
    await page.locator('#dictionary-editor-word').press('Enter');
    await page.locator('.entry-editor').waitFor({ state: 'detached' });
    expect(await savedLists(page)).toEqual([[...list, voc('Acme Q4')]]);
    await page.getByRole('button', { name: 'Add entry' }).click();
    await page.getByRole('radio', { name: /Vocabulary/ }).click();
    await page.locator('#dictionary-editor-word').fill('acme q4');
    await page.getByRole('button', { name: 'Add entry' }).last().click();
    expect(await page.locator('#dictionary-editor-word-error').textContent()).toBe('That word is already in your dictionary.');
    expect(errors).toEqual([]);
  });

  it('filters by kind word and counts what it shows', async () => {
    const { page } = await openDictionary([rep('a', 'b'), voc('Kubernetes'), voc('Acme')]);
    await page.getByPlaceholder('Filter dictionary').fill(' VOCABULARY ');
    await expect.poll(() => page.locator('.phrase-entry-row').count()).toBe(2);
    expect(await page.locator('.entry-count').textContent()).toBe('2 of 3');
    await page.getByPlaceholder('Filter dictionary').fill('zzz');
    await page.getByText('No entries match').waitFor();
    await page.getByRole('button', { name: 'Clear filter' }).click();
    await expect.poll(() => page.locator('.phrase-entry-row').count()).toBe(3);
  });

  it('edits a learned entry into a manual one, removes after asking and undoes the removal', async () => {
    const list = [rep('jon', 'John', true), voc('Kubernetes'), rep('olama', 'Ollama')];
    const { page, errors } = await openDictionary(list);
    await page.locator('.phrase-entry-row').first().hover();
    await page.getByRole('button', { name: 'Edit entry' }).first().click();
    expect(await page.locator('#dictionary-editor-to').inputValue()).toBe('John');
    await page.getByRole('button', { name: 'Update entry' }).click();
    await page.locator('.entry-editor').waitFor({ state: 'detached' });
    const edited = [rep('jon', 'John'), list[1]!, list[2]!];
    await page.locator('.phrase-entry-row').nth(1).hover();
    await page.getByRole('button', { name: 'Remove entry' }).nth(1).click();
    expect(await page.locator('.confirm-dialog').textContent()).toContain(
      'Remove “Kubernetes” from the dictionary. You can undo this immediately after removing it.',
    );
    await page.getByRole('button', { name: 'Remove entry' }).last().click();
    await page.getByText('Dictionary entry removed').waitFor();
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(async () => (await savedLists(page)).length).toBe(3);
    expect(await savedLists(page)).toEqual([edited, [edited[0], edited[2]], edited]);
    expect(errors).toEqual([]);
  });

  it('shows a failed save in the page and closes the editor all the same', async () => {
    const { page } = await openDictionary([], { err: { kind: 'Failure', message: 'disk full' } });
    await page.getByRole('button', { name: 'Add entry' }).click();
    await page.locator('#dictionary-editor-from').fill('a');
    await page.locator('#dictionary-editor-to').fill('b');
    await page.locator('#dictionary-editor-to').press('Enter');
    await page.locator('.action-failed-alert').waitFor();
    expect(await page.locator('.action-failed-alert').textContent()).toContain('disk full');
    await page.locator('.entry-editor').waitFor({ state: 'detached' });
    expect(await page.locator('.phrase-entry-row').count()).toBe(1);
  });
});


async function savedPhrases(page: Page): Promise<PhraseEntry[][]> {
  return (await sentOf(page, 'save_settings')).map((call) => (call.args.settings as { phrases: PhraseEntry[] }).phrases);
}

describe('phrases page', () => {
  it('shows the empty state of an empty list', async () => {
    const { page, errors } = await openPhrases([]);
    expect(await page.locator('.settings-empty-state-title').textContent()).toBe('No saved phrases yet');
    expect(await page.locator('.entry-count').textContent()).toBe('0 of 0');
    expect(errors).toEqual([]);
  });

  it('adds a multi-line text with Ctrl+Enter, trimming its blank lines, and refuses a duplicate trigger', async () => {
    const { page, errors } = await openPhrases([p('Sig', 'Best'), p(' sig ', 'Cheers')]);
    expect(await page.locator('.duplicate-warning').textContent()).toContain('“sig” appears more than once in Say.');
    expect(await page.locator('.phrase-entry-source.duplicate').count()).toBe(2);
    await page.getByRole('button', { name: 'Add phrase' }).click();
    await page.locator('#phrase-editor-say').fill('SIG');
    await page.locator('#phrase-editor-say').press('Enter');
    expect(await page.locator('#phrase-editor-insert-error').textContent()).toBe('Enter the text Torvel should insert.');
    const insert = page.locator('#phrase-editor-insert');
    await insert.fill('Line one');
    expect(await page.locator('#phrase-editor-insert-hint').textContent()).toBe('Ctrl+Enter to save. Enter adds a new line.');
    await insert.press('Enter');
    await insert.pressSequentially('Line two');
    await insert.press('Enter');
    await insert.press('Enter');
    expect(await insert.inputValue()).toBe('Line one\nLine two\n\n');
    await insert.press('Control+Enter');
    expect(await page.locator('#phrase-editor-say-error').textContent()).toBe('You already have a phrase triggered by this.');
    await page.locator('#phrase-editor-say').fill('home');
    await insert.press('Control+Enter');
    await page.locator('.entry-editor').waitFor({ state: 'detached' });
    expect(await savedPhrases(page)).toEqual([[p('Sig', 'Best'), p(' sig ', 'Cheers'), p('home', 'Line one\nLine two')]]);
    expect(errors).toEqual([]);
  });

  it('finds a phrase by its inserted text, copies it, and undoes a removal', async () => {
    const list = [p('my email', 'ada@example.com'), p('sig', 'Best,\nAda')];
    const { page, errors } = await openPhrases(list);
    await page.getByPlaceholder('Filter phrases').fill('EXAMPLE.COM');
    await expect.poll(() => page.locator('.phrase-entry-row').count()).toBe(1);
    expect(await page.locator('.entry-count').textContent()).toBe('1 of 2');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pages.origin() });
    await page.locator('.phrase-entry-row').hover();
    await page.getByRole('button', { name: 'Copy inserted text' }).click();
    await page.getByText('Copied to clipboard').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('ada@example.com');
    await page.getByRole('button', { name: 'Clear filter' }).click();
    await page.locator('.phrase-entry-row').nth(1).hover();
    await page.getByRole('button', { name: 'Remove phrase' }).nth(1).click();
    expect(await page.locator('.confirm-dialog').textContent()).toContain('Remove “sig” from Phrases.');
    await page.getByRole('button', { name: 'Remove phrase' }).last().click();
    await page.getByText('Phrase removed').waitFor();
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(async () => (await savedPhrases(page)).length).toBe(2);
    expect(await savedPhrases(page)).toEqual([[list[0]], list]);
    expect(errors).toEqual([]);
  });
});


async function sentOf(page: Page, command: string): Promise<Sent[]> {
  return page.evaluate(
    (name) => (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd === name),
    command,
  );
}

describe('recipes page', () => {
  it('counts no recipes, shows the default picker hotkey and turns recipes off', async () => {
    const { page, errors } = await openRecipes([], true);
    expect(await page.getByText('0 recipes').count()).toBe(1);
    expect(await page.getByText('No recipes yet').count()).toBe(1);
    expect(await page.locator('.recipes-page .hotkey-recorder-value').textContent()).toBe('Ctrl + Alt + R');
    await page.getByRole('switch').first().click();
    await expect.poll(async () => (await sentOf(page, 'save_settings')).length).toBe(1);
    expect(((await sentOf(page, 'save_settings'))[0]!.args.settings as { recipesEnabled: boolean }).recipesEnabled).toBe(false);
    expect(errors).toEqual([]);
  });

  it('keeps the id and place of an edited recipe and drops a blank description', async () => {
    const recipes = [{ id: 'r-1', name: 'Fix grammar', prompt: 'Fix it.' }, { id: 'r-2', name: 'Shorten', description: 'Short', prompt: 'Shorten it.' }];
    const { page, errors } = await openRecipes(recipes, true);
    expect(await page.getByText('2 recipes').count()).toBe(1);
    await page.getByRole('button', { name: 'Edit Fix grammar' }).click();
    await page.locator('#recipe-editor-description').fill('   ');
    await page.locator('#recipe-editor-name').fill(' Fix grammar please ');
    await page.locator('#recipe-editor-name').press('Enter');
    await page.getByText('Recipe updated').waitFor();
    const saved = (await sentOf(page, 'save_settings'))[0]!.args.settings as { recipes: Recipe[] };
    expect(saved.recipes).toEqual([{ id: 'r-1', name: 'Fix grammar please', prompt: 'Fix it.' }, recipes[1]]);
    expect(errors).toEqual([]);
  });

  it('tries a recipe: refuses empty text and shows an empty result without copy', async () => {
    const recipes = [{ id: 'r-1', name: 'Fix', prompt: 'p' }];
    const { page } = await openRecipes(recipes, true, { run_recipe: { ok: '' } });
    await page.getByRole('button', { name: 'Try it' }).click();
    const input = page.locator('#recipe-trial-input');
    expect(await input.inputValue()).toBe('we should probably maybe think about shipping it pretty soon i guess');
    await input.fill('  ');
    await input.press('Control+Enter');
    expect(await page.locator('#recipe-trial-input-error').textContent()).toBe('Enter some text to try the recipe on.');
    expect(await sentOf(page, 'run_recipe')).toEqual([]);
    await input.fill('hello');
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await page.getByText('The model returned nothing.').waitFor();
    expect(await page.getByRole('button', { name: 'Copy result' }).count()).toBe(0);
    expect((await sentOf(page, 'run_recipe'))[0]!.args).toEqual({ recipeId: 'r-1', input: 'hello' });
  });

  it('disables every trial while recipes are off', async () => {
    const { page } = await openRecipes([{ id: 'r-1', name: 'Fix', prompt: 'p' }], false);
    expect(await page.getByRole('button', { name: 'Try it' }).isDisabled()).toBe(true);
    expect(await page.locator('.recipes-pill').textContent()).toBe('Recipes off');
    expect(await sentOf(page, 'save_settings')).toEqual([]);
  });
});
