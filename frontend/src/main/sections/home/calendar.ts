// Local calendar days: the back end keys each day by the machine's local date.

export const DAY_MS = 86_400_000;
export const WEEK_MS = 604_800_000;

export function localMidnight(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** Calendar arithmetic, so a daylight-saving change never shifts the day. */
export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

export function dayKeyOf(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Local midnight of a "YYYY-MM-DD" key, or null for anything else. */
export function dateOfDayKey(key: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

/** A history timestamp: "unix-ms:<ms>" or an RFC 3339 date-time; null when unreadable. */
export function parseTimestamp(text: string): Date | null {
  if (text.startsWith('unix-ms:')) {
    const rest = text.slice('unix-ms:'.length).trim();
    const ms = rest === '' ? NaN : Number(rest);
    return Number.isFinite(ms) ? new Date(ms) : null;
  }
  if (!/^\d{4}-\d{2}-\d{2}T/.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms) : null;
}
