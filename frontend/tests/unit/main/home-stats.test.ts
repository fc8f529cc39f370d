import { describe, expect, it } from 'vitest';
import { addDays, dayKeyOf, parseTimestamp } from '@/main/sections/home/calendar';
import {
  activityGrid,
  compactNumber,
  dayStreak,
  nextMilestone,
  wordsPerMinute,
} from '@/main/sections/home/stats';
import type { HistoryDayStats, HistoryStats } from '@/main/store/types';

// A Wednesday afternoon, local time.
const NOW = new Date(2026, 11, 16, 15, 30);

function day(offset: number, dictations: number, words = 0, durationMs = 0, now = NOW): HistoryDayStats {
  return { dayKey: dayKeyOf(addDays(now, offset)), dictations, words, durationMs };
}

function stats(days: HistoryDayStats[], totals: Partial<Pick<HistoryStats, 'totalDictations' | 'totalWords' | 'totalDurationMs'>> = {}): HistoryStats {
  return { totalDictations: 0, totalWords: 0, totalDurationMs: 0, firstDictatedAt: null, lastDictatedAt: null, days, ...totals };
}

describe('numbers', () => {
  it.each([
    [0, '0'],
    [950, '950'],
    [999, '999'],
    [1000, '1k'],
    [1234, '1.2k'],
    [12345, '12k'],
    [999_999, '1m'],
    [1_500_000, '1.5m'],
    [-1234, '-1.2k'],
    [2e15, '2000t'],
  ])('%d is written %s', (value, text) => expect(compactNumber(value)).toBe(text));

  it.each([
    [0, 0, 'next: 100'],
    [5, 0, 'next: 100'], // a count below 10 draws an empty bar (clamped when drawn)
    [50, 0.444, 'next: 100'],
    [100, 0, 'next: 1k'],
    [999, 0.999, 'next: 1k'],
    [1000, 0, 'next: 10k'],
    [1234, 0.026, 'next: 10k'],
  ])('milestone of %d', (count, progress, detail) => {
    const result = nextMilestone(count);
    expect(result.detail).toBe(detail);
    if (count >= 10) expect(result.progress).toBeCloseTo(progress, 3);
    else expect(Math.max(0, result.progress)).toBe(0);
  });
});

describe('words per minute', () => {
  it.each([
    ['nothing dictated', [], {}, '--', 'Start dictating', 'neutral'],
    ['only this week', [day(0, 2, 1200, 600_000)], {}, '120', 'learning baseline', 'neutral'],
    ['a rise of 20 %', [day(-1, 2, 1200, 600_000), day(-8, 2, 1000, 600_000)], {}, '120', '+20% this week', 'good'],
    ['a fall of 2 %', [day(0, 1, 980, 600_000), day(-10, 1, 1000, 600_000)], {}, '98', '-2% this week', 'bad'],
    ['a change of 1 %', [day(0, 1, 1010, 600_000), day(-10, 1, 1000, 600_000)], {}, '101', 'steady this week', 'neutral'],
    ['a day keyed tomorrow counts', [day(1, 1, 600, 600_000)], {}, '60', 'learning baseline', 'neutral'],
    [
      'only older days: the lifetime average',
      [day(-9, 3, 500, 300_000)],
      { totalDictations: 3, totalWords: 500, totalDurationMs: 300_000 },
      '100',
      'learning baseline',
      'neutral',
    ],
    [
      'no duration anywhere',
      [day(0, 3, 500, 0)],
      { totalDictations: 3, totalWords: 500, totalDurationMs: 0 },
      '--',
      'Start dictating',
      'neutral',
    ],
    ['a key that is no date', [{ dayKey: 'yesterday', dictations: 4, words: 50, durationMs: 9000 }], {}, '--', 'Start dictating', 'neutral'],
  ] as const)('%s', (_name, days, totals, value, detail, tone) => {
    expect(wordsPerMinute(stats([...days], totals), NOW)).toEqual({ value, detail, tone });
  });
});

describe('day streak', () => {
  it.each([
    ['today and the four days before', [0, -1, -2, -3, -4], 5, 'active today'],
    ['through yesterday', [-1, -2, -3], 3, 'through yesterday'],
    ['the last dictation two days ago', [-2, -3], 0, 'Start today'],
    ['a gap ends it', [0, -1, -3], 2, 'active today'],
    ['nothing', [], 0, 'Start today'],
  ])('%s', (_name, offsets, days, detail) => {
    expect(dayStreak(offsets.map((o) => day(o, 1)), NOW)).toMatchObject({ days, detail });
  });

  it('counts a day with no dictations as a missing day', () => {
    expect(dayStreak([day(0, 1), day(-1, 0), day(-2, 1)], NOW).days).toBe(1);
  });

  it('counts across a change of daylight-saving time', () => {
    const now = new Date(2026, 2, 31, 12); // after the spring change in most zones
    const days = Array.from({ length: 10 }, (_, i) => day(-i, 1, 0, 0, now));
    expect(dayStreak(days, now).days).toBe(10);
  });
});

describe('activity grid', () => {
  it('spans 28 days, Monday first, the current week last', () => {
    const grid = activityGrid([], NOW);
    expect(grid.map((row) => row.length)).toEqual([7, 7, 7, 7]);
    const first = grid[0]![0]!.date;
    expect(first.getDay()).toBe(1);
    const last = grid[3]!;
    expect(last.findIndex((cell) => cell.isToday)).toBe(2); // Wednesday
    expect(last.filter((cell) => cell.isFuture)).toHaveLength(4);
    expect(grid.flat().every((cell) => cell.level === 0)).toBe(true);
  });

  it.each([
    ['a Monday', new Date(2026, 11, 14, 9), 0, 6],
    ['a Sunday', new Date(2026, 11, 20, 23), 6, 0],
  ])('on %s', (_name, now, todayIndex, future) => {
    const last = activityGrid([], now)[3]!;
    expect(last.findIndex((cell) => cell.isToday)).toBe(todayIndex);
    expect(last.filter((cell) => cell.isFuture)).toHaveLength(future);
  });

  it('shades by dictation count and matches days by exact key', () => {
    const days = [day(0, 8, 40), day(-1, 4), day(-2, 2), day(-3, 1), day(-4, 3)];
    const cells = new Map(activityGrid(days, NOW).flat().map((cell) => [cell.dayKey, cell]));
    expect([0, -1, -2, -3, -4].map((o) => cells.get(dayKeyOf(addDays(NOW, o)))!.level)).toEqual([4, 3, 2, 1, 2]);
    expect(cells.get(dayKeyOf(NOW))).toMatchObject({ words: 40, dictations: 8 });
  });
});

describe('timestamps', () => {
  it.each([
    ['unix-ms:1765900000000', 1765900000000],
    ['2026-12-16T10:00:00Z', Date.UTC(2026, 11, 16, 10)],
    ['unix-ms:', null],
    ['unix-ms:abc', null],
    ['yesterday', null],
    ['', null],
  ])('%s', (text, ms) => {
    expect(parseTimestamp(text)?.getTime() ?? null).toBe(ms);
  });
});
