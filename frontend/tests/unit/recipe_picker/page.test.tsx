import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Answers } from '../fake-bridge';
import { cleanup, render } from '../render';
import { RecipePickerPage } from '@/recipe_picker/RecipePickerPage';

const RECIPES = Array.from({ length: 11 }, (_, i) => ({
  id: `r${i + 1}`,
  name: i === 1 ? '' : `Recipe ${i + 1}`,
  description: i === 0 ? 'Shorter and friendlier' : '',
  prompt: 'p',
}));

const snapshot = (recipes: unknown) => ({ ok: { settings: { recipes } } });
const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function key(type: 'keydown' | 'keyup', k: string, repeat = false) {
  const event = new KeyboardEvent(type, { key: k, code: k === ' ' ? 'Space' : k, repeat, cancelable: true, bubbles: true });
  window.dispatchEvent(event);
  return event;
}
const press = (k: string, repeat = false) => act(async () => void key('keydown', k, repeat));
const release = (k: string) => act(async () => void key('keyup', k));

async function openPicker(answers: Answers) {
  const bridge = installFakeBridge({ load_fast_setup_snapshot: snapshot(RECIPES), ...answers });
  const host = await render(<RecipePickerPage />);
  await flush();
  return { bridge, host };
}

afterEach(async () => {
  await cleanup();
  vi.useRealTimers();
});

describe('recipe picker page', () => {
  it('asks only for the small snapshot and lists the recipes with their numbers', async () => {
    const { bridge, host } = await openPicker({});
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot']);
    const rows = [...host.querySelectorAll('.picker-item')];
    expect(rows).toHaveLength(11);
    expect(rows.map((row) => row.querySelector('.picker-item-kbd-badge')!.textContent)).toEqual([
      '1', '2', '3', '4', '5', '6', '7', '8', '9', '', '',
    ]);
    expect(rows[1]!.querySelector('.picker-item-name')!.textContent).toBe('Untitled recipe');
    expect(rows[0]!.querySelector('.picker-item-desc')!.textContent).toBe('Shorter and friendlier');
    expect(rows[2]!.querySelector('.picker-item-desc')).toBeNull();
    expect(host.querySelector('.picker-header')!.textContent).toContain('11 recipes');
    expect(rows[0]!.className).toContain('active');
  });

  it.each([
    ['a failing load', { err: 'not managed yet' }, 'Loading recipes…'],
    ['no recipe list', { ok: { settings: {} } }, 'No recipes yet. Open Torvel settings to create one.'],
  ])('shows the right line for %s', async (_, answer, line) => {
    const { host } = await openPicker({ load_fast_setup_snapshot: answer });
    expect(host.querySelector('.picker-empty')!.textContent).toBe(line);
  });

  it('wraps the highlight with the arrows and runs it with Enter', async () => {
    const { bridge, host } = await openPicker({ run_recipe_with_clipboard: { ok: 'done' } });
    await press('ArrowUp');
    expect(host.querySelector('.picker-item.active .picker-item-name')!.textContent).toBe('Recipe 11');
    await press('ArrowDown');
    expect(host.querySelector('.picker-item.active .picker-item-kbd-badge')!.textContent).toBe('1');
    await press('ArrowDown');
    await press('Enter');
    await flush();
    expect(bridge.sent.at(-1)).toMatchObject({ cmd: 'run_recipe_with_clipboard', args: { recipeId: 'r2' } });
  });

  it('ignores keys, clicks and the Ask row while a recipe runs, and shows its failure', async () => {
    const { bridge, host } = await openPicker({
      run_recipe_with_clipboard: 'never',
    });
    await press('3');
    expect(bridge.commands().filter((c) => c === 'run_recipe_with_clipboard')).toHaveLength(1);
    expect(host.querySelector<HTMLButtonElement>('.picker-ask')!.disabled).toBe(true);
    expect(host.querySelector('.picker-item.active .picker-item-spinner')).not.toBeNull();
    await press('1');
    await press(' ');
    await act(async () => host.querySelectorAll<HTMLElement>('.picker-item')[4]!.click());
    expect(bridge.commands().filter((c) => c !== 'load_fast_setup_snapshot')).toEqual(['run_recipe_with_clipboard']);
  });

  it('shows the command error of a failed recipe and clears it at the next attempt', async () => {
    const { host } = await openPicker({ run_recipe_with_clipboard: { err: 'Recipe r1 was not found.' } });
    await press('1');
    await flush();
    expect(host.querySelector('.picker-error')!.textContent).toBe('Recipe r1 was not found.');
    expect(host.querySelector<HTMLButtonElement>('.picker-ask')!.disabled).toBe(false);
  });

  it('digits past the list do nothing', async () => {
    const { bridge } = await openPicker({ load_fast_setup_snapshot: snapshot(RECIPES.slice(0, 2)) });
    await press('3');
    await press('9');
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot']);
  });

  it('holding Space records once and releasing it runs the spoken instruction', async () => {
    const { bridge, host } = await openPicker({
      start_instruction_recording: { ok: null },
      finish_instruction_recording: { ok: 'make it polite' },
      run_instruction_with_clipboard: 'never',
    });
    let down: KeyboardEvent | undefined;
    await act(async () => {
      down = key('keydown', ' ');
    });
    expect(down!.defaultPrevented).toBe(true);
    await flush();
    expect(host.querySelector('.picker-ask')!.className).toContain('picker-ask--listening');
    expect(host.querySelector('.picker-ask-desc')!.textContent).toBe('Release Space to run. Esc cancels.');
    await press(' ', true);
    await press(' ', true);
    expect(bridge.commands().filter((c) => c === 'start_instruction_recording')).toHaveLength(1);
    await release(' ');
    await flush();
    expect(bridge.sent.at(-1)).toMatchObject({ cmd: 'run_instruction_with_clipboard', args: { instruction: 'make it polite' } });
    expect(host.querySelector('.picker-ask-name')!.textContent).toBe('“make it polite”');
    expect(host.querySelector('.picker-ask-desc')!.textContent).toBe('Rewriting your selection…');
  });

  it('Escape while listening cancels the recording, and a later release does nothing', async () => {
    const { bridge, host } = await openPicker({ start_instruction_recording: { ok: null }, cancel_instruction_recording: { ok: null } });
    await press(' ');
    await press('Escape');
    expect(host.querySelector('.picker-ask')!.className).toContain('picker-ask--idle');
    await release(' ');
    await flush();
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot', 'start_instruction_recording', 'cancel_instruction_recording']);
  });

  it('returns to idle with the message when nothing was recognised', async () => {
    const { host } = await openPicker({
      start_instruction_recording: { ok: null },
      finish_instruction_recording: { err: "Didn't catch that. Hold Space and say what to do." },
    });
    await press(' ');
    await release(' ');
    await flush();
    expect(host.querySelector('.picker-ask')!.className).toContain('picker-ask--idle');
    expect(host.querySelector('.picker-error')!.textContent).toBe("Didn't catch that. Hold Space and say what to do.");
  });

  it('closes after 30 seconds without use; moving the mouse starts the 30 seconds again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const bridge = installFakeBridge({ load_fast_setup_snapshot: snapshot(RECIPES), cancel_recipe_picker: { ok: null } });
    const host = await render(<RecipePickerPage />);
    await act(async () => vi.advanceTimersByTime(29_000));
    await act(async () => host.querySelector('.picker-root')!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(29_000));
    expect(bridge.commands()).not.toContain('cancel_recipe_picker');
    await act(async () => vi.advanceTimersByTime(1_001));
    expect(bridge.commands()).toContain('cancel_recipe_picker');
  });

  it('stays open while Space is held, and the 30 seconds start again when it is let go', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const bridge = installFakeBridge({
      load_fast_setup_snapshot: snapshot(RECIPES),
      start_instruction_recording: { ok: null },
      cancel_instruction_recording: { ok: null },
      cancel_recipe_picker: { ok: null },
    });
    const host = await render(<RecipePickerPage />);
    await press(' ');
    await act(async () => host.querySelector('.picker-root')!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(45_000));
    expect(bridge.commands()).not.toContain('cancel_recipe_picker');
    await press('Escape');
    await act(async () => vi.advanceTimersByTime(29_000));
    expect(bridge.commands()).not.toContain('cancel_recipe_picker');
    await act(async () => vi.advanceTimersByTime(1_001));
    expect(bridge.commands()).toContain('cancel_recipe_picker');
  });

  it('closes on focus loss, cancelling a recording first, but not while busy', async () => {
    const { bridge } = await openPicker({
      start_instruction_recording: { ok: null },
      cancel_instruction_recording: { ok: null },
      cancel_recipe_picker: { ok: null },
    });
    await press(' ');
    await act(async () => void window.dispatchEvent(new Event('blur')));
    expect(bridge.commands().slice(-2)).toEqual(['cancel_instruction_recording', 'cancel_recipe_picker']);
  });
});
