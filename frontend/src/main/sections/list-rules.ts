// List changes shared by the list pages: replace or append, remove, and undo a removal while the
// list may have changed under an open dialog (learned entries arrive, the back end reorders).

export type Same<T> = (a: T, b: T) => boolean;

/** Where an entry stands now: its old index when it is still there, else its first match. */
export function locate<T>(list: T[], entry: T, oldIndex: number, same: Same<T>): number {
  if (list[oldIndex] !== undefined && same(list[oldIndex]!, entry)) return oldIndex;
  return list.findIndex((candidate) => same(candidate, entry));
}

export function withEntryAt<T>(list: T[], index: number | null, entry: T): T[] {
  if (index === null || index < 0 || index >= list.length) return [...list, entry];
  return list.map((old, at) => (at === index ? entry : old));
}

export function withoutIndex<T>(list: T[], index: number): T[] {
  return list.filter((_, at) => at !== index);
}

export interface PendingRemoval<T> {
  entry: T;
  index: number;
  before: T[];
}

/**
 * The list after "Undo": the copy taken before the removal when nothing else changed meanwhile,
 * else the current list with the entry put back after the entry that preceded it (at its old index
 * when that one has gone too); entries that arrived since stay.
 */
export function undoRemoval<T>(current: T[], removal: PendingRemoval<T>, same: (a: T, b: T) => boolean): T[] {
  const expected = withoutIndex(removal.before, removal.index);
  const unchanged = expected.length === current.length && expected.every((entry, at) => same(entry, current[at]!));
  if (unchanged) return removal.before.slice();
  if (current.some((entry) => same(entry, removal.entry))) return current.slice();
  const previous = removal.index > 0 ? removal.before[removal.index - 1] : undefined;
  const after = previous === undefined ? -1 : current.findIndex((entry) => same(entry, previous));
  const at = after >= 0 ? after + 1 : Math.min(removal.index, current.length);
  return [...current.slice(0, at), removal.entry, ...current.slice(at)];
}
