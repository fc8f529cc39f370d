import { describe, expect, it } from 'vitest';
import { dictateSentence, isHeldHotkey } from '@/components/shared/hotkey-use';

describe('how the hotkey is used', () => {
  it.each([
    [{ mode: 0 }, true, 'Hold ', ' anywhere while you speak, and let go to insert the text.'],
    [null, true, 'Hold ', ' anywhere while you speak, and let go to insert the text.'],
    [{ mode: 1 }, false, 'Press ', ' anywhere to start dictating, and press it again to stop.'],
  ])('mode %j is held: %j', (hotkey, held, before, after) => {
    expect(isHeldHotkey(hotkey)).toBe(held);
    expect(dictateSentence(hotkey)).toEqual({ before, after });
  });
});
