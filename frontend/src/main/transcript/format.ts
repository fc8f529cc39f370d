import { parseTimestamp } from '@/main/sections/home/calendar';
import { dateTimeFormat } from '@/lib/intl-formats';

/**
 * The long timestamp format of history cards and the dictation details, in local time
 * ("Dec 14, 2026, 03:07:09 PM" in English); the raw text when it cannot be read.
 */
export function formatLongTimestamp(text: string, locale?: string): string {
  const date = parseTimestamp(text);
  if (!date) return text;
  return dateTimeFormat(locale, {
    year: 'numeric',
    month: 'short',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  }).format(date);
}
