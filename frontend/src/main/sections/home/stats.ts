// The home page's arithmetic: compact numbers, milestones, speaking speed, streak and the grid.
import type { HistoryDayStats, HistoryStats } from '@/main/store/types';
import { addDays, dateOfDayKey, dayKeyOf, localMidnight, WEEK_MS, DAY_MS } from './calendar';
import { numberFormat } from '@/lib/intl-formats';

export type Tone = 'neutral' | 'good' | 'bad';

const SUFFIXES = ['', 'k', 'm', 'b', 't'];

export function compactNumber(value: number): string {
  const sign = value < 0 ? '-' : '';
  let magnitude = Math.abs(value);
  let step = 0;
  while (magnitude >= 1000 && step < 4) {
    magnitude /= 1000;
    step += 1;
  }
  let text = step === 0 || magnitude >= 10 ? magnitude.toFixed(0) : magnitude.toFixed(1);
  if (text === '1000' && step < 4) {
    text = '1';
    step += 1;
  }
  if (text.endsWith('.0')) text = text.slice(0, -2);
  return `${sign}${text}${SUFFIXES[step]}`;
}

export function fullNumber(value: number): string {
  return numberFormat(undefined, { maximumFractionDigits: 0 }).format(value);
}

export function nextMilestone(count: number): { progress: number; detail: string } {
  if (count <= 0) return { progress: 0, detail: 'next: 100' };
  const milestone = 10 ** Math.max(2, Math.ceil(Math.log10(count + 1)));
  const previous = milestone / 10;
  return {
    progress: (count - previous) / (milestone - previous),
    detail: `next: ${compactNumber(milestone)}`,
  };
}

interface PeriodSum {
  words: number;
  durationMs: number;
  entries: number;
}

function sumDays(days: HistoryDayStats[], from: number, to: number): PeriodSum {
  const sum: PeriodSum = { words: 0, durationMs: 0, entries: 0 };
  for (const day of days) {
    const date = dateOfDayKey(day.dayKey);
    if (!date || day.durationMs <= 0) continue;
    const at = date.getTime();
    if (at < from || at >= to) continue;
    sum.words += day.words;
    sum.durationMs += day.durationMs;
    sum.entries += day.dictations;
  }
  return sum;
}

export interface SpeedResult {
  value: string;
  detail: string;
  tone: Tone;
}

const NO_SPEED: SpeedResult = { value: '--', detail: 'Start dictating', tone: 'neutral' };

function compareSpeed(current: PeriodSum, baseline: PeriodSum, period: string): SpeedResult {
  if (current.words === 0 || current.durationMs <= 0) return NO_SPEED;
  const wpm = Math.round(current.words / (current.durationMs / 60_000));
  if (baseline.words === 0 || baseline.durationMs <= 0) {
    return { value: String(wpm), detail: 'learning baseline', tone: 'neutral' };
  }
  const base = baseline.words / (baseline.durationMs / 60_000);
  const change = Math.round(((wpm - base) / base) * 100);
  if (Math.abs(change) < 2) return { value: String(wpm), detail: `steady ${period}`, tone: 'neutral' };
  return {
    value: String(wpm),
    detail: `${change > 0 ? '+' : '-'}${Math.abs(change)}% ${period}`,
    tone: change > 0 ? 'good' : 'bad',
  };
}

export function wordsPerMinute(stats: HistoryStats, now: Date): SpeedResult {
  const at = now.getTime();
  const thisWeek = sumDays(stats.days, at - WEEK_MS, at + DAY_MS);
  if (thisWeek.entries > 0) {
    return compareSpeed(thisWeek, sumDays(stats.days, at - 2 * WEEK_MS, at - WEEK_MS), 'this week');
  }
  if (stats.totalDictations > 0 && stats.totalDurationMs > 0) {
    const lifetime = { words: stats.totalWords, durationMs: stats.totalDurationMs, entries: stats.totalDictations };
    return compareSpeed(lifetime, { words: 0, durationMs: 0, entries: 0 }, 'this week');
  }
  return NO_SPEED;
}

export interface StreakResult {
  days: number;
  detail: 'active today' | 'through yesterday' | 'Start today';
  tone: Tone;
}

export function dayStreak(days: HistoryDayStats[], now: Date): StreakResult {
  const active = new Set(days.filter((day) => day.dictations > 0).map((day) => day.dayKey));
  const today = localMidnight(now);
  const yesterday = addDays(today, -1);
  let anchor: Date;
  if (active.has(dayKeyOf(today))) anchor = today;
  else if (active.has(dayKeyOf(yesterday))) anchor = yesterday;
  else return { days: 0, detail: 'Start today', tone: 'neutral' };
  let count = 0;
  while (active.has(dayKeyOf(addDays(anchor, -count)))) count += 1;
  return { days: count, detail: anchor === today ? 'active today' : 'through yesterday', tone: 'good' };
}

export interface GridCell {
  dayKey: string;
  date: Date;
  dictations: number;
  words: number;
  level: 0 | 1 | 2 | 3 | 4;
  isToday: boolean;
  isFuture: boolean;
}

export function activityLevel(dictations: number): GridCell['level'] {
  if (dictations <= 0) return 0;
  if (dictations === 1) return 1;
  if (dictations <= 3) return 2;
  if (dictations <= 7) return 3;
  return 4;
}

/** Four weeks, Monday to Sunday, the last row being the current week. */
export function activityGrid(days: HistoryDayStats[], now: Date): GridCell[][] {
  const today = localMidnight(now);
  const start = addDays(today, -21);
  const weekday = (start.getDay() + 6) % 7; // Monday 0 ... Sunday 6
  const first = addDays(start, -weekday);
  const byKey = new Map(days.map((day) => [day.dayKey, day]));
  const rows: GridCell[][] = [];
  for (let week = 0; week < 4; week += 1) {
    const row: GridCell[] = [];
    for (let day = 0; day < 7; day += 1) {
      const date = addDays(first, week * 7 + day);
      const key = dayKeyOf(date);
      const record = byKey.get(key);
      const dictations = record?.dictations ?? 0;
      row.push({
        dayKey: key,
        date,
        dictations,
        words: record?.words ?? 0,
        level: activityLevel(dictations),
        isToday: date.getTime() === today.getTime(),
        isFuture: date.getTime() > today.getTime(),
      });
    }
    rows.push(row);
  }
  return rows;
}
