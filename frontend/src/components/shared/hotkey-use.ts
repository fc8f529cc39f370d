// How the dictation hotkey is used, in words: held while speaking (hold mode) or pressed to start
// and again to stop (toggle mode).
import type { HotkeyConfig } from '@/lib/api/bindings';

/** True in hold mode, the default: dictation lasts while the keys are down. */
export function isHeldHotkey(hotkey: Pick<HotkeyConfig, 'mode'> | null | undefined): boolean {
  return (hotkey?.mode ?? 0) !== 1;
}

/** The wizard's and home page's line on how to dictate, around the hotkey's name. */
export function dictateSentence(hotkey: Pick<HotkeyConfig, 'mode'> | null | undefined): { before: string; after: string } {
  return isHeldHotkey(hotkey)
    ? { before: 'Hold ', after: ' anywhere while you speak, and let go to insert the text.' }
    : { before: 'Press ', after: ' anywhere to start dictating, and press it again to stop.' };
}
