import { describe, expect, it } from 'vitest';
import type { HotkeyConfig } from '@/lib/api/bindings';
import {
  hookKeyEvent,
  hotkeyModeLabel,
  hotkeyProblem,
  hotkeyText,
  hotkeysConflict,
  keyName,
  recordedHotkey,
  recorderKeyDown,
  recorderKeyUp,
  startChord,
  startKeys,
  virtualKeyOf,
  type HookChord,
  type HookStep,
  type KeyEventFacts,
  type RecorderKeys,
  type RecorderStep,
} from '@/components/shared/hotkey-keys';

describe('key names', () => {
  it.each([
    [112, 'F1'],
    [123, 'F12'],
    [124, 'F13'],
    [135, 'F24'],
    [48, '0'],
    [57, '9'],
    [65, 'A'],
    [90, 'Z'],
    [8, 'Backspace'],
    [9, 'Tab'],
    [13, 'Enter'],
    [16, 'Shift'],
    [17, 'Ctrl'],
    [18, 'Alt'],
    [27, 'Esc'],
    [32, 'Space'],
    [33, 'Page Up'],
    [34, 'Page Down'],
    [35, 'End'],
    [36, 'Home'],
    [37, 'Left'],
    [38, 'Up'],
    [39, 'Right'],
    [40, 'Down'],
    [45, 'Insert'],
    [46, 'Delete'],
    [91, 'Super'],
    [92, 'Super'],
    [186, '0xBA'],
    [19, '0x13'],
    [136, '0x88'],
    [0, '0x0'],
  ])('%i is %j', (code, name) => expect(keyName(code)).toBe(name));

  it.each<[HotkeyConfig | undefined, string]>([
    [{ mode: 0, ctrl: true, shift: false, alt: false, virtualKey: 91 }, 'Ctrl + Super'],
    [{ ctrl: true, alt: true, virtualKey: 82 }, 'Ctrl + Alt + R'],
    [{ ctrl: true, shift: true, alt: true, virtualKey: 112 }, 'Ctrl + Shift + Alt + F1'],
    // A modifier that is itself the key is named once, as the key.
    [{ ctrl: true, virtualKey: 17 }, 'Ctrl'],
    [{ ctrl: true, shift: true, virtualKey: 16 }, 'Ctrl + Shift'],
    [{ shift: true, alt: true, virtualKey: 18 }, 'Shift + Alt'],
    [{ virtualKey: 124 }, 'F13'],
    [undefined, 'Not set'],
  ])('%j reads %j', (hotkey, text) => expect(hotkeyText(hotkey)).toBe(text));

  it.each([
    [0, 'Hold to talk'],
    [1, 'Toggle'],
    [7, 'Hold to talk'],
    [undefined, 'Hold to talk'],
  ])('mode %j is %j', (mode, label) => expect(hotkeyModeLabel(mode)).toBe(label));
});

describe('key events to virtual keys', () => {
  it.each([
    ['F1', 'F1', 112],
    ['F13', 'F13', 124],
    ['F24', 'F24', 135],
    ['F25', 'F25', null],
    ['a', 'KeyA', 65],
    ['å', 'KeyA', 65],
    ['z', 'KeyZ', 90],
    ['0', 'Digit0', 48],
    ['=', 'Digit9', 57],
    ['Backspace', 'Backspace', 8],
    ['Tab', 'Tab', 9],
    ['Enter', 'Enter', 13],
    [' ', 'Space', 32],
    ['PageUp', 'PageUp', 33],
    ['ArrowDown', 'ArrowDown', 40],
    ['Delete', 'Delete', 46],
    ['Meta', 'MetaLeft', 91],
    ['Meta', 'MetaRight', 92],
    ['MediaPlayPause', 'MediaPlayPause', null],
    ['Pause', 'Pause', null],
    [';', 'Semicolon', null],
    ['Control', 'ControlLeft', null],
  ])('key %j with code %j gives %j', (key, code, virtualKey) => expect(virtualKeyOf({ key, code })).toBe(virtualKey));
});

type Press = ['down' | 'up', string, Partial<KeyEventFacts>?];

const KEY_OF: Record<string, string> = { ControlLeft: 'Control', ControlRight: 'Control', ShiftLeft: 'Shift', AltLeft: 'Alt', MetaLeft: 'Meta', MetaRight: 'Meta', Escape: 'Escape' };

/** Plays key presses through the recorder and returns its last step. */
function play(presses: Press[]): RecorderStep {
  let keys: RecorderKeys = startKeys();
  let step: RecorderStep = { kind: 'continue', keys };
  for (const [direction, code, state] of presses) {
    const event: KeyEventFacts = { key: KEY_OF[code] ?? code.replace(/^Key|^Digit/, ''), code, ctrlKey: false, shiftKey: false, altKey: false, ...state };
    step = direction === 'down' ? recorderKeyDown(keys, event) : recorderKeyUp(keys, event);
    if (step.kind !== 'continue') return step;
    keys = step.keys;
  }
  return step;
}

describe('recording', () => {
  it('records Ctrl then Super on the Super key going down', () => {
    expect(play([['down', 'ControlLeft', { ctrlKey: true }], ['down', 'MetaLeft', { ctrlKey: true }]])).toEqual({ kind: 'done', virtualKey: 91, modifiers: { ctrl: true, shift: false, alt: false } });
  });

  it('records Ctrl alone when it is pressed and let go', () => {
    expect(play([['down', 'ControlLeft', { ctrlKey: true }], ['up', 'ControlLeft']])).toEqual({ kind: 'done', virtualKey: 17, modifiers: { ctrl: true, shift: false, alt: false } });
  });

  it('records Ctrl + Shift with the last pressed as the key, once both are let go', () => {
    const presses: Press[] = [
      ['down', 'ControlLeft', { ctrlKey: true }],
      ['down', 'ShiftLeft', { ctrlKey: true, shiftKey: true }],
      ['up', 'ControlLeft', { shiftKey: true }],
    ];
    expect(play(presses).kind).toBe('continue');
    const step = play([...presses, ['up', 'ShiftLeft']]);
    expect(step).toEqual({ kind: 'done', virtualKey: 16, modifiers: { ctrl: true, shift: true, alt: false } });
    if (step.kind === 'done') expect(hotkeyText(recordedHotkey({ mode: 1 }, step.virtualKey, step.modifiers))).toBe('Ctrl + Shift');
  });

  it('cancels on Escape and ignores keys without a code', () => {
    expect(play([['down', 'ControlLeft', { ctrlKey: true }], ['down', 'Escape', { ctrlKey: true }]])).toEqual({ kind: 'cancel' });
    expect(play([['down', 'MediaPlayPause'], ['up', 'MediaPlayPause']]).kind).toBe('continue');
    expect(play([['down', 'MediaPlayPause'], ['down', 'F9']])).toEqual({ kind: 'done', virtualKey: 120, modifiers: { ctrl: false, shift: false, alt: false } });
  });

  it('keeps the mode of the hotkey it replaces', () => {
    expect(recordedHotkey({ mode: 1, virtualKey: 91 }, 65, { ctrl: true, shift: false, alt: true })).toEqual({ mode: 1, ctrl: true, shift: false, alt: true, virtualKey: 65 });
    expect(recordedHotkey(undefined, 124, { ctrl: false, shift: false, alt: false }).mode).toBe(0);
  });
});

/** Plays the keyboard hook's key events (virtual key, down) through the recorder. */
function playHook(events: Array<[number, boolean]>): HookStep {
  let chord: HookChord = startChord();
  let step: HookStep = { kind: 'continue', chord };
  for (const [virtualKey, down] of events) {
    step = hookKeyEvent(chord, virtualKey, down);
    if (step.kind !== 'continue') return step;
    chord = step.chord;
  }
  return step;
}

describe('recording from the keyboard hook', () => {
  const none = { ctrl: false, shift: false, alt: false };
  const ctrl = { ...none, ctrl: true };
  it.each<[string, Array<[number, boolean]>, HookStep['kind'], number?, typeof none?]>([
    // The page never sees the Super key; the hook does, in whichever order the keys go down.
    ['Ctrl then Super, let go', [[162, true], [91, true], [91, false], [162, false]], 'done', 91, ctrl],
    ['Super then Ctrl, let go', [[92, true], [163, true], [163, false], [92, false]], 'done', 91, ctrl],
    ['Ctrl then Super, still held', [[162, true], [91, true], [91, false]], 'continue'],
    ['Super alone', [[91, true], [91, false]], 'done', 91, none],
    ['Ctrl alone', [[162, true], [162, false]], 'done', 17, ctrl],
    ['Ctrl + Shift', [[162, true], [160, true], [162, false], [160, false]], 'done', 16, { ...ctrl, shift: true }],
    ['Ctrl + F9 as F9 goes down', [[163, true], [120, true]], 'done', 120, ctrl],
    ['a release of a key pressed before', [[162, false], [17, false], [65, false]], 'continue'],
    ['Escape', [[162, true], [27, true]], 'cancel'],
  ])('%s', (_name, events, kind, virtualKey, modifiers) => {
    const step = playHook(events);
    expect(step.kind).toBe(kind);
    if (step.kind === 'done') expect({ virtualKey: step.virtualKey, modifiers: step.modifiers }).toEqual({ virtualKey, modifiers });
  });

  it('reads Ctrl + Super for the chord the page alone recorded as Ctrl', () => {
    const step = playHook([[162, true], [91, true], [91, false], [162, false]]);
    if (step.kind !== 'done') throw new Error('not recorded');
    const hotkey = recordedHotkey({ mode: 0 }, step.virtualKey, step.modifiers);
    expect(hotkeyText(hotkey)).toBe('Ctrl + Super');
    expect(hotkeyProblem(hotkey, { refuseTypingKeys: true })).toBeNull();
  });
});

describe('which hotkeys are taken', () => {
  const picker = { hotkey: { mode: 0, ctrl: true, shift: false, alt: true, virtualKey: 82 }, phrase: 'opens the Recipes picker' };
  const dictation = { other: picker, refuseTypingKeys: true };
  const typingWords = 'types text, so it would start dictation while you write. Hold Ctrl or Alt with it, or pick a key that does not type, such as F13 or Super.';
  const loneWords = (name: string) =>
    `${name} on its own cannot be a hotkey: ${name} is part of everyday shortcuts such as ${name} + C, and every one of them would set the hotkey off. Hold it together with another key, for example ${name} + Super.`;

  it.each<[string, HotkeyConfig, string | null]>([
    ['a bare letter', { virtualKey: 65 }, `A ${typingWords}`],
    ['a bare digit', { virtualKey: 53 }, `5 ${typingWords}`],
    ['Shift with a letter', { shift: true, virtualKey: 75 }, `Shift + K ${typingWords}`],
    ['a bare Space', { virtualKey: 32 }, `Space ${typingWords}`],
    ['Ctrl with a letter', { ctrl: true, virtualKey: 65 }, null],
    ['Alt with a digit', { alt: true, virtualKey: 49 }, null],
    ['Ctrl alone', { ctrl: true, virtualKey: 17 }, loneWords('Ctrl')],
    ['Shift alone', { shift: true, virtualKey: 16 }, loneWords('Shift')],
    ['Alt alone, right side, no flag', { virtualKey: 165 }, loneWords('0xA5')],
    ['Ctrl + Shift', { ctrl: true, shift: true, virtualKey: 16 }, null],
    ['Ctrl + Super', { ctrl: true, virtualKey: 91 }, null],
    ['Super alone', { virtualKey: 91 }, null],
    ['a bare F13', { virtualKey: 124 }, null],
    ['a bare Pause', { virtualKey: 19 }, null],
    ['a bare Insert', { virtualKey: 45 }, null],
    ['the picker hotkey', { mode: 1, ctrl: true, alt: true, virtualKey: 82 }, 'Ctrl + Alt + R already opens the Recipes picker. Pick a different combination.'],
    ['the picker hotkey with Shift', { ctrl: true, alt: true, shift: true, virtualKey: 82 }, null],
  ])('for dictation, %s gives %j', (_name, hotkey, problem) => expect(hotkeyProblem(hotkey, dictation)).toBe(problem));

  it('lets the recipe picker take a bare letter but not the dictation hotkey', () => {
    const rules = { other: { hotkey: { mode: 0, ctrl: true, virtualKey: 91 }, phrase: 'starts dictation' }, refuseTypingKeys: false };
    expect(hotkeyProblem({ virtualKey: 65 }, rules)).toBeNull();
    expect(hotkeyProblem({ alt: true, virtualKey: 18 }, rules)).toBe(loneWords('Alt'));
    expect(hotkeyProblem({ ctrl: true, virtualKey: 92 }, rules)).toBe('Ctrl + Super already starts dictation. Pick a different combination.');
  });

  it.each<[HotkeyConfig, HotkeyConfig, boolean]>([
    [{ ctrl: true, virtualKey: 91 }, { ctrl: true, virtualKey: 92 }, true],
    [{ ctrl: true, virtualKey: 17 }, { virtualKey: 17 }, true],
    [{ ctrl: true, shift: true, virtualKey: 16 }, { ctrl: true, shift: false, virtualKey: 16 }, true],
    [{ mode: 0, ctrl: true, virtualKey: 65 }, { mode: 1, ctrl: true, virtualKey: 65 }, true],
    [{ ctrl: true, virtualKey: 65 }, { alt: true, virtualKey: 65 }, false],
    [{ virtualKey: 91 }, { ctrl: true, virtualKey: 91 }, false],
  ])('%j and %j clash: %s', (a, b, clash) => expect(hotkeysConflict(a, b)).toBe(clash));
});
