import { describe, expect, it } from 'vitest';
import {
  anchorOf,
  barHeights,
  FULL_BARS,
  isVisibleNotice,
  MINIMAL_BARS,
  minimalProcessingTone,
  overlayForm,
  parseNoticeHeadline,
  RESTING_PAYLOAD,
} from '@/overlay/model';

const payload = (changes: Partial<typeof RESTING_PAYLOAD>) => ({ ...RESTING_PAYLOAD, ...changes });
const fixed = (u: number) => () => u;

describe('barHeights', () => {
  it.each([
    ['full', FULL_BARS],
    ['minimal', MINIMAL_BARS],
  ])('keeps every %s bar between 3 px and its maximum', (_, { count, max }) => {
    for (const level of [null, 0, 0.001, 0.05, 0.12, 0.5, 1, 7]) {
      for (const u of [0, 0.5, 0.999999]) {
        const heights = barHeights(count, max, true, level, fixed(u));
        expect(heights).toHaveLength(count);
        for (const height of heights) {
          expect(height).toBeGreaterThanOrEqual(3);
          expect(height).toBeLessThanOrEqual(max);
        }
      }
    }
  });

  it.each([null, 0])('draws every bar at 3 px while listening at level %s', (level) => {
    expect(barHeights(16, 22, true, level, fixed(0.9))).toEqual(Array(16).fill(3));
  });

  it('draws every bar at 3 px while not listening, whatever the level', () => {
    expect(barHeights(6, 16, false, 1, fixed(0.9))).toEqual(Array(6).fill(3));
  });

  it('reaches the full level from a signal of about 0.12', () => {
    // With the largest random factor the middle bars hit the ceiling.
    const heights = barHeights(16, 22, true, 0.12, fixed(0.999999));
    expect(Math.max(...heights)).toBeCloseTo(22, 1);
    expect(barHeights(16, 22, true, 0.12, fixed(0))).toEqual(barHeights(16, 22, true, 1, fixed(0)));
  });

  it('follows the envelope: tall in the middle, 0.45 at both ends', () => {
    const heights = barHeights(16, 22, true, 1, fixed(0));
    // level 1, factor 0.55: the ends are 22 × 0.45 × 0.55.
    expect(heights[0]).toBeCloseTo(22 * 0.45 * 0.55, 5);
    expect(heights[15]).toBeCloseTo(heights[0]!, 5);
    expect(heights[7]!).toBeGreaterThan(heights[0]!);
    expect(heights[7]).toBeCloseTo(heights[8]!, 5);
  });

  it('treats a negative level as silence instead of drawing nothing', () => {
    expect(barHeights(6, 16, true, -0.5, fixed(0.5))).toEqual(Array(6).fill(3));
  });
});

describe('overlayForm', () => {
  it.each([
    [{ accentTone: 'success', statusText: 'Dictionary updated', appearance: 'minimal' as const }, 'notice'],
    [{ accentTone: 'success', statusText: 'Dictionary updated' }, 'notice'],
    [{ accentTone: 'success', statusText: 'Inserted', appearance: 'minimal' as const }, 'minimal'],
    [{ accentTone: 'listening', statusText: 'Dictionary updated' }, 'full'],
    [{ accentTone: 'success', statusText: 'dictionary updated' }, 'full'],
    [{ appearance: 'full' as const }, 'full'],
  ])('%o is drawn as %s', (changes, form) => {
    expect(overlayForm(payload(changes))).toBe(form);
  });

  it('counts only visible notices', () => {
    const notice = { accentTone: 'success', statusText: 'Dictionary updated' };
    expect(isVisibleNotice(payload({ ...notice, visible: true }))).toBe(true);
    expect(isVisibleNotice(payload({ ...notice, visible: false }))).toBe(false);
  });
});

describe('parseNoticeHeadline', () => {
  it.each([
    ['Learned: teh -> the', { kind: 'Replacement', from: 'teh', to: 'the' }],
    ['Learned:   kuber netes   ->   Kubernetes  ', { kind: 'Replacement', from: 'kuber netes', to: 'Kubernetes' }],
    ['Learned: a -> b -> c', { kind: 'Replacement', from: 'a', to: 'b -> c' }],
    ['Learned: jon → John', { kind: 'Replacement', from: 'jon', to: 'John' }],
    ['Learned:jon→John', { kind: 'Replacement', from: 'jon', to: 'John' }],
    ['Learned: a → b -> c', { kind: 'Replacement', from: 'a', to: 'b -> c' }],
    ['Learned: a -> b → c', { kind: 'Replacement', from: 'a', to: 'b → c' }],
    ['Added:   Torvel  ', { kind: 'Vocabulary', word: 'Torvel' }],
    ['Added:', { kind: 'Saved', text: 'Added:' }],
    ['Saved your phrase', { kind: 'Saved', text: 'Saved your phrase' }],
    ['Learned: nothing to point at', { kind: 'Saved', text: 'Learned: nothing to point at' }],
  ])('%j', (headline, entry) => {
    expect(parseNoticeHeadline(headline)).toEqual(entry);
  });
});

describe('placement and tones', () => {
  it.each([
    ['top-right', { x: 'right', y: 'top' }],
    ['bottom-left', { x: 'left', y: 'bottom' }],
    ['bottom-center', { x: 'center', y: 'bottom' }],
  ])('%s anchors at %o', (position, anchor) => {
    expect(anchorOf(position)).toEqual(anchor);
  });

  it.each([
    [{ isProcessing: true, statusText: 'De-Torveling' }, 'detorveling'],
    [{ isProcessing: true, statusText: 'Transcribing' }, 'transcribing'],
    [{ isProcessing: false, statusText: 'De-Torveling' }, null],
  ])('minimal processing colour of %o is %s', (changes, tone) => {
    expect(minimalProcessingTone(payload(changes))).toBe(tone);
  });
});
