// Lists the settings window fetches each time it opens and drops when it closes: the cloud speech
// models and the accelerators this machine offers.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { commands, type AvailableAccelerators, type ElvarModelChoice } from '@/lib/api/bindings';
import { errorText } from '@/lib/api';
import { FALLBACK_ACCELERATORS } from './model-rules';

export interface CloudList {
  choices: ElvarModelChoice[];
  error: string | null;
}

interface SettingsLists {
  cloud: CloudList;
  accelerators: AvailableAccelerators;
}

const EMPTY: SettingsLists = { cloud: { choices: [], error: null }, accelerators: FALLBACK_ACCELERATORS };
const ListsContext = createContext<SettingsLists>(EMPTY);

/** Fetches the cloud model list while mounted; a reply after unmounting is dropped. */
export function useCloudList(): CloudList {
  const [list, setList] = useState<CloudList>(EMPTY.cloud);
  useEffect(() => {
    let gone = false;
    commands.loadElvarModels().then(
      (answer) => !gone && setList({ choices: Array.isArray(answer?.transcription) ? answer.transcription : [], error: null }),
      (reason) => !gone && setList({ choices: [], error: errorText(reason) }),
    );
    return () => {
      gone = true;
    };
  }, []);
  return list;
}

export function SettingsListsProvider({ children }: { children: ReactNode }) {
  const cloud = useCloudList();
  const [accelerators, setAccelerators] = useState<AvailableAccelerators>(FALLBACK_ACCELERATORS);
  useEffect(() => {
    let gone = false;
    commands.getAvailableAccelerators().then(
      (answer) =>
        !gone &&
        setAccelerators({
          whisper: Array.isArray(answer?.whisper) ? answer.whisper : FALLBACK_ACCELERATORS.whisper,
          ort: Array.isArray(answer?.ort) ? answer.ort : FALLBACK_ACCELERATORS.ort,
          gpuDevices: Array.isArray(answer?.gpuDevices) ? answer.gpuDevices : [],
        }),
      // The two-entry lists stay; only the console hears of it.
      () => !gone && console.warn('Failed to load accelerator options'),
    );
    return () => {
      gone = true;
    };
  }, []);
  return <ListsContext.Provider value={{ cloud, accelerators }}>{children}</ListsContext.Provider>;
}

export function useSettingsLists(): SettingsLists {
  return useContext(ListsContext);
}
