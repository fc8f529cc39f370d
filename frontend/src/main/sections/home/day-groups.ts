import type { HistoryEntry } from '@/main/store/types';
import { addDays, dayKeyOf, localMidnight, parseTimestamp } from './calendar';
import { dateTimeFormat } from '@/lib/intl-formats';

export interface DayGroup {
  label: string;
  entries: HistoryEntry[];
}

function dayLabel(date: Date, now: Date): string {
  const key = dayKeyOf(date);
  const today = localMidnight(now);
  if (key === dayKeyOf(today)) return 'Today';
  if (key === dayKeyOf(addDays(today, -1))) return 'Yesterday';
  return dateTimeFormat(undefined, { weekday: 'long', month: 'short', day: 'numeric' }).format(date);
}

/** Entries by local day, in order of first appearance; unreadable times go to "Earlier". */
export function groupByDay(entries: HistoryEntry[], now: Date): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const entry of entries) {
    const date = parseTimestamp(entry.timestampUtc);
    const label = date ? dayLabel(date, now) : 'Earlier';
    let group = groups.get(label);
    if (!group) {
      group = { label, entries: [] };
      groups.set(label, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

export function timeOfDay(timestamp: string): string {
  const date = parseTimestamp(timestamp);
  if (!date) return timestamp;
  return dateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit', hour12: true }).format(date);
}
