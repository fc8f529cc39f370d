// The main window's state store without React: loads, events, the draft, the save queue and the
// actions. The provider renders its state; tests drive it with a fake bridge and fake timers.
import { errorText, invokeCommand } from '@/lib/api';
import { onControllerChanged, onDebugChanged, onSetupChanged } from '@/lib/api';
import { chooseModelPath } from '@/lib/api';
import {
  appliedStatus,
  controllerStatus,
  downloadMessage,
  draftDiffers,
  fieldDiffers,
  healthToneOf,
  isDownloadRunning,
  isStartingFailure,
  readinessStatus,
  savedStatus,
  setupAware,
  stopCommitStatus,
} from './snapshot-rules';
import { isSetupRequired } from '@/main/shell/setup-required';
import type { AppSettings, ControllerSnapshot, DictationDebugSnapshot, HealthTone, SetupSnapshot } from './types';

export const STARTING_RETRY_MS = 180;
export const FULL_LOAD_DELAY_MS = 250;
export const REFRESH_DOWNLOAD_MS = 1000;
export const REFRESH_IDLE_MS = 15000;

export interface WorkspaceState {
  snapshot: SetupSnapshot | null;
  draft: AppSettings | null;
  status: string;
  error: string | null;
  isSaving: boolean;
  isDirty: boolean;
  isActing: boolean;
  healthTone: HealthTone;
}

export type Notify = (title: string, body: string, group?: string, silent?: boolean, whenAppHidden?: boolean) => void;

interface PendingModelReady {
  presetId: string;
  title: string;
  body: string;
}

export class WorkspaceEngine {
  private state: WorkspaceState = {
    snapshot: null,
    draft: null,
    status: 'Loading Torvel...',
    error: null,
    isSaving: false,
    isDirty: false,
    isActing: false,
    healthTone: 'good',
  };
  private listeners = new Set<() => void>();
  private saveQueue: Promise<void> = Promise.resolve();
  private savesPending = 0;
  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private unlisteners: Array<() => void> = [];
  private stopped = false;
  private modelReady: PendingModelReady | null = null;
  // The revision of the newest snapshot build applied: a snapshot read before it (a late answer,
  // or one sent late) would show the history without a dictation recorded since.
  private newestRevision = 0;
  // The last transcript as the last whole snapshot applied knew it. The controller's events move
  // the held controller's on before the whole snapshot with that dictation comes: the light
  // refresh compares against this one, so a whole snapshot that never came is read at its tick.
  private wholeTranscriptStamp: string | null = null;
  // The newest setup event that came while a save was under way, applied once the saves end
  // when no later build was applied meanwhile.
  private heldSetupEvent: SetupSnapshot | null = null;

  constructor(private readonly notify: Notify) {}

  getState = (): WorkspaceState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<WorkspaceState>): void {
    if (this.stopped) return;
    const next = { ...this.state, ...patch };
    next.healthTone = healthToneOf(next.snapshot);
    // The back end reports every few seconds whether or not anything changed; a report that
    // changes nothing must not draw the whole window again.
    const keys = Object.keys(next) as Array<keyof WorkspaceState>;
    if (keys.every((key) => next[key] === this.state[key])) return;
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  private later(ms: number, job: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.stopped) job();
    }, ms);
    this.timers.add(timer);
  }

  // ---- lifecycle -------------------------------------------------------------------------------

  start(): void {
    this.stopped = false;
    const subscriptions = [
      onSetupChanged(({ snapshot }) => this.onSetupEvent(snapshot as unknown as SetupSnapshot)),
      onControllerChanged(({ controller }) => this.onControllerEvent(controller as unknown as ControllerSnapshot)),
      onDebugChanged(({ debug }) => this.onDebugEvent(debug as unknown as DictationDebugSnapshot)),
    ];
    for (const subscription of subscriptions) {
      subscription
        .then((unlisten) => (this.stopped ? unlisten() : this.unlisteners.push(unlisten)))
        .catch(() => undefined);
    }
    // Coming back to the window (after copying model files in a file manager, say) refreshes at
    // once rather than at the next tick of the timer.
    const onFocus = () => {
      if (this.state.snapshot !== null) void this.refresh(true);
    };
    window.addEventListener('focus', onFocus);
    this.unlisteners.push(() => window.removeEventListener('focus', onFocus));
    // Closed to the tray, the window refreshes nothing nobody sees (a download aside, whose end is
    // announced); shown again, it reads the state at once and refreshes on its timer again.
    const onVisibility = () => {
      if (this.state.snapshot === null) return;
      this.restartRefreshTimer();
      if (!document.hidden) void this.refresh(true);
    };
    document.addEventListener('visibilitychange', onVisibility);
    this.unlisteners.push(() => document.removeEventListener('visibilitychange', onVisibility));
    void this.startupLoad();
  }

  stop(): void {
    this.stopped = true;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.refreshTimer !== null) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
  }

  private restartRefreshTimer(): void {
    if (this.refreshTimer !== null) clearInterval(this.refreshTimer);
    this.refreshTimer = null;
    const downloading = isDownloadRunning(this.state.snapshot);
    if (document.hidden && !downloading) return;
    const interval = downloading ? REFRESH_DOWNLOAD_MS : REFRESH_IDLE_MS;
    this.refreshTimer = setInterval(() => void this.refresh(true), interval);
  }

  // ---- applying snapshots ----------------------------------------------------------------------

  private compareForNotifications(next: SetupSnapshot): void {
    const before = this.state.snapshot;
    this.checkPendingText(before?.controller ?? null, next.controller);
    if (before && isDownloadRunning(before) && !isDownloadRunning(next)) {
      this.notify(
        'Model download complete',
        'Torvel finished downloading or verifying a model.',
        'torvel-models',
        false,
        true,
      );
    }
    this.checkModelReady(next);
  }

  private checkPendingText(before: ControllerSnapshot | null, next: ControllerSnapshot): void {
    if (next.pendingTextAvailable && !before?.pendingTextAvailable) {
      this.notify(
        'Transcript ready',
        'Open Torvel to insert, copy, or discard the pending transcript.',
        'torvel-dictation',
        false,
        true,
      );
    }
  }

  // "Model ready" waits for the install to succeed: the install command answers when the
  // download has only started.
  private checkModelReady(next: SetupSnapshot): void {
    const pending = this.modelReady;
    if (!pending) return;
    const install = next.models?.install;
    const preset = install?.presetId ?? null;
    if (preset !== null && preset !== pending.presetId) return;
    if (install?.state === 'succeeded') {
      this.modelReady = null;
      this.notify(pending.title, pending.body, 'torvel-models', false, true);
    } else if (install?.state === 'failed' || install?.state === 'cancelled') {
      this.modelReady = null;
    }
  }

  // Whether the snapshot was built after every one applied so far; notes it as the newest then.
  private isNewest(received: SetupSnapshot): boolean {
    const revision = received.revision ?? 0;
    if (revision !== 0 && revision < this.newestRevision) return false;
    this.newestRevision = Math.max(this.newestRevision, revision);
    return true;
  }

  private apply(received: SetupSnapshot, options: { forceDraft?: boolean; status?: string } = {}): void {
    if (!this.isNewest(received)) {
      if (options.status !== undefined) this.set({ status: options.status });
      return;
    }
    const snapshot = sameSnapshotOrNew(this.state.snapshot, received);
    this.wholeTranscriptStamp = received.controller.lastTranscript?.timestampUtc ?? null;
    this.compareForNotifications(snapshot);
    const keepDraft = this.state.isDirty && !options.forceDraft && this.state.snapshot !== null;
    this.set({
      snapshot,
      draft: keepDraft ? this.state.draft : snapshot.settings,
      isDirty: keepDraft ? draftDiffers(this.state.draft!, snapshot.settings) : false,
      status: options.status ?? appliedStatus(snapshot),
    });
    // A whole snapshot puts the next refresh back; the controller's own events, which may come
    // every few seconds, do not, or a refresh would never come while setup is required.
    this.restartRefreshTimer();
  }

  // ---- loads -----------------------------------------------------------------------------------

  private async startupLoad(): Promise<void> {
    try {
      const snapshot = await invokeCommand<SetupSnapshot>('load_fast_setup_snapshot');
      this.apply(snapshot, { forceDraft: true, status: readinessStatus(snapshot) });
      this.later(FULL_LOAD_DELAY_MS, () => void this.fullLoad(true));
    } catch (reason) {
      if (isStartingFailure(errorText(reason))) {
        this.set({ error: null, status: 'Starting Torvel...' });
        this.later(STARTING_RETRY_MS, () => void this.fullLoad(true));
      } else {
        await this.fullLoad(false);
      }
    }
  }

  private async fullLoad(background: boolean): Promise<void> {
    this.set(background ? { error: null } : { error: null, status: 'Checking Torvel...' });
    try {
      const snapshot = await invokeCommand<SetupSnapshot>('load_setup_snapshot');
      this.apply(snapshot, { forceDraft: this.state.snapshot === null });
    } catch (reason) {
      const message = errorText(reason);
      if (isStartingFailure(message) && this.state.snapshot === null) {
        this.set({ status: 'Starting Torvel...', error: null });
        this.later(STARTING_RETRY_MS, () => void this.fullLoad(true));
        return;
      }
      this.set(background ? { error: message } : { error: message, status: 'Unable to load Torvel status' });
    }
  }

  refresh = async (background = false): Promise<void> => {
    const held = this.state.snapshot;
    // While setup is required the whole snapshot is read again, so model files copied into the
    // models folder by hand are found without any action of the user.
    if (!background || held === null || isDownloadRunning(held) || isSetupRequired(held)) {
      await this.fullLoad(background);
      return;
    }
    try {
      const controller = await invokeCommand<ControllerSnapshot>('load_controller_snapshot');
      const latest = this.state.snapshot ?? held;
      const newStamp = controller.lastTranscript?.timestampUtc ?? null;
      if (controller.pendingTextAvailable || newStamp !== this.wholeTranscriptStamp) {
        const snapshot = await invokeCommand<SetupSnapshot>('load_setup_snapshot');
        this.apply(snapshot, { status: controllerStatus(snapshot, snapshot.controller.state) });
        return;
      }
      this.checkPendingText(latest.controller, controller);
      this.set({
        snapshot: withController(latest, sameOrNew(latest.controller, controller)),
        status: controllerStatus(latest, controller.state),
      });
    } catch (reason) {
      this.set({ error: errorText(reason) });
    }
  };

  // ---- events ----------------------------------------------------------------------------------

  private onSetupEvent(snapshot: SetupSnapshot): void {
    if (this.savesPending > 0) {
      // Not shown over the save under way; kept in case it holds something the save's answer
      // does not (a dictation recorded meanwhile).
      const held = this.heldSetupEvent;
      if (held === null || (snapshot.revision ?? 0) >= (held.revision ?? 0)) this.heldSetupEvent = snapshot;
      return;
    }
    this.apply(snapshot);
  }

  // After the last save: the event held back during the saves, when it was built after every
  // snapshot applied (one without a revision cannot tell, and is dropped as before).
  private applyHeldSetupEvent(): void {
    const held = this.heldSetupEvent;
    this.heldSetupEvent = null;
    if (held === null) return;
    const revision = held.revision ?? 0;
    if (revision !== 0 && revision > this.newestRevision) this.apply(held);
  }

  private onControllerEvent(event: ControllerSnapshot): void {
    const held = this.state.snapshot;
    // The event carries the controller alone; an idle controller with setup still missing is not
    // ready, as the full snapshot says too.
    const controller = sameOrNew(held?.controller, setupAware(event, held));
    this.checkPendingText(held?.controller ?? null, controller);
    let status: string;
    if (event.state === 'Idle') {
      status = (held && downloadMessage(held)) ?? readinessStatus(held);
    } else {
      status = controllerStatus(held, controller.state);
    }
    this.set(held ? { snapshot: withController(held, controller), status } : { status });
  }

  private onDebugEvent(debug: DictationDebugSnapshot): void {
    const held = this.state.snapshot;
    if (held) {
      this.set({ snapshot: { ...held, controller: { ...held.controller, lastDebug: debug } } });
    }
    const learned = (debug.dictionaryLearning ?? []).some((event) => event.status === 'added');
    if (!learned) return;
    invokeCommand<SetupSnapshot>('load_setup_snapshot')
      .then((snapshot) => this.onSetupEvent(snapshot))
      .catch((reason) => this.set({ error: errorText(reason), status: 'Unable to refresh dictionary' }));
  }

  // ---- draft and saves -------------------------------------------------------------------------

  patchDraft = <K extends keyof AppSettings>(key: K, value: AppSettings[K]): void => {
    const { draft, snapshot } = this.state;
    if (!draft || !snapshot) return;
    const next = { ...draft, [key]: value } as AppSettings;
    this.set({ draft: next, isDirty: draftDiffers(next, snapshot.settings) });
  };

  revertDraft = (): void => {
    const { snapshot } = this.state;
    if (!snapshot) return;
    this.set({ draft: snapshot.settings, isDirty: false });
  };

  revertDraftFields = (keys: Array<keyof AppSettings>): void => {
    const { draft, snapshot } = this.state;
    if (!draft || !snapshot) return;
    const next = { ...draft };
    for (const key of new Set(keys)) next[key as string] = snapshot.settings[key as string];
    this.set({ draft: next, isDirty: draftDiffers(next, snapshot.settings) });
  };

  // Resolves when the job has run: true when its save succeeded.
  private enqueueSave(job: () => Promise<boolean>): Promise<boolean> {
    this.savesPending += 1;
    this.set({ isSaving: true });
    const run = this.saveQueue.then(job).catch(() => false).finally(() => {
      this.savesPending = Math.max(0, this.savesPending - 1);
      if (this.savesPending === 0) {
        this.set({ isSaving: false });
        this.applyHeldSetupEvent();
      }
    });
    this.saveQueue = run.then(() => undefined);
    return run;
  }

  saveDraft = (): Promise<boolean> => {
    if (!this.state.draft) return Promise.resolve(false);
    this.set({ error: null, status: 'Saving settings and refreshing diagnostics...' });
    return this.enqueueSave(async () => {
      this.set({ error: null });
      try {
        const result = await invokeCommand<SetupSnapshot>('save_settings', { settings: this.state.draft });
        this.apply(result, { forceDraft: true, status: savedStatus(result) });
        return true;
      } catch (reason) {
        this.set({ error: errorText(reason), status: 'Save failed' });
        return false;
      }
    });
  };

  saveDraftFields = (keys: Array<keyof AppSettings>): Promise<boolean> => {
    const fields = [...new Set(keys)] as string[];
    if (!this.state.snapshot || fields.length === 0) return Promise.resolve(false);
    this.set({ error: null, status: 'Saving settings...' });
    return this.enqueueSave(async () => {
      this.set({ error: null });
      const saved = this.state.snapshot!.settings;
      const draft = this.state.draft ?? saved;
      const body: AppSettings = { ...saved };
      for (const key of fields) body[key] = draft[key];
      try {
        const answer = await invokeCommand<SetupSnapshot>('save_settings', { settings: body });
        // A snapshot built later already holds what this save wrote.
        const result = this.isNewest(answer) ? answer : this.state.snapshot!;
        if (result === answer) this.wholeTranscriptStamp = answer.controller.lastTranscript?.timestampUtc ?? null;
        const latestDraft = this.state.draft ?? result.settings;
        const nextDraft: AppSettings = { ...latestDraft };
        for (const key of fields) nextDraft[key] = result.settings[key];
        this.set({
          snapshot: result,
          draft: nextDraft,
          isDirty: draftDiffers(nextDraft, result.settings),
          status: savedStatus(result),
        });
        return true;
      } catch (reason) {
        this.set({ error: errorText(reason), status: 'Save failed' });
        return false;
      }
    });
  };

  saveDraftPatch = <K extends keyof AppSettings>(key: K, value: AppSettings[K]): Promise<boolean> => {
    if (!this.state.draft || !this.state.snapshot) return Promise.resolve(false);
    this.patchDraft(key, value);
    return this.saveDraftFields([key]);
  };

  chooseDefaultModelPath = async (): Promise<void> => {
    const { draft, snapshot } = this.state;
    if (!draft) return;
    const engine = String(draft.transcriptionEngine ?? '');
    const start =
      engine.toLowerCase() === 'parakeet'
        ? snapshot?.health.modelsDirectory || draft.defaultModelPath
        : draft.defaultModelPath;
    let chosen: string | null;
    try {
      chosen = await chooseModelPath(start ?? '', engine);
    } catch (reason) {
      this.set({ error: errorText(reason) });
      return;
    }
    if (chosen === null || !this.state.draft) return;
    this.set({ draft: { ...this.state.draft, defaultModelPath: chosen }, isDirty: true });
    await this.saveDraftFields(['defaultModelPath']);
  };

  // ---- actions ---------------------------------------------------------------------------------

  private async act(
    command: string,
    args: Record<string, unknown>,
    busy: string,
    done: string | ((snapshot: SetupSnapshot) => string),
  ): Promise<SetupSnapshot | null> {
    this.set({ isActing: true, error: null, status: busy });
    try {
      const snapshot = await invokeCommand<SetupSnapshot>(command, args);
      this.apply(snapshot, { status: typeof done === 'string' ? done : done(snapshot) });
      return snapshot;
    } catch (reason) {
      this.set({ error: errorText(reason), status: 'Action failed' });
      return null;
    } finally {
      this.set({ isActing: false });
    }
  }

  startDictationAction = () =>
    this.act('start_dictation', {}, 'Starting dictation...', 'Dictation started');
  stopDictationAction = (commit: boolean) =>
    commit
      ? this.act('stop_dictation', { commit: true }, 'Stopping and inserting...', stopCommitStatus)
      : this.act('stop_dictation', { commit: false }, 'Stopping without inserting...', 'Stopped without inserting');
  insertPendingAction = () =>
    this.act('insert_pending', {}, 'Inserting pending text...', 'Pending text inserted');
  retryLastDictationAction = () =>
    this.act(
      'retry_last_dictation',
      {},
      'Re-transcribing last dictation...',
      'Re-transcribed. Insert or copy it below.',
    );
  copyPendingAction = () =>
    this.act('copy_pending_to_clipboard', {}, 'Copying pending text...', 'Pending text copied');
  discardPendingAction = () =>
    this.act('discard_pending', {}, 'Discarding pending text...', 'Pending text discarded');
  clearHistoryAction = () =>
    this.act('clear_history', {}, 'Clearing dictation history...', 'History cleared');
  deleteHistoryEntryAction = (entryId: string) =>
    this.act('delete_history_entry', { entryId }, 'Deleting history entry...', 'History entry deleted');
  correctHistoryEntryAction = (entryId: string, correctedText: string) =>
    this.act(
      'correct_history_entry',
      { entryId, correctedText },
      'Saving transcript correction...',
      'Transcript corrected',
    );

  installModelAction = async (
    modelId: string,
    useAsDefault: boolean,
    label: string,
  ): Promise<SetupSnapshot | null> => {
    const snapshot = this.state.snapshot;
    const preset = snapshot?.models.presets.find((candidate) => candidate.id === modelId);
    if (snapshot && preset && useAsDefault && preset.installed) {
      if (preset.active) {
        this.set({ status: `${label} is already active` });
        return snapshot;
      }
      const settings = {
        ...snapshot.settings,
        transcriptionEngine: preset.engine,
        defaultModelPath: preset.relativePath,
      };
      return this.act('save_settings', { settings }, `Switching to ${label}...`, `${label} is active`);
    }
    this.modelReady = {
      presetId: modelId,
      title: 'Model ready',
      body: useAsDefault ? `${label} installed and active.` : `${label} installed.`,
    };
    const result = await this.act(
      'install_model_preset',
      { modelId, useAsDefault },
      `Installing ${label}...`,
      useAsDefault ? `${label} installed and active` : `${label} installed`,
    );
    if (result === null) this.modelReady = null;
    return result;
  };
}

// What is held when the received value says the same, so that nothing that depends on it draws
// again.
function sameOrNew<T>(held: T | null | undefined, received: T): T {
  return held != null && !fieldDiffers(held, received) ? held : received;
}

// The same for a whole snapshot, whose revision differs from build to build even when nothing
// else does.
function sameSnapshotOrNew(held: SetupSnapshot | null, received: SetupSnapshot): SetupSnapshot {
  if (held === null || held.revision === received.revision) return sameOrNew(held, received);
  return fieldDiffers({ ...held, revision: 0 }, { ...received, revision: 0 }) ? received : held;
}

function withController(snapshot: SetupSnapshot, controller: ControllerSnapshot): SetupSnapshot {
  return controller === snapshot.controller ? snapshot : { ...snapshot, controller };
}
