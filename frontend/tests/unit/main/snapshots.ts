// Snapshots for the main window's unit tests, built from the page tests' fixture.
import base from '../../pages/fixtures/main-snapshot.json';
import type { SetupSnapshot } from '@/main/store/types';

export function makeSnapshot(change: (snapshot: SetupSnapshot) => void = () => undefined): SetupSnapshot {
  const snapshot = structuredClone(base) as unknown as SetupSnapshot;
  change(snapshot);
  return snapshot;
}
