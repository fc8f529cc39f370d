import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createUpdateClient,
  describeUpdateState,
  formatUpdateBytes,
  INITIAL_UPDATE_STATE,
  nextProgress,
  type UpdateClientDeps,
  type UpdateDownloadEvent,
  type UpdateHandle,
  type UpdateState,
} from '@/main/update/update-client';

const HOUR = 60 * 60 * 1000;

describe('formatUpdateBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [10700, '10 KB'],
    [1048576, '1.0 MB'],
    [52428800, '50 MB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%s gives %s', (value, text) => {
    expect(formatUpdateBytes(value)).toBe(text);
  });
});

describe('nextProgress', () => {
  const start = { bytes: 0, total: null, ratio: null, message: '' };
  it.each<[string, UpdateDownloadEvent[], { bytes: number; total: number | null; ratio: number | null; message: string }]>([
    ['a known length', [{ event: 'Started', data: { contentLength: 2048 } }], { bytes: 0, total: 2048, ratio: 0, message: 'Downloading update 0 B / 2.0 KB' }],
    ['no length', [{ event: 'Started', data: {} }], { bytes: 0, total: null, ratio: null, message: 'Downloading update' }],
    ['a length of 0', [{ event: 'Started', data: { contentLength: 0 } }], { bytes: 0, total: null, ratio: null, message: 'Downloading update' }],
    [
      'chunks against a length',
      [{ event: 'Started', data: { contentLength: 2048 } }, { event: 'Progress', data: { chunkLength: 512 } }, { event: 'Progress', data: { chunkLength: 512 } }],
      { bytes: 1024, total: 2048, ratio: 0.5, message: 'Downloading update 1.0 KB / 2.0 KB' },
    ],
    [
      'more than announced',
      [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 150 } }],
      { bytes: 150, total: 100, ratio: 1, message: 'Downloading update 150 B / 100 B' },
    ],
    [
      'chunks without a length',
      [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 1536 } }],
      { bytes: 1536, total: null, ratio: null, message: 'Downloading update 1.5 KB' },
    ],
    [
      'finished with a length',
      [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 4 } }, { event: 'Finished' }],
      { bytes: 4, total: 10, ratio: 1, message: 'Finishing download' },
    ],
    ['finished without a length', [{ event: 'Started', data: {} }, { event: 'Finished' }], { bytes: 0, total: null, ratio: null, message: 'Finishing download' }],
  ])('%s', (_, events, expected) => {
    expect(events.reduce(nextProgress, start)).toEqual(expected);
  });
});

describe('describeUpdateState', () => {
  const state = (patch: Partial<UpdateState>): UpdateState => ({ ...INITIAL_UPDATE_STATE, ...patch });
  it.each<[string, UpdateState, boolean, ReturnType<typeof describeUpdateState>]>([
    ['idle', state({}), true, { ariaLabel: 'Torvel version 0.1.18. Check for updates.', tooltip: 'Check for updates', badge: null, icon: null, highlight: false, error: false }],
    [
      'checking',
      state({ phase: 'checking' }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Checking for updates.', tooltip: 'Checking for updates', badge: 'Checking', icon: 'spinner', highlight: false, error: false },
    ],
    [
      'downloading with a length',
      state({ phase: 'downloading', targetVersion: '0.1.19', progressBytes: 43008, totalBytes: 102400, progressRatio: 0.42 }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Downloading update 0.1.19.', tooltip: 'Downloading update 42 KB / 100 KB', badge: '42%', icon: 'spinner', highlight: true, error: false },
    ],
    [
      'downloading without a length',
      state({ phase: 'downloading', targetVersion: '0.1.19', progressBytes: 5000 }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Downloading update 0.1.19.', tooltip: 'Downloading update', badge: 'Updating', icon: 'spinner', highlight: true, error: false },
    ],
    [
      'ready, may install',
      state({ phase: 'ready', targetVersion: '0.1.19' }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Update 0.1.19 is ready. Restart to update.', tooltip: 'Restart to update 0.1.19', badge: 'Restart', icon: 'ready', highlight: true, error: false },
    ],
    [
      'ready during a dictation',
      state({ phase: 'ready', targetVersion: '0.1.19' }),
      false,
      {
        ariaLabel: 'Torvel version 0.1.18. Update 0.1.19 is ready and will restart when idle.',
        tooltip: 'Update 0.1.19 is ready. Finish the current dictation to restart.',
        badge: 'Ready',
        icon: 'ready',
        highlight: true,
        error: false,
      },
    ],
    [
      'ready without a known version',
      state({ phase: 'ready' }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Update is ready. Restart to update.', tooltip: 'Restart to update', badge: 'Restart', icon: 'ready', highlight: true, error: false },
    ],
    [
      'installing',
      state({ phase: 'installing', targetVersion: '0.1.19' }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Installing update 0.1.19.', tooltip: 'Installing update 0.1.19', badge: 'Installing', icon: 'spinner', highlight: true, error: false },
    ],
    [
      'error with a message',
      state({ phase: 'error', errorMessage: 'The update feed answered HTTP 500.' }),
      true,
      {
        ariaLabel: 'Torvel version 0.1.18. Update check failed. Retry to check again.',
        tooltip: 'Update failed: The update feed answered HTTP 500.',
        badge: 'Retry',
        icon: 'error',
        highlight: false,
        error: true,
      },
    ],
    [
      'error without a message',
      state({ phase: 'error' }),
      true,
      { ariaLabel: 'Torvel version 0.1.18. Update check failed. Retry to check again.', tooltip: 'Update failed. Click to retry.', badge: 'Retry', icon: 'error', highlight: false, error: true },
    ],
  ])('%s', (_, input, canInstall, expected) => {
    expect(describeUpdateState(input, '0.1.18', canInstall)).toEqual(expected);
  });
});

function fakeHandle(patch: Partial<UpdateHandle> = {}): UpdateHandle {
  return {
    currentVersion: '0.1.18',
    version: '0.1.19',
    date: null,
    body: null,
    download: vi.fn(async (onEvent: (event: UpdateDownloadEvent) => void) => {
      onEvent({ event: 'Started', data: { contentLength: 2048 } });
      onEvent({ event: 'Progress', data: { chunkLength: 1024 } });
      onEvent({ event: 'Progress', data: { chunkLength: 1024 } });
      onEvent({ event: 'Finished' });
    }),
    install: vi.fn(async () => undefined),
    close: vi.fn(async () => undefined),
    ...patch,
  };
}

function fakePage() {
  const listeners = new Set<() => void>();
  return {
    visibilityState: 'hidden' as DocumentVisibilityState,
    addEventListener: vi.fn((_: string, listener: () => void) => listeners.add(listener)),
    removeEventListener: vi.fn((_: string, listener: () => void) => listeners.delete(listener)),
    show() {
      this.visibilityState = 'visible';
      for (const listener of [...listeners]) listener();
    },
    listenerCount: () => listeners.size,
  };
}

function setup(check: UpdateClientDeps['check'] = async () => null) {
  const page = fakePage();
  const deps = {
    check: vi.fn(check),
    relaunch: vi.fn(async () => undefined),
    log: vi.fn(),
    toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() },
    now: () => Date.now(),
    document: page as unknown as Document,
  };
  const client = createUpdateClient(deps);
  const states: UpdateState[] = [];
  client.subscribeUpdateState((state) => states.push(state));
  const logged = () => deps.log.mock.calls.map(([line]) => line as string);
  return { client, deps, page, states, logged };
}

describe('update client', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-17T08:00:00.000Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('starts idle and calls a new listener at once', () => {
    const { client, states } = setup();
    expect(client.getUpdateState()).toEqual(INITIAL_UPDATE_STATE);
    expect(states).toEqual([INITIAL_UPDATE_STATE]);
  });

  it('a manual check with nothing offered says so; a background one stays quiet', async () => {
    const { client, deps, logged } = setup();
    await client.pressUpdateButton(true);
    expect(client.getUpdateState()).toMatchObject({ phase: 'idle', checkedAt: '2026-12-17T08:00:00.000Z', source: 'manual', targetVersion: null });
    expect(deps.toast.success).toHaveBeenCalledWith('Torvel is up to date.');
    expect(logged()).toEqual([
      'check-start source=manual interactive=true timeout_ms=30000',
      'check-no-update source=manual checked_at=2026-12-17T08:00:00.000Z',
    ]);

    deps.toast.success.mockClear();
    client.startUpdateScheduler();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(deps.toast.success).not.toHaveBeenCalled();
    expect(logged()).toContain('startup-check-fired delay_ms=30000');
  });

  it('downloads an offered release and waits, ready, for the button', async () => {
    const handle = fakeHandle();
    const { client, deps, states, logged } = setup(async () => handle);
    await client.pressUpdateButton(true);
    expect(states.map((s) => s.phase)).toEqual(['idle', 'checking', 'downloading', 'downloading', 'downloading', 'downloading', 'downloading', 'ready']);
    expect(states[2]).toMatchObject({ message: 'Downloading Torvel 0.1.19', currentVersion: '0.1.18', targetVersion: '0.1.19' });
    expect(states[4]).toMatchObject({ progressBytes: 1024, totalBytes: 2048, progressRatio: 0.5, message: 'Downloading update 1.0 KB / 2.0 KB' });
    expect(client.getUpdateState()).toMatchObject({
      phase: 'ready',
      downloadedAt: '2026-12-17T08:00:00.000Z',
      message: 'Torvel 0.1.19 is ready to install',
      progressBytes: 2048,
      totalBytes: 2048,
      progressRatio: 1,
    });
    expect(deps.toast.success).toHaveBeenCalledWith('Update ready', { description: 'Restart Torvel to update to 0.1.19.', id: 'torvel-update-ready' });
    expect(logged()).toEqual([
      'check-start source=manual interactive=true timeout_ms=30000',
      'check-update-available source=manual current_version=0.1.18 target_version=0.1.19',
      'download-start target_version=0.1.19 total_bytes=2048',
      'download-complete target_version=0.1.19 bytes=2048 total_bytes=2048',
    ]);
    expect(handle.install).not.toHaveBeenCalled();

    // Ready: checks of any kind are skipped.
    client.startUpdateScheduler();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.check).toHaveBeenCalledTimes(1);
    expect(logged()).toContain('background-check-skipped source=startup phase=ready');
  });

  it('installs only once no dictation runs, then restarts', async () => {
    const handle = fakeHandle();
    const { client, deps, logged } = setup(async () => handle);
    await client.pressUpdateButton(true);

    await client.pressUpdateButton(false);
    expect(deps.toast.info).toHaveBeenCalledWith('Update ready', { description: 'Finish the current dictation to restart Torvel.' });
    expect(handle.install).not.toHaveBeenCalled();
    expect(client.getUpdateState().phase).toBe('ready');

    const first = client.pressUpdateButton(true);
    const second = client.pressUpdateButton(true); // installing: nothing
    await Promise.all([first, second]);
    expect(handle.install).toHaveBeenCalledTimes(1);
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
    expect(client.getUpdateState()).toMatchObject({ phase: 'installing', source: 'install', message: 'Installing Torvel 0.1.19' });
    expect(logged().slice(-2)).toEqual(['install-start target_version=0.1.19', 'install-complete target_version=0.1.19 relaunch=true']);
  });

  it('a failed install shows its error, and the next press checks again', async () => {
    const handle = fakeHandle({ install: vi.fn(async () => Promise.reject(new Error('Finish the current\n  dictation to restart Torvel.'))) });
    const later = fakeHandle();
    const { client, deps, logged } = setup(async () => (deps.check.mock.calls.length === 1 ? handle : later));
    await client.pressUpdateButton(true);
    await client.pressUpdateButton(true);
    expect(client.getUpdateState()).toMatchObject({ phase: 'error', source: 'install', errorMessage: 'Finish the current\n  dictation to restart Torvel.' });
    expect(deps.toast.error).toHaveBeenCalledWith('Update installation failed', { description: 'Finish the current\n  dictation to restart Torvel.' });
    expect(logged()).toContain('install-error target_version=0.1.19 error=Finish the current dictation to restart Torvel.');
    expect(deps.relaunch).not.toHaveBeenCalled();

    await client.pressUpdateButton(true);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(handle.close).toHaveBeenCalled(); // the old handle gives way to the new one
    expect(client.getUpdateState()).toMatchObject({ phase: 'ready', targetVersion: '0.1.19' });
  });

  it('pressing during a download tells how far it is', async () => {
    let finish: () => void = () => undefined;
    const handle = fakeHandle({
      download: vi.fn(
        (onEvent: (event: UpdateDownloadEvent) => void) =>
          new Promise<void>((resolve) => {
            onEvent({ event: 'Started', data: { contentLength: 2048 } });
            onEvent({ event: 'Progress', data: { chunkLength: 1536 } });
            finish = resolve;
          }),
      ),
    });
    const { client, deps } = setup(async () => handle);
    const check = client.pressUpdateButton(true);
    await vi.advanceTimersByTimeAsync(0);
    await client.pressUpdateButton(true);
    expect(deps.toast.info).toHaveBeenCalledWith('Downloading update', { description: '1.5 KB / 2.0 KB' });
    finish();
    await check;
  });

  it('a download without a length shows "Updating"', async () => {
    const handle = fakeHandle({
      download: vi.fn(async (onEvent: (event: UpdateDownloadEvent) => void) => {
        onEvent({ event: 'Started', data: { contentLength: null } });
        onEvent({ event: 'Progress', data: { chunkLength: 100 } });
        throw new Error('stop here');
      }),
    });
    const { client, states, deps } = setup(async () => handle);
    await client.pressUpdateButton(true);
    const downloading = states.filter((s) => s.phase === 'downloading').at(-1)!;
    expect(describeUpdateState(downloading, '0.1.18', true)).toMatchObject({ badge: 'Updating', tooltip: 'Downloading update' });
    expect(client.getUpdateState()).toMatchObject({ phase: 'error', errorMessage: 'stop here' });
    expect(deps.toast.error).toHaveBeenCalledWith('Unable to update Torvel', { description: 'stop here' });
    expect(handle.close).toHaveBeenCalled();
  });

  it('background failures stay silent until the third in a row; a success resets the count', async () => {
    const answers: Array<() => Promise<UpdateHandle | null>> = [
      async () => Promise.reject(new Error('offline')),
      async () => Promise.reject(new Error('offline')),
      async () => null,
      async () => Promise.reject(new Error('offline')),
      async () => Promise.reject(new Error('offline')),
      async () => Promise.reject('feed  down\tagain'),
    ];
    const { client, deps, states, logged } = setup(async () => answers.shift()!());
    client.startUpdateScheduler();
    await vi.advanceTimersByTimeAsync(30_000);
    for (let i = 0; i < 4; i += 1) await vi.advanceTimersByTimeAsync(6 * HOUR);
    expect(deps.check).toHaveBeenCalledTimes(5);
    expect(states.some((s) => s.phase === 'error')).toBe(false);
    expect(client.getUpdateState()).toMatchObject({ phase: 'idle', source: 'interval', errorMessage: null });

    await vi.advanceTimersByTimeAsync(6 * HOUR);
    expect(client.getUpdateState()).toMatchObject({ phase: 'error', source: 'interval', errorMessage: 'feed  down\tagain' });
    expect(describeUpdateState(client.getUpdateState(), '0.1.18', true)).toMatchObject({ badge: 'Retry', tooltip: 'Update failed: feed  down\tagain' });
    expect(deps.toast.error).not.toHaveBeenCalled();
    expect(logged()).toContain('check-error source=interval interactive=false error=feed down again');
    expect(logged()).toContain('interval-check-fired interval_ms=21600000');
  });

  it('pressing during a background check starts no second one', async () => {
    let answer: (value: UpdateHandle | null) => void = () => undefined;
    const { client, deps, logged } = setup(() => new Promise((resolve) => (answer = resolve)));
    client.startUpdateScheduler();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(client.getUpdateState().phase).toBe('checking');
    await client.pressUpdateButton(true); // checking: nothing
    expect(deps.check).toHaveBeenCalledTimes(1);
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(client.getUpdateState().phase).toBe('idle');
    expect(deps.toast.success).not.toHaveBeenCalled(); // the background check was not interactive
    expect(logged()).not.toContain('check-start source=manual interactive=true timeout_ms=30000');
  });

  it('the page becoming visible checks when six hours have passed since the last success', async () => {
    const { client, deps, page, logged } = setup();
    client.startUpdateScheduler();
    page.show(); // before any check: at once
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.check).toHaveBeenCalledTimes(1);
    expect(logged()).toContain('resume-check-fired visibility=visible');

    vi.setSystemTime(Date.now() + 5 * HOUR);
    page.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.check).toHaveBeenCalledTimes(1);

    vi.setSystemTime(Date.now() + 2 * HOUR);
    page.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.check).toHaveBeenCalledTimes(2);
    expect(client.getUpdateState().source).toBe('resume');
  });

  it('runs one scheduler and stops it cleanly', async () => {
    const { client, deps, page, logged } = setup();
    const stop = client.startUpdateScheduler();
    expect(client.startUpdateScheduler()).toBe(stop);
    expect(logged().filter((line) => line.startsWith('scheduler-start'))).toEqual([
      'scheduler-start startup_delay_ms=30000 interval_ms=21600000 timeout_ms=30000',
    ]);
    stop();
    expect(page.listenerCount()).toBe(0);
    expect(logged().at(-1)).toBe('scheduler-stop');
    await vi.advanceTimersByTimeAsync(7 * HOUR);
    expect(deps.check).not.toHaveBeenCalled();
    expect(client.startUpdateScheduler()).not.toBe(stop);
  });

  it('a failing logger never breaks the client', async () => {
    const { client, deps } = setup();
    deps.log.mockImplementation(() => {
      throw new Error('no log');
    });
    await client.pressUpdateButton(true);
    expect(client.getUpdateState().phase).toBe('idle');
  });
});
