import { describe, expect, it } from 'vitest';
import {
  dragDirection,
  errorDetail,
  frameDuration,
  moveDirection,
  nextFrame,
  spriteStyle,
  waveDelay,
  type MascotManifest,
} from '@/mascot/model';
import packageManifest from '../../../assets/mascot/torvy/mascot.json';

const manifest = packageManifest as MascotManifest;

describe('the package manifest', () => {
  it.each([
    ['idle', 694],
    ['listening', 182],
    ['processing', 152],
    ['success', 152],
    ['error', 227],
    ['sleeping', 476],
    ['waving', 182],
    ['running-right', 93],
    ['running-left', 93],
  ])('plays %s at %i ms a frame', (state, ms) => {
    expect(frameDuration(state, manifest.states[state]!.fps)).toBe(ms);
  });

  it('keeps every animation inside the 8 × 9 sheet', () => {
    for (const animation of Object.values(manifest.states)) {
      expect(animation.row).toBeLessThan(manifest.atlas.rows);
      expect(animation.frames).toBeLessThanOrEqual(manifest.atlas.columns);
    }
  });

  it('draws a cell at 80 × 86.67 px from the scaled sheet', () => {
    const style = spriteStyle(manifest, manifest.states.error!, 3);
    expect(style.width).toBe('80px');
    expect(parseFloat(style.height)).toBeCloseTo(86.667, 2);
    expect(style.backgroundImage).toBe('url("/mascot/torvy/spritesheet.webp")');
    expect(style.backgroundSize).toMatch(/^640px 780(\.0+\d*)?px$/);
    const [x, y] = style.backgroundPosition.split(' ').map(parseFloat);
    expect(x).toBe(-240);
    expect(y).toBeCloseTo(-5 * 86.667, 2);
  });
});

describe('nextFrame', () => {
  const success = { row: 4, frames: 5, fps: 12, loop: false };
  const idle = { row: 0, frames: 6, fps: 8, loop: true };
  const waving = { row: 3, frames: 4, fps: 10, loop: false };
  it.each([
    [0, idle, 'idle', 'idle', { frame: 1 }],
    [5, idle, 'idle', 'idle', { frame: 0 }],
    [3, success, 'success', 'success', { frame: 4 }],
    [4, success, 'success', 'success', { frame: 4 }],
    [3, waving, 'waving', 'idle', { handBack: true }],
    [2, waving, 'waving', 'idle', { frame: 3 }],
  ] as const)('after frame %i of %o (%s over %s)', (frame, animation, display, payloadState, step) => {
    expect(nextFrame(frame, animation, display, payloadState)).toEqual(step);
  });
});

describe('gestures', () => {
  it.each([
    [{ x: 5, y: 0 }, null],
    [{ x: 3, y: 4 }, null],
    [{ x: 6, y: 0 }, 'running-right'],
    [{ x: -6, y: 0 }, 'running-left'],
    [{ x: 0, y: 6 }, 'running-left'],
    [{ x: 4, y: 5 }, 'running-right'],
  ])('a press moved by %o gives %s', (to, direction) => {
    expect(dragDirection({ x: 0, y: 0 }, to)).toBe(direction);
  });

  it.each([
    [1, null],
    [-1, null],
    [2, 'running-right'],
    [-2, 'running-left'],
  ])('a window move of %i px gives %s', (dx, direction) => {
    expect(moveDirection(dx)).toBe(direction);
  });

  it('waits 7 to 14 seconds between waves', () => {
    expect(waveDelay(0)).toBe(7000);
    expect(waveDelay(0.99999)).toBe(14000);
  });

  it.each([
    [new TypeError('boom'), undefined, 'TypeError: boom'],
    [null, 'Script error.', 'Script error.'],
    ['plain reason', undefined, 'plain reason'],
    [undefined, undefined, 'unknown'],
    [null, '', 'unknown'],
  ])('describes %o as %s', (error, fallback, text) => {
    expect(errorDetail(error, fallback)).toBe(text);
  });
});
