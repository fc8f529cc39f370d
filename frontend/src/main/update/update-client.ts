// The page's update client: one shared state that both version buttons show, the schedule of
// background checks, and what pressing a version button does. The updater service (check,
// download, install) and the restart are the desktop program's; they are handed in, so the
// client runs the same in the page and in tests.

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready' | 'installing' | 'error';
export type UpdateSource = 'startup' | 'interval' | 'resume' | 'manual' | 'install';

export interface UpdateState {
  phase: UpdatePhase;
  currentVersion: string | null;
  targetVersion: string | null;
  checkedAt: string | null;
  downloadedAt: string | null;
  progressBytes: number;
  totalBytes: number | null;
  progressRatio: number | null;
  source: UpdateSource | null;
  message: string | null;
  errorMessage: string | null;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  phase: 'idle',
  currentVersion: null,
  targetVersion: null,
  checkedAt: null,
  downloadedAt: null,
  progressBytes: 0,
  totalBytes: null,
  progressRatio: null,
  source: null,
  message: null,
  errorMessage: null,
};

export const STARTUP_CHECK_DELAY_MS = 30_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const UPDATE_TIMEOUT_MS = 30_000;
export const BACKGROUND_FAILURES_BEFORE_ERROR = 3;
export const UPDATE_READY_TOAST_ID = 'torvel-update-ready';

/** One event of a running download, as the updater service reports it. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** What a successful check offers: a newer release, downloaded and installed through it. */
export interface UpdateHandle {
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  download(onEvent: (event: UpdateDownloadEvent) => void, options: { timeout: number }): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

interface ToastOptions {
  description?: string;
  id?: string;
}

export interface UpdateClientDeps {
  /** Resolves to nothing when no newer release is offered. */
  check(options: { timeout: number }): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
  /** A client diagnostic line; never throws. */
  log(message: string): void;
  toast: {
    success(title: string, options?: ToastOptions): unknown;
    error(title: string, options?: ToastOptions): unknown;
    info(title: string, options?: ToastOptions): unknown;
  };
  now(): number;
  /** Whose visibility starts the "resume" checks; the page's document by default. */
  document?: Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;
}

export type UpdateListener = (state: UpdateState) => void;

export interface UpdateClient {
  getUpdateState(): UpdateState;
  subscribeUpdateState(listener: UpdateListener): () => void;
  startUpdateScheduler(): () => void;
  pressUpdateButton(canInstallReady: boolean): Promise<void>;
}

// Back to idle after a check, with nothing on its way.
const IDLE_AGAIN: Partial<UpdateState> = {
  phase: 'idle',
  targetVersion: null,
  downloadedAt: null,
  message: null,
  errorMessage: null,
  progressBytes: 0,
  totalBytes: null,
  progressRatio: null,
};

const BUSY_PHASES: ReadonlySet<UpdatePhase> = new Set(['checking', 'downloading', 'ready', 'installing']);
const RESTART_BLOCKING_STATES: ReadonlySet<string> = new Set(['Listening', 'Processing', 'Detorveling']);

/** Whether the program may restart now: no dictation under way and no pending text. */
export function canInstallReadyFor(controller: { state?: string; pendingTextAvailable?: boolean }): boolean {
  return !RESTART_BLOCKING_STATES.has(controller.state ?? '') && controller.pendingTextAvailable !== true;
}

/** "0 B", "1023 B", "1.5 KB", "10 KB", "1.0 MB". */
export function formatUpdateBytes(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let size = value;
  let unit = 0;
  while (size >= 1024 && unit < units.length - 1) {
    size /= 1024;
    unit += 1;
  }
  const text = size >= 10 || unit === 0 ? String(Math.round(size)) : size.toFixed(1);
  return `${text} ${units[unit]}`;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function oneLine(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

interface Progress {
  bytes: number;
  total: number | null;
  ratio: number | null;
  message: string;
}

/** The progress after one download event; bytes and total carry over between events. */
export function nextProgress(before: Progress, event: UpdateDownloadEvent): Progress {
  if (event.event === 'Started') {
    const length = event.data.contentLength;
    const total = typeof length === 'number' && length > 0 ? length : null;
    return {
      bytes: 0,
      total,
      ratio: total === null ? null : 0,
      message: total === null ? 'Downloading update' : `Downloading update ${formatUpdateBytes(0)} / ${formatUpdateBytes(total)}`,
    };
  }
  if (event.event === 'Progress') {
    const bytes = before.bytes + event.data.chunkLength;
    const { total } = before;
    return {
      bytes,
      total,
      ratio: total === null ? null : Math.min(1, bytes / total),
      message:
        total === null
          ? `Downloading update ${formatUpdateBytes(bytes)}`
          : `Downloading update ${formatUpdateBytes(bytes)} / ${formatUpdateBytes(total)}`,
    };
  }
  return { ...before, ratio: before.total === null ? null : 1, message: 'Finishing download' };
}

export type UpdateIcon = 'spinner' | 'ready' | 'error' | null;

export interface UpdateDescription {
  ariaLabel: string;
  tooltip: string;
  badge: string | null;
  icon: UpdateIcon;
  highlight: boolean;
  error: boolean;
}

/** The texts and marks of a version button. */
export function describeUpdateState(state: UpdateState, version: string, canInstallReady: boolean): UpdateDescription {
  const target = state.targetVersion ? ` ${state.targetVersion}` : '';
  const prefix = `Torvel version ${version}.`;
  switch (state.phase) {
    case 'checking':
      return { ariaLabel: `${prefix} Checking for updates.`, tooltip: 'Checking for updates', badge: 'Checking', icon: 'spinner', highlight: false, error: false };
    case 'downloading':
      return {
        ariaLabel: `${prefix} Downloading update${target}.`,
        tooltip:
          state.totalBytes === null
            ? 'Downloading update'
            : `Downloading update ${formatUpdateBytes(state.progressBytes)} / ${formatUpdateBytes(state.totalBytes)}`,
        badge: state.progressRatio === null ? 'Updating' : `${Math.round(state.progressRatio * 100)}%`,
        icon: 'spinner',
        highlight: true,
        error: false,
      };
    case 'ready':
      return canInstallReady
        ? { ariaLabel: `${prefix} Update${target} is ready. Restart to update.`, tooltip: `Restart to update${target}`, badge: 'Restart', icon: 'ready', highlight: true, error: false }
        : {
            ariaLabel: `${prefix} Update${target} is ready and will restart when idle.`,
            tooltip: `Update${target} is ready. Finish the current dictation to restart.`,
            badge: 'Ready',
            icon: 'ready',
            highlight: true,
            error: false,
          };
    case 'installing':
      return { ariaLabel: `${prefix} Installing update${target}.`, tooltip: `Installing update${target}`, badge: 'Installing', icon: 'spinner', highlight: true, error: false };
    case 'error':
      return {
        ariaLabel: `${prefix} Update check failed. Retry to check again.`,
        tooltip: state.errorMessage ? `Update failed: ${state.errorMessage}` : 'Update failed. Click to retry.',
        badge: 'Retry',
        icon: 'error',
        highlight: false,
        error: true,
      };
    default:
      return { ariaLabel: `${prefix} Check for updates.`, tooltip: 'Check for updates', badge: null, icon: null, highlight: false, error: false };
  }
}

export function createUpdateClient(deps: UpdateClientDeps): UpdateClient {
  let state: UpdateState = INITIAL_UPDATE_STATE;
  let held: UpdateHandle | null = null;
  let checkInFlight: Promise<void> | null = null;
  let installInFlight: Promise<void> | null = null;
  let stopScheduler: (() => void) | null = null;
  let lastCheckAt = 0;
  let backgroundFailures = 0;
  const listeners = new Set<UpdateListener>();
  const log = (message: string) => {
    try {
      deps.log(message);
    } catch {
      // Logging never fails the client.
    }
  };
  const isoNow = () => new Date(deps.now()).toISOString();

  function setState(patch: Partial<UpdateState>): void {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener(state);
  }

  function closeQuietly(handle: UpdateHandle | null): void {
    if (!handle) return;
    try {
      void handle.close().catch(() => undefined);
    } catch {
      // A failure to close an old handle is ignored.
    }
  }

  function dropHeld(): void {
    const handle = held;
    held = null;
    closeQuietly(handle);
  }

  async function runCheck(source: UpdateSource, interactive: boolean): Promise<void> {
    log(`check-start source=${source} interactive=${interactive} timeout_ms=${UPDATE_TIMEOUT_MS}`);
    setState({ phase: 'checking', source, message: 'Checking for updates', errorMessage: null, progressBytes: 0, totalBytes: null, progressRatio: null });
    try {
      const update = await deps.check({ timeout: UPDATE_TIMEOUT_MS });
      lastCheckAt = deps.now();
      backgroundFailures = 0;
      const checkedAt = isoNow();
      if (!update) {
        log(`check-no-update source=${source} checked_at=${checkedAt}`);
        dropHeld();
        setState({ ...IDLE_AGAIN, checkedAt, source });
        if (interactive) deps.toast.success('Torvel is up to date.');
        return;
      }
      log(`check-update-available source=${source} current_version=${update.currentVersion} target_version=${update.version}`);
      if (held !== update) closeQuietly(held);
      held = update;
      const versions = { currentVersion: update.currentVersion, targetVersion: update.version };
      setState({
        phase: 'downloading',
        ...versions,
        checkedAt,
        downloadedAt: null,
        source,
        message: `Downloading Torvel ${update.version}`,
        errorMessage: null,
        progressBytes: 0,
        totalBytes: null,
        progressRatio: null,
      });
      let progress: Progress = { bytes: 0, total: null, ratio: null, message: '' };
      await update.download(
        (event) => {
          if (event.event === 'Started') {
            const length = event.data.contentLength;
            log(`download-start target_version=${update.version} total_bytes=${typeof length === 'number' && length > 0 ? length : 'unknown'}`);
          }
          progress = nextProgress(progress, event);
          setState({
            phase: 'downloading',
            ...versions,
            checkedAt,
            source,
            progressBytes: progress.bytes,
            totalBytes: progress.total,
            progressRatio: progress.ratio,
            message: progress.message,
          });
        },
        { timeout: UPDATE_TIMEOUT_MS },
      );
      log(`download-complete target_version=${update.version} bytes=${progress.bytes} total_bytes=${progress.total ?? 'unknown'}`);
      setState({
        phase: 'ready',
        downloadedAt: isoNow(),
        message: `Torvel ${update.version} is ready to install`,
        errorMessage: null,
        progressBytes: progress.bytes,
        totalBytes: progress.total,
        progressRatio: progress.total === null ? progress.ratio : 1,
      });
      if (interactive) {
        deps.toast.success('Update ready', { description: `Restart Torvel to update to ${update.version}.`, id: UPDATE_READY_TOAST_ID });
      }
    } catch (error) {
      const message = messageOf(error);
      log(`check-error source=${source} interactive=${interactive} error=${oneLine(message)}`);
      dropHeld();
      const failed: Partial<UpdateState> = {
        phase: 'error',
        source,
        message: null,
        errorMessage: message,
        progressBytes: 0,
        totalBytes: null,
        progressRatio: null,
        downloadedAt: null,
      };
      if (source === 'manual' || source === 'install') {
        setState(failed);
        if (interactive) deps.toast.error('Unable to update Torvel', { description: message });
        return;
      }
      backgroundFailures += 1;
      if (backgroundFailures >= BACKGROUND_FAILURES_BEFORE_ERROR) {
        setState(failed);
      } else {
        setState({ ...IDLE_AGAIN, source });
      }
    }
  }

  function requestCheck(source: UpdateSource, interactive: boolean): Promise<void> {
    if (state.phase === 'checking') {
      log(`check-reused source=${source} interactive=${interactive}`);
      return checkInFlight ?? Promise.resolve();
    }
    if (BUSY_PHASES.has(state.phase)) {
      log(`check-skipped source=${source} phase=${state.phase}`);
      return Promise.resolve();
    }
    const run = runCheck(source, interactive).finally(() => {
      if (checkInFlight === run) checkInFlight = null;
    });
    checkInFlight = run;
    return run;
  }

  function backgroundCheck(source: UpdateSource): Promise<void> {
    if (BUSY_PHASES.has(state.phase)) {
      log(`background-check-skipped source=${source} phase=${state.phase}`);
      return Promise.resolve();
    }
    return requestCheck(source, false);
  }

  async function runInstall(handle: UpdateHandle): Promise<void> {
    const version = handle.version || state.targetVersion || null;
    const named = version ?? 'unknown';
    log(`install-start target_version=${named}`);
    setState({ phase: 'installing', source: 'install', message: version ? `Installing Torvel ${version}` : 'Installing update', errorMessage: null });
    try {
      await handle.install();
      log(`install-complete target_version=${named} relaunch=true`);
      await deps.relaunch();
    } catch (error) {
      const message = messageOf(error);
      log(`install-error target_version=${named} error=${oneLine(message)}`);
      setState({ phase: 'error', source: 'install', message: null, errorMessage: message });
      deps.toast.error('Update installation failed', { description: message });
    }
  }

  function install(): Promise<void> {
    if (installInFlight) return installInFlight;
    if (!held || state.phase !== 'ready') return Promise.resolve();
    const run = runInstall(held).finally(() => {
      if (installInFlight === run) installInFlight = null;
    });
    installInFlight = run;
    return run;
  }

  return {
    getUpdateState: () => state,

    subscribeUpdateState(listener) {
      listeners.add(listener);
      listener(state);
      return () => {
        listeners.delete(listener);
      };
    },

    startUpdateScheduler() {
      if (stopScheduler) return stopScheduler;
      const page = deps.document ?? globalThis.document;
      const startup = setTimeout(() => {
        log(`startup-check-fired delay_ms=${STARTUP_CHECK_DELAY_MS}`);
        void backgroundCheck('startup');
      }, STARTUP_CHECK_DELAY_MS);
      const interval = setInterval(() => {
        log(`interval-check-fired interval_ms=${CHECK_INTERVAL_MS}`);
        void backgroundCheck('interval');
      }, CHECK_INTERVAL_MS);
      const onVisibility = () => {
        if (page.visibilityState !== 'visible') return;
        if (deps.now() - lastCheckAt < CHECK_INTERVAL_MS) return;
        log('resume-check-fired visibility=visible');
        void backgroundCheck('resume');
      };
      page.addEventListener('visibilitychange', onVisibility);
      log(`scheduler-start startup_delay_ms=${STARTUP_CHECK_DELAY_MS} interval_ms=${CHECK_INTERVAL_MS} timeout_ms=${UPDATE_TIMEOUT_MS}`);
      const stop = () => {
        clearTimeout(startup);
        clearInterval(interval);
        page.removeEventListener('visibilitychange', onVisibility);
        if (stopScheduler === stop) stopScheduler = null;
        log('scheduler-stop');
      };
      stopScheduler = stop;
      return stop;
    },

    pressUpdateButton(canInstallReady) {
      switch (state.phase) {
        case 'ready':
          if (canInstallReady) return install();
          deps.toast.info('Update ready', { description: 'Finish the current dictation to restart Torvel.' });
          return Promise.resolve();
        case 'downloading':
          deps.toast.info('Downloading update', {
            description:
              state.totalBytes === null
                ? 'Torvel is updating in the background.'
                : `${formatUpdateBytes(state.progressBytes)} / ${formatUpdateBytes(state.totalBytes)}`,
          });
          return Promise.resolve();
        case 'checking':
        case 'installing':
          return Promise.resolve();
        default:
          return requestCheck('manual', true);
      }
    },
  };
}
