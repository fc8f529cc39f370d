import { parseTimestamp } from '@/main/sections/home/calendar';

/** The long timestamp format of history cards and the dictation details; raw text when unreadable. */
export function formatLongTimestamp(text: string): string {
  const date = parseTimestamp(text);
  if (!date) return text;
  return date.toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
