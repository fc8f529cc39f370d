import { describe, expect, it } from 'vitest';
import { filterByDates, filterLocally, processNamesOf } from '@/main/sections/history/history-filter';
import type { HistoryEntry } from '@/main/store/types';

const at = (y: number, m: number, d: number, h = 12, min = 0, s = 0, ms = 0) =>
  `unix-ms:${new Date(y, m - 1, d, h, min, s, ms).getTime()}`;

function entry(id: string, processName: string, text: string, timestampUtc: string): HistoryEntry {
  return { id, processName, text, timestampUtc, windowTitle: null, browserUrl: null, browserHost: 'docs.example.org', durationMs: 1000, rawText: null };
}

const ENTRIES = [
  entry('a', 'Thunderbird', 'Hello Ada', at(2026, 12, 14)),
  entry('b', 'kate', 'notes', at(2026, 12, 15, 23, 59, 59, 999)),
  entry('c', 'KATE', 'More notes', at(2026, 12, 16, 0, 0)),
  entry('d', 'legacy', 'old line', 'not a time'),
];

describe('local history filter', () => {
  it.each([
    ['', 'all', ['a', 'b', 'c', 'd']],
    ['ADA', 'all', ['a']],
    ['docs.EXAMPLE', 'all', ['a', 'b', 'c', 'd']],
    ['', 'kate', ['b', 'c']],
    ['', 'Kate', ['b', 'c']],
    ['more', 'kate', ['c']],
    ['unix-ms:', 'all', ['a', 'b', 'c']],
    ['', 'all apps', []],
  ])('search %j, application %j', (search, app, ids) => {
    expect(filterLocally(ENTRIES, search, app).map((e) => e.id)).toEqual(ids);
  });

  it.each([
    ['', '', ['a', 'b', 'c', 'd']],
    ['2026-12-15', '2026-12-15', ['b', 'd']],
    ['2026-12-16', '', ['c', 'd']],
    ['2026-12-16', '2026-12-14', ['d']],
  ])('from %j to %j', (from, to, ids) => {
    expect(filterByDates(ENTRIES, from, to).map((e) => e.id)).toEqual(ids);
  });

  it('offers the process names in order of first appearance', () => {
    expect(processNamesOf([...ENTRIES, entry('e', '', 'x', at(2026, 1, 1)), entry('f', 'kate', 'y', at(2026, 1, 1))])).toEqual([
      'Thunderbird',
      'kate',
      'KATE',
      'legacy',
    ]);
  });
});
