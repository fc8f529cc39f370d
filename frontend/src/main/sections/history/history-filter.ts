import type { HistoryEntry } from '@/main/store/types';
import { parseTimestamp } from '@/main/sections/home/calendar';

/**
 * Local filtering of the snapshot's entries. The application filter compares without case, as
 * the back end's search does, so both lists agree.
 */
export function filterLocally(entries: HistoryEntry[], search: string, app: string): HistoryEntry[] {
  const needle = search.trim().toLowerCase();
  const appKey = app.toLowerCase();
  return entries.filter((entry) => {
    if (app !== 'all' && entry.processName.toLowerCase() !== appKey) return false;
    if (needle === '') return true;
    const haystack = [
      entry.processName,
      entry.windowTitle ?? '',
      entry.browserUrl ?? '',
      entry.browserHost ?? '',
      entry.text,
      entry.timestampUtc,
    ]
      .join(' ')
      .toLowerCase();
    return haystack.includes(needle);
  });
}

function dayStart(key: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).getTime();
}

function dayEnd(key: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 23, 59, 59, 999).getTime();
}

/** Drops entries outside the chosen days; an unreadable timestamp always stays. */
export function filterByDates(entries: HistoryEntry[], from: string, to: string): HistoryEntry[] {
  const start = from ? dayStart(from) : null;
  const end = to ? dayEnd(to) : null;
  return entries.filter((entry) => {
    const date = parseTimestamp(entry.timestampUtc);
    if (!date) return true;
    const at = date.getTime();
    if (start !== null && at < start) return false;
    if (end !== null && at > end) return false;
    return true;
  });
}

/** The names the filter menu offers when the back end's list is empty. */
export function processNamesOf(entries: HistoryEntry[]): string[] {
  const names: string[] = [];
  for (const entry of entries) {
    if (entry.processName !== '' && !names.includes(entry.processName)) names.push(entry.processName);
  }
  return names;
}
