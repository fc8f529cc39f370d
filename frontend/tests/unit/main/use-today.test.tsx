import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToday } from '@/main/sections/home/use-today';
import { cleanup, render } from '../render';

let seen: Date[] = [];

function Probe() {
  seen.push(useToday());
  return null;
}

beforeEach(() => {
  seen = [];
  vi.useFakeTimers();
});
afterEach(async () => {
  await cleanup();
  vi.useRealTimers();
});

describe('the home page day', () => {
  it('moves on just after midnight without anything else drawing the page', async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 23, 59, 30));
    await render(<Probe />);
    await act(async () => vi.advanceTimersByTimeAsync(29_000));
    expect(seen.at(-1)!.getDate()).toBe(17);
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(seen.at(-1)!.getDate()).toBe(18);
  });

  it('catches up when the window comes back after the day changed unseen', async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 12, 0, 0));
    await render(<Probe />);
    // A suspended machine: the clock moved on, the timer has not fired.
    vi.setSystemTime(new Date(2026, 11, 19, 8, 0, 0));
    const draws = seen.length;
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(seen.length).toBeGreaterThan(draws);
    expect(seen.at(-1)!.getDate()).toBe(19);
  });

  it('draws nothing again when the window comes back on the same day', async () => {
    vi.setSystemTime(new Date(2026, 11, 17, 12, 0, 0));
    await render(<Probe />);
    const draws = seen.length;
    vi.setSystemTime(new Date(2026, 11, 17, 18, 0, 0));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(seen.length).toBe(draws);
  });
});
