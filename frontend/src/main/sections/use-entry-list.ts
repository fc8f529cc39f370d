// The state the dictionary and phrases pages share: the draft's list, its stored filter, and a
// removal that asks first and can be undone from its toast.
import { useDeferredValue, useRef, useState } from 'react';
import { toast } from '@/components/ui/toaster';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { useStoredState } from '@/main/store/stored-state';
import type { AppSettings } from '@/main/store/types';
import { locate, undoRemoval, withoutIndex, type PendingRemoval, type Same } from './list-rules';

export function entriesOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function useEntryList<T>({
  field,
  searchKey,
  same,
  removedText,
}: {
  field: 'userDictionary' | 'phrases';
  searchKey: string;
  same: Same<T>;
  removedText: string;
}) {
  const store = useLoadedWorkspace();
  const list = entriesOf<T>(store.draft[field]);
  // "Undo" runs from a toast after this render is long gone: it reads the list as it is then.
  const latest = useRef(list);
  latest.current = list;
  const [stored, setFilter] = useStoredState(searchKey, '');
  const filterText = typeof stored === 'string' ? stored : '';
  const deferred = useDeferredValue(filterText);
  const [removal, setRemoval] = useState<PendingRemoval<T> | null>(null);

  // Saves go to the named field of the settings; the caller's entry type is that field's.
  const save = (entries: T[]) => store.saveDraftPatch(field, entries as AppSettings[typeof field]);

  const confirmRemove = async () => {
    if (!removal) return;
    const current = entriesOf<T>(store.draft[field]);
    const at = locate(current, removal.entry, removal.index, same);
    if (at < 0) {
      setRemoval(null);
      return;
    }
    const pending = { entry: removal.entry, index: at, before: current.slice() };
    await save(withoutIndex(current, at));
    setRemoval(null);
    toast.success(removedText, {
      action: { label: 'Undo', onClick: () => void save(undoRemoval(latest.current, pending, same)) },
    });
  };

  return { store, list, filterText, setFilter, deferred, removal, setRemoval, confirmRemove, save };
}
