// The store's React face: one provider at the root of the main page and the hooks pages use.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { WorkspaceEngine, type WorkspaceState } from './engine';
import { notifyDesktop } from './notify';
import type { AppSettings, SetupSnapshot } from './types';

export { useStoredState } from './stored-state';
export { notifyDesktop } from './notify';

type Operations = Pick<
  WorkspaceEngine,
  | 'refresh'
  | 'revertDraft'
  | 'revertDraftFields'
  | 'patchDraft'
  | 'saveDraft'
  | 'saveDraftFields'
  | 'saveDraftPatch'
  | 'chooseDefaultModelPath'
  | 'startDictationAction'
  | 'stopDictationAction'
  | 'insertPendingAction'
  | 'retryLastDictationAction'
  | 'copyPendingAction'
  | 'discardPendingAction'
  | 'clearHistoryAction'
  | 'deleteHistoryEntryAction'
  | 'correctHistoryEntryAction'
  | 'installModelAction'
>;

export type WorkspaceStore = WorkspaceState & Operations;
export type LoadedWorkspace = WorkspaceStore & { snapshot: SetupSnapshot; draft: AppSettings };

const WorkspaceContext = createContext<WorkspaceStore | null>(null);

function operationsOf(engine: WorkspaceEngine): Operations {
  return {
    refresh: engine.refresh,
    revertDraft: engine.revertDraft,
    revertDraftFields: engine.revertDraftFields,
    patchDraft: engine.patchDraft,
    saveDraft: engine.saveDraft,
    saveDraftFields: engine.saveDraftFields,
    saveDraftPatch: engine.saveDraftPatch,
    chooseDefaultModelPath: engine.chooseDefaultModelPath,
    startDictationAction: engine.startDictationAction,
    stopDictationAction: engine.stopDictationAction,
    insertPendingAction: engine.insertPendingAction,
    retryLastDictationAction: engine.retryLastDictationAction,
    copyPendingAction: engine.copyPendingAction,
    discardPendingAction: engine.discardPendingAction,
    clearHistoryAction: engine.clearHistoryAction,
    deleteHistoryEntryAction: engine.deleteHistoryEntryAction,
    correctHistoryEntryAction: engine.correctHistoryEntryAction,
    installModelAction: engine.installModelAction,
  };
}

export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const [engine] = useState(() => new WorkspaceEngine(notifyDesktop));
  useEffect(() => {
    engine.start();
    return () => engine.stop();
  }, [engine]);
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const operations = useMemo(() => operationsOf(engine), [engine]);
  const value = useMemo(() => ({ ...state, ...operations }), [state, operations]);
  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

export function useWorkspaceStore(): WorkspaceStore {
  const store = useContext(WorkspaceContext);
  if (!store) throw new Error('useWorkspaceStore must be used within a WorkspaceProvider');
  return store;
}

export function useLoadedWorkspace(): LoadedWorkspace {
  const store = useWorkspaceStore();
  if (!store.snapshot || !store.draft) throw new Error('Workspace data is not loaded yet.');
  return store as LoadedWorkspace;
}
