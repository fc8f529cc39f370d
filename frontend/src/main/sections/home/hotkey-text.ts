// PLACEHOLDER until the hotkey settings provide the shared hotkey text: the same wording
// ("Ctrl + Win"), from the modifier flags and the virtual-key code.
import type { HotkeyConfig } from '@/main/store/types';

const NAMED_KEYS: Record<number, string> = {
  8: 'Backspace', 9: 'Tab', 13: 'Enter', 19: 'Pause', 20: 'Caps Lock', 27: 'Esc', 32: 'Space',
  33: 'Page Up', 34: 'Page Down', 35: 'End', 36: 'Home', 37: 'Left', 38: 'Up', 39: 'Right', 40: 'Down',
  45: 'Insert', 46: 'Delete', 91: 'Win', 92: 'Win', 93: 'Menu',
};

export function keyName(virtualKey: number): string {
  if (NAMED_KEYS[virtualKey]) return NAMED_KEYS[virtualKey];
  if ((virtualKey >= 48 && virtualKey <= 57) || (virtualKey >= 65 && virtualKey <= 90)) {
    return String.fromCharCode(virtualKey);
  }
  if (virtualKey >= 112 && virtualKey <= 135) return `F${virtualKey - 111}`;
  return `Key ${virtualKey}`;
}

export function hotkeyText(hotkey: HotkeyConfig | null | undefined): string {
  if (!hotkey) return 'Not set';
  const parts: string[] = [];
  if (hotkey.ctrl) parts.push('Ctrl');
  if (hotkey.shift) parts.push('Shift');
  if (hotkey.alt) parts.push('Alt');
  parts.push(keyName(hotkey.virtualKey ?? 0));
  return parts.join(' + ');
}
