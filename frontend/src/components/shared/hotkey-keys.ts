// Hotkeys as the pages show and record them: key names, the hotkey text, browser key events to
// virtual-key codes, and the recorder's rules (the clash with the other shortcut, keys that type).
import type { HotkeyConfig } from '@/lib/api/bindings';

export const VK_SHIFT = 16;
export const VK_CONTROL = 17;
export const VK_ALT = 18;
export const VK_LEFT_WIN = 91;
export const VK_RIGHT_WIN = 92;
export const VK_ESCAPE = 27;

/** Ctrl, Shift or Alt (16 to 18) for a generic or side-specific (160 to 165) code, else null. */
export function genericModifier(virtualKey: number): number | null {
  if (virtualKey >= VK_SHIFT && virtualKey <= VK_ALT) return virtualKey;
  if (virtualKey >= 160 && virtualKey <= 165) return VK_SHIFT + Math.floor((virtualKey - 160) / 2);
  return null;
}

const NAMED_KEYS: Record<number, string> = {
  8: 'Backspace',
  9: 'Tab',
  13: 'Enter',
  16: 'Shift',
  17: 'Ctrl',
  18: 'Alt',
  27: 'Esc',
  32: 'Space',
  33: 'Page Up',
  34: 'Page Down',
  35: 'End',
  36: 'Home',
  37: 'Left',
  38: 'Up',
  39: 'Right',
  40: 'Down',
  45: 'Insert',
  46: 'Delete',
  // The desktop's name for the key with the Windows logo.
  91: 'Super',
  92: 'Super',
};

function isLetterOrDigit(virtualKey: number): boolean {
  return (virtualKey >= 48 && virtualKey <= 57) || (virtualKey >= 65 && virtualKey <= 90);
}

export function keyName(virtualKey: number): string {
  if (virtualKey >= 112 && virtualKey <= 135) return `F${virtualKey - 111}`;
  if (isLetterOrDigit(virtualKey)) return String.fromCharCode(virtualKey);
  return NAMED_KEYS[virtualKey] ?? `0x${virtualKey.toString(16).toUpperCase()}`;
}

export function hotkeyText(hotkey: HotkeyConfig | null | undefined): string {
  if (!hotkey) return 'Not set';
  const key = hotkey.virtualKey ?? 0;
  const parts: string[] = [];
  if (hotkey.ctrl && key !== VK_CONTROL) parts.push('Ctrl');
  if (hotkey.shift && key !== VK_SHIFT) parts.push('Shift');
  if (hotkey.alt && key !== VK_ALT) parts.push('Alt');
  parts.push(keyName(key));
  return parts.join(' + ');
}

export const HOTKEY_MODES: ReadonlyArray<{ value: number; label: string }> = [
  { value: 0, label: 'Hold to talk' },
  { value: 1, label: 'Toggle' },
];

export function hotkeyModeLabel(mode: number | null | undefined): string {
  return mode === 1 ? 'Toggle' : 'Hold to talk';
}

const KEYS_BY_CODE: Record<string, number> = {
  Backspace: 8,
  Tab: 9,
  Enter: 13,
  Escape: 27,
  Space: 32,
  PageUp: 33,
  PageDown: 34,
  End: 35,
  Home: 36,
  ArrowLeft: 37,
  ArrowUp: 38,
  ArrowRight: 39,
  ArrowDown: 40,
  Insert: 45,
  Delete: 46,
  MetaLeft: VK_LEFT_WIN,
  MetaRight: VK_RIGHT_WIN,
};

const MODIFIERS_BY_CODE: Record<string, number> = {
  ControlLeft: VK_CONTROL,
  ControlRight: VK_CONTROL,
  ShiftLeft: VK_SHIFT,
  ShiftRight: VK_SHIFT,
  AltLeft: VK_ALT,
  AltRight: VK_ALT,
};

export interface KeyEventFacts {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Ctrl, Shift or Alt by the key's place on the keyboard, else null. The Super key is no modifier here. */
export function modifierOf(code: string): number | null {
  return MODIFIERS_BY_CODE[code] ?? null;
}

/** The virtual-key code of a non-modifier key, or null for a key the recorder ignores. */
export function virtualKeyOf(event: Pick<KeyEventFacts, 'key' | 'code'>): number | null {
  const fkey = /^F(\d{1,2})$/.exec(event.key);
  if (fkey) {
    const number = Number(fkey[1]);
    if (number >= 1 && number <= 24) return 111 + number;
  }
  const letter = /^Key([A-Z])$/.exec(event.code);
  if (letter) return letter[1]!.charCodeAt(0);
  const digit = /^Digit([0-9])$/.exec(event.code);
  if (digit) return digit[1]!.charCodeAt(0);
  return KEYS_BY_CODE[event.code] ?? null;
}

/** What makes two hotkeys the same to the keyboard hook: right Super is Super, a modifier key sets its own flag. */
export function comparisonKey(hotkey: HotkeyConfig): string {
  const key = hotkey.virtualKey === VK_RIGHT_WIN ? VK_LEFT_WIN : (hotkey.virtualKey ?? 0);
  const ctrl = !!hotkey.ctrl || key === VK_CONTROL;
  const shift = !!hotkey.shift || key === VK_SHIFT;
  const alt = !!hotkey.alt || key === VK_ALT;
  return `${key}:${ctrl ? 1 : 0}${shift ? 1 : 0}${alt ? 1 : 0}`;
}

export function hotkeysConflict(a: HotkeyConfig, b: HotkeyConfig): boolean {
  return comparisonKey(a) === comparisonKey(b);
}

/** Letters, digits and Space type text; without Ctrl or Alt such a hotkey would fire while the user types. */
export function typesText(hotkey: HotkeyConfig): boolean {
  const key = hotkey.virtualKey ?? 0;
  return !hotkey.ctrl && !hotkey.alt && (isLetterOrDigit(key) || key === 32);
}

export interface OtherShortcut {
  hotkey: HotkeyConfig;
  /** What the other shortcut does, as in "opens the Recipes picker". */
  phrase: string;
}

export interface RecordRules {
  other?: OtherShortcut;
  /** The dictation hotkey must not be a key that types; the recipe picker's is not restricted here. */
  refuseTypingKeys: boolean;
}

/** Ctrl, Shift or Alt (either side) as the whole hotkey, with no other key held with it. */
export function isLoneModifier(hotkey: HotkeyConfig): boolean {
  const key = genericModifier(hotkey.virtualKey ?? 0);
  if (key === null) return false;
  const others = [
    [VK_CONTROL, !!hotkey.ctrl],
    [VK_SHIFT, !!hotkey.shift],
    [VK_ALT, !!hotkey.alt],
  ] as const;
  return others.every(([modifier, held]) => modifier === key || !held);
}

/** Why a recorded hotkey cannot be taken, or null when it can. */
export function hotkeyProblem(hotkey: HotkeyConfig, rules: RecordRules): string | null {
  const text = hotkeyText(hotkey);
  if (isLoneModifier(hotkey)) {
    return `${text} on its own cannot be a hotkey: ${text} is part of everyday shortcuts such as ${text} + C, and every one of them would set the hotkey off. Hold it together with another key, for example ${text} + ${keyName(VK_LEFT_WIN)}.`;
  }
  if (rules.refuseTypingKeys && typesText(hotkey)) {
    return `${text} types text, so it would start dictation while you write. Hold Ctrl or Alt with it, or pick a key that does not type, such as F13 or Super.`;
  }
  if (rules.other && hotkeysConflict(hotkey, rules.other.hotkey)) {
    return `${text} already ${rules.other.phrase}. Pick a different combination.`;
  }
  return null;
}

// ---- the recorder's key handling -----------------------------------------------------------------

export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export interface RecorderKeys {
  held: ReadonlySet<number>;
  last: number | null;
  snapshot: Modifiers | null;
}

export type RecorderStep =
  | { kind: 'continue'; keys: RecorderKeys }
  | { kind: 'cancel' }
  | { kind: 'done'; virtualKey: number; modifiers: Modifiers };

export function startKeys(): RecorderKeys {
  return { held: new Set(), last: null, snapshot: null };
}

function withKey(modifiers: Modifiers, key: number): Modifiers {
  return {
    ctrl: modifiers.ctrl || key === VK_CONTROL,
    shift: modifiers.shift || key === VK_SHIFT,
    alt: modifiers.alt || key === VK_ALT,
  };
}

export function recorderKeyDown(keys: RecorderKeys, event: KeyEventFacts): RecorderStep {
  if (event.key === 'Escape' || event.code === 'Escape') return { kind: 'cancel' };
  const modifier = modifierOf(event.code);
  const modifiers = { ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey };
  if (modifier !== null) {
    const held = new Set(keys.held);
    held.add(modifier);
    return { kind: 'continue', keys: { held, last: modifier, snapshot: withKey(modifiers, modifier) } };
  }
  const virtualKey = virtualKeyOf(event);
  if (virtualKey === null) return { kind: 'continue', keys };
  return { kind: 'done', virtualKey, modifiers };
}

export function recorderKeyUp(keys: RecorderKeys, event: KeyEventFacts): RecorderStep {
  const modifier = modifierOf(event.code);
  if (modifier === null) return { kind: 'continue', keys };
  const held = new Set(keys.held);
  held.delete(modifier);
  const next = { ...keys, held };
  if (held.size > 0) return { kind: 'continue', keys: next };
  const snapshot = keys.snapshot;
  if (keys.last !== null && snapshot && (snapshot.ctrl || snapshot.shift || snapshot.alt)) {
    return { kind: 'done', virtualKey: keys.last, modifiers: snapshot };
  }
  return { kind: 'continue', keys: next };
}

/** The recorded combination on top of the current hotkey, whose mode it keeps. */
export function recordedHotkey(current: HotkeyConfig | null | undefined, virtualKey: number, modifiers: Modifiers): HotkeyConfig {
  return { mode: current?.mode ?? 0, ctrl: modifiers.ctrl, shift: modifiers.shift, alt: modifiers.alt, virtualKey };
}

// ---- keys from the program's keyboard hook -----------------------------------------------------

/**
 * The recorder's state over the keys the program's keyboard hook reports, which include the Super
 * key that the desktop keeps from the page. Ctrl, Shift, Alt and Super gather into one chord that
 * is recorded when all are let go; any other key ends the recording as it goes down.
 */
export interface HookChord {
  held: ReadonlySet<number>;
  modifiers: Modifiers;
  win: boolean;
  last: number | null;
}

export type HookStep = { kind: 'continue'; chord: HookChord } | { kind: 'cancel' } | { kind: 'done'; virtualKey: number; modifiers: Modifiers };

export function startChord(): HookChord {
  return { held: new Set(), modifiers: { ctrl: false, shift: false, alt: false }, win: false, last: null };
}

function chordKey(virtualKey: number): number | null {
  if (virtualKey === VK_LEFT_WIN || virtualKey === VK_RIGHT_WIN) return VK_LEFT_WIN;
  return genericModifier(virtualKey);
}

export function hookKeyEvent(chord: HookChord, virtualKey: number, down: boolean): HookStep {
  const key = chordKey(virtualKey);
  if (down) {
    if (virtualKey === VK_ESCAPE) return { kind: 'cancel' };
    if (key === null) return { kind: 'done', virtualKey, modifiers: chord.modifiers };
    const held = new Set(chord.held);
    held.add(key);
    return {
      kind: 'continue',
      chord: { held, modifiers: withKey(chord.modifiers, key), win: chord.win || key === VK_LEFT_WIN, last: key },
    };
  }
  if (key === null || !chord.held.has(key)) return { kind: 'continue', chord };
  const held = new Set(chord.held);
  held.delete(key);
  if (held.size > 0) return { kind: 'continue', chord: { ...chord, held } };
  if (chord.win) return { kind: 'done', virtualKey: VK_LEFT_WIN, modifiers: chord.modifiers };
  if (chord.last !== null) return { kind: 'done', virtualKey: chord.last, modifiers: chord.modifiers };
  return { kind: 'continue', chord: startChord() };
}
