import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WorkspaceEngine } from '@/main/store/engine';
import type { SetupSnapshot } from '@/main/store/types';
import { installFakeBridge, removeFakeBridge, torvelGlobal, type Answer, type Answers } from '../fake-bridge';
import { makeSnapshot } from './snapshots';

const STARTING = 'state not managed: You must call `.manage()` before using this command';

let engine: WorkspaceEngine;
let notified: string[];

function startEngine(answers: Answers) {
  const bridge = installFakeBridge(answers);
  notified = [];
  engine = new WorkspaceEngine((title) => notified.push(title));
  engine.start();
  return bridge;
}

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

function sequence(...answers: Answer[]) {
  let index = 0;
  return () => answers[Math.min(index++, answers.length - 1)]!;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  engine?.stop();
  removeFakeBridge();
  vi.useRealTimers();
});

describe('start-up load', () => {
  it('takes the fast snapshot first and exactly one full load 250 ms later', async () => {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: { ok: makeSnapshot() },
    });
    await settle();
    expect(engine.getState().snapshot).not.toBeNull();
    expect(engine.getState().status).toBe('Ready');
    await settle(249);
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot']);
    await settle(1);
    await settle(2000);
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot', 'load_setup_snapshot']);
  });

  it('retries every 180 ms while the back end is starting, showing no error', async () => {
    const bridge = startEngine({
      load_fast_setup_snapshot: { err: 'Torvel is still starting' },
      load_setup_snapshot: sequence({ err: STARTING }, { ok: makeSnapshot() }),
    });
    await settle();
    expect(engine.getState()).toMatchObject({ status: 'Starting Torvel...', error: null, snapshot: null });
    await settle(179);
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot']);
    await settle(1);
    expect(bridge.commands()).toHaveLength(2);
    expect(engine.getState()).toMatchObject({ status: 'Starting Torvel...', error: null });
    await settle(180);
    await settle();
    expect(bridge.commands()).toHaveLength(3);
    expect(engine.getState().snapshot).not.toBeNull();
    expect(engine.getState().status).toBe('Ready');
  });

  it('falls back to a foreground full load on any other failure, and reports its failure', async () => {
    startEngine({
      load_fast_setup_snapshot: { err: 'disk on fire' },
      load_setup_snapshot: { err: 'database is locked' },
    });
    await settle();
    expect(engine.getState()).toMatchObject({
      error: 'database is locked',
      status: 'Unable to load Torvel status',
      snapshot: null,
    });
  });

  it('keeps the status when a background refresh fails after the first snapshot', async () => {
    startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: { err: 'database is locked' },
    });
    await settle(250);
    expect(engine.getState()).toMatchObject({ status: 'Ready', error: 'database is locked' });
    expect(engine.getState().snapshot).not.toBeNull();
  });

  it('says when setup needs attention', async () => {
    startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot((s) => (s.health.errors = ['No model'])) },
      load_setup_snapshot: 'never',
    });
    await settle();
    expect(engine.getState()).toMatchObject({ status: 'Setup needs attention', healthTone: 'bad' });
  });
});

describe('refresh timer', () => {
  it('refreshes lightly every 15 s and restarts whenever the snapshot changes', async () => {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: { ok: makeSnapshot() },
      load_controller_snapshot: { ok: makeSnapshot().controller },
    });
    await settle(250); // the full load replaces the snapshot: the timer starts again here
    await settle(14_999);
    expect(bridge.commands()).not.toContain('load_controller_snapshot');
    await settle(1);
    expect(bridge.commands().filter((c) => c === 'load_controller_snapshot')).toHaveLength(1);
    // an event in between pushes the next refresh back
    await settle(10_000);
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot() });
    await settle(14_999);
    expect(bridge.commands().filter((c) => c === 'load_controller_snapshot')).toHaveLength(1);
    await settle(1);
    expect(bridge.commands().filter((c) => c === 'load_controller_snapshot')).toHaveLength(2);
  });

  it('runs full loads every second while a download runs', async () => {
    const downloading = makeSnapshot((s) => {
      s.models.install = { ...s.models.install, state: 'downloading', message: 'Downloading Parakeet 12%' };
    });
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: downloading },
      load_setup_snapshot: { ok: downloading },
    });
    await settle(250);
    expect(engine.getState().status).toBe('Downloading Parakeet 12%');
    const before = bridge.commands().length;
    await settle(3000);
    expect(bridge.commands().length - before).toBe(3);
    expect(bridge.commands()).not.toContain('load_controller_snapshot');
  });

  it('reads the whole state at each refresh while setup is required, so a model copied in by hand is found', async () => {
    const missing = makeSnapshot((s) => {
      s.health.errors = ['Missing required model directory: /data/models/parakeet-tdt-0.6b-v3-int8'];
      s.models.presets = s.models.presets.map((preset) => ({ ...preset, installed: false, active: false }));
    });
    const copied = makeSnapshot();
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: missing },
      load_setup_snapshot: sequence({ ok: missing }, { ok: copied }),
      load_controller_snapshot: { ok: missing.controller },
    });
    await settle(250 + 15_000);
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot', 'load_setup_snapshot', 'load_setup_snapshot']);
    expect(engine.getState()).toMatchObject({ status: 'Ready', healthTone: 'good' });
    // Once set up, the refresh is light again.
    await settle(15_000);
    expect(bridge.commands().at(-1)).toBe('load_controller_snapshot');
  });

  it('keeps its refresh while controller events keep coming', async () => {
    const missing = makeSnapshot((s) => (s.health.errors = ['Models directory not found: /data/models']));
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: missing },
      load_setup_snapshot: sequence({ ok: missing }, { ok: makeSnapshot() }),
    });
    await settle(250);
    for (let second = 0; second < 15; second += 5) {
      bridge.emit('controller-changed-event', { controller: missing.controller });
      await settle(5_000);
    }
    expect(bridge.commands().filter((c) => c === 'load_setup_snapshot')).toHaveLength(2);
    expect(engine.getState().healthTone).toBe('good');
  });

  it('refreshes when the window gets the focus back, without waiting for the timer', async () => {
    const missing = makeSnapshot((s) => (s.health.errors = ['Models directory not found: /data/models']));
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: missing },
      load_setup_snapshot: sequence({ ok: missing }, { ok: makeSnapshot() }),
    });
    await settle(250);
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot', 'load_setup_snapshot']);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot', 'load_setup_snapshot', 'load_setup_snapshot']);
    expect(engine.getState().healthTone).toBe('good');
  });

  it('refreshes nothing while the window is closed to the tray, a download aside, and reads the state when shown', async () => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    const setHidden = (value: boolean) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    try {
      const missing = makeSnapshot((s) => (s.health.errors = ['Models directory not found: /data/models']));
      const downloading = makeSnapshot((s) => {
        s.models.install = { ...s.models.install, state: 'downloading', message: 'Downloading Parakeet 12%' };
      });
      const answers = sequence({ ok: missing }, { ok: missing }, { ok: downloading }, { ok: makeSnapshot() });
      const bridge = startEngine({ load_fast_setup_snapshot: { ok: missing }, load_setup_snapshot: answers });
      await settle(250);
      const loads = () => bridge.commands().filter((c) => c === 'load_setup_snapshot').length;
      expect(loads()).toBe(1);
      setHidden(true);
      await settle(60_000);
      expect(loads()).toBe(1);
      setHidden(false);
      await settle();
      expect(loads()).toBe(2);
      await settle(15_000);
      expect(loads()).toBe(3);
      expect(engine.getState().status).toBe('Downloading Parakeet 12%');
      // A download keeps its refresh while hidden, so its end is still announced.
      setHidden(true);
      await settle(1_000);
      expect(loads()).toBe(4);
      expect(notified).toContain('Model download complete');
      await settle(60_000);
      expect(loads()).toBe(4);
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it('loads the whole state when the light refresh finds a new transcript', async () => {
    const fresh = makeSnapshot((s) => {
      s.controller.lastTranscript = { timestampUtc: 'unix-ms:2000', text: 'hi', processName: 'kate', id: 'h-9' } as never;
    });
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: sequence({ ok: makeSnapshot() }, { ok: fresh }),
      load_controller_snapshot: { ok: fresh.controller },
    });
    await settle(250 + 15_000);
    expect(bridge.commands().slice(-2)).toEqual(['load_controller_snapshot', 'load_setup_snapshot']);
    expect(engine.getState().snapshot?.controller.lastTranscript?.timestampUtc).toBe('unix-ms:2000');
  });
  it('reads the whole state at its tick when a controller event told of a dictation whose whole snapshot never came', async () => {
    const stamped = (s: SetupSnapshot) => {
      s.controller.lastTranscript = { timestampUtc: 'unix-ms:2000', text: 'hi', processName: 'kate', id: 'h-9' } as never;
    };
    const fresh = makeSnapshot((s) => {
      stamped(s);
      s.stats.totalDictations = 1;
    });
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: sequence({ ok: makeSnapshot() }, { ok: fresh }),
      load_controller_snapshot: { ok: fresh.controller },
    });
    await settle(250);
    // The dictation's controller event came; the setup event with its history did not.
    bridge.emit('controller-changed-event', { controller: fresh.controller });
    expect(engine.getState().snapshot?.controller.lastTranscript?.timestampUtc).toBe('unix-ms:2000');
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(0);
    await settle(15_000);
    expect(bridge.commands().slice(-2)).toEqual(['load_controller_snapshot', 'load_setup_snapshot']);
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(1);
    // Once the whole state holds that dictation, the light refresh stays light.
    await settle(15_000);
    expect(bridge.commands().at(-1)).toBe('load_controller_snapshot');
  });
});

describe('draft and saves', () => {
  async function loaded(answers: Answers = {}) {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: 'never',
      ...answers,
    });
    await settle();
    return bridge;
  }

  it('sends only the named field, keeping the other edits in the draft', async () => {
    const bridge = await loaded({
      save_settings: (args) => ({
        ok: makeSnapshot((s) => (s.settings = args.settings as SetupSnapshot['settings'])),
      }),
    });
    engine.patchDraft('displayName', 'Grace');
    engine.patchDraft('historyLimit', 50);
    const hotkey = { mode: 1, ctrl: true, shift: true, alt: false, virtualKey: 32 };
    await engine.saveDraftPatch('hotkey', hotkey);
    const sent = bridge.sent.find((call) => call.cmd === 'save_settings')!.args.settings as Record<string, unknown>;
    expect(sent.hotkey).toEqual(hotkey);
    expect(sent.displayName).toBe('Ada');
    expect(sent.historyLimit).toBe(100);
    const state = engine.getState();
    expect(state.snapshot?.settings.hotkey).toEqual(hotkey);
    expect(state.draft).toMatchObject({ displayName: 'Grace', historyLimit: 50, hotkey });
    expect(state).toMatchObject({ isDirty: true, isSaving: false, status: 'Settings saved' });
  });

  it('runs saves one after another, each from the latest state, and a failure stops none', async () => {
    const order: string[] = [];
    const bridge = await loaded({
      save_settings: (args) => {
        const settings = args.settings as SetupSnapshot['settings'];
        order.push(String(settings.displayName));
        if (settings.displayName === 'fail') return { err: 'disk full' };
        return { ok: makeSnapshot((s) => (s.settings = settings)) };
      },
    });
    const first = engine.saveDraftPatch('displayName', 'fail');
    const second = engine.saveDraftPatch('historyLimit', 7);
    expect(engine.getState().isSaving).toBe(true);
    await Promise.all([first, second]);
    expect(order).toEqual(['fail', 'Ada']);
    const sent = bridge.sent.filter((call) => call.cmd === 'save_settings');
    expect((sent[1]!.args.settings as Record<string, unknown>).historyLimit).toBe(7);
    expect(engine.getState()).toMatchObject({ isSaving: false, error: null, status: 'Settings saved' });
    expect(engine.getState().draft?.displayName).toBe('fail'); // the failed edit stays for a retry
    expect(engine.getState().isDirty).toBe(true);
  });

  it('drops setup events while a save is queued and applies the save result', async () => {
    const bridge = await loaded({ save_settings: 'never' });
    const save = engine.saveDraftPatch('displayName', 'Grace');
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot((s) => (s.settings.displayName = 'Old')) });
    expect(engine.getState().snapshot?.settings.displayName).toBe('Ada');
    expect(engine.getState().draft?.displayName).toBe('Grace');
    await settle();
    const call = bridge.sent.find((c) => c.cmd === 'save_settings')!;
    const { torvelGlobal } = await import('../fake-bridge');
    torvelGlobal().resolve(call.id, makeSnapshot((s) => (s.settings.displayName = 'Grace')));
    await save;
    expect(engine.getState().snapshot?.settings.displayName).toBe('Grace');
    expect(engine.getState().isDirty).toBe(false);
  });

  it('shows a setup event held back during a save once the save ends, when it was built after the save', async () => {
    const bridge = await loaded({ save_settings: 'never' });
    const save = engine.saveDraftPatch('displayName', 'Grace');
    await settle();
    // A dictation recorded while the save runs: its event was built after the save's answer.
    bridge.emit('setup-changed-event', {
      snapshot: makeSnapshot((s) => {
        s.revision = 9;
        s.settings.displayName = 'Grace';
        s.stats.totalDictations = 1;
      }),
    });
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(0);
    const call = bridge.sent.find((c) => c.cmd === 'save_settings')!;
    torvelGlobal().resolve(
      call.id,
      makeSnapshot((s) => {
        s.revision = 8;
        s.settings.displayName = 'Grace';
      }),
    );
    await save;
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(1);
    expect(engine.getState()).toMatchObject({ isSaving: false, isDirty: false });
    expect(engine.getState().snapshot?.settings.displayName).toBe('Grace');
  });

  it('keeps a dirty draft against events, and reverts fields on request', async () => {
    const bridge = await loaded();
    engine.patchDraft('displayName', 'Grace');
    engine.patchDraft('historyLimit', 10);
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot((s) => (s.settings.mascotEnabled = true)) });
    expect(engine.getState().draft).toMatchObject({ displayName: 'Grace', mascotEnabled: false });
    engine.revertDraftFields(['displayName', 'displayName']);
    expect(engine.getState().draft?.displayName).toBe('Ada');
    expect(engine.getState().isDirty).toBe(true);
    engine.revertDraftFields(['historyLimit', 'mascotEnabled']);
    expect(engine.getState().isDirty).toBe(false);
  });

  it('saves a chosen model path and nothing after a cancelled chooser', async () => {
    let choice: string | null = null;
    const bridge = await loaded({
      'plugin:dialog|open': () => ({ ok: choice }),
      save_settings: (args) => ({ ok: makeSnapshot((s) => (s.settings = args.settings as SetupSnapshot['settings'])) }),
    });
    await engine.chooseDefaultModelPath();
    expect(bridge.commands()).not.toContain('save_settings');
    const dialog = bridge.sent.find((c) => c.cmd === 'plugin:dialog|open')!;
    expect(dialog.args.defaultPath).toBe('/home/ada/.local/share/Torvel/models');
    choice = '/models/mine';
    await engine.chooseDefaultModelPath();
    expect(engine.getState().snapshot?.settings.defaultModelPath).toBe('/models/mine');
  });
});

describe('actions', () => {
  async function loaded(answers: Answers, change?: (s: SetupSnapshot) => void) {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot(change) },
      load_setup_snapshot: 'never',
      ...answers,
    });
    await settle();
    return bridge;
  }

  it.each([
    ['Error', false, 'Dictation could not finish'],
    ['NoMicrophone', true, 'No microphone detected'],
    ['Idle', true, 'Transcript ready to insert'],
    ['NoSpeech', false, 'No speech heard'],
    ['Idle', false, 'Dictation inserted'],
  ])('words a committed stop ending in %s (pending %s) as "%s"', async (state, pending, status) => {
    await loaded({
      stop_dictation: {
        ok: makeSnapshot((s) => {
          s.controller.state = state;
          s.controller.pendingTextAvailable = pending;
        }),
      },
    });
    await expect(engine.stopDictationAction(true)).resolves.not.toBeNull();
    expect(engine.getState()).toMatchObject({ status, isActing: false });
  });

  it('shows a failed action and resolves to null', async () => {
    await loaded({ retry_last_dictation: { err: "There's no recent dictation to retry." } });
    await expect(engine.retryLastDictationAction()).resolves.toBeNull();
    expect(engine.getState()).toMatchObject({
      error: "There's no recent dictation to retry.",
      status: 'Action failed',
      isActing: false,
    });
  });

  it('makes no call for an installed preset that is already active', async () => {
    const bridge = await loaded({});
    await engine.installModelAction('parakeet-tdt-0.6b-v3-int8', true, 'Parakeet');
    expect(engine.getState().status).toBe('Parakeet is already active');
    expect(bridge.commands()).toEqual(['load_fast_setup_snapshot']);
  });

  it('switches to an installed preset by saving the saved settings, not the draft', async () => {
    const bridge = await loaded(
      { save_settings: { ok: makeSnapshot() } },
      (s) => (s.models.presets[1]!.installed = true),
    );
    engine.patchDraft('displayName', 'unsaved');
    await engine.installModelAction('whisper-base-en', true, 'Whisper');
    const sent = bridge.sent.find((c) => c.cmd === 'save_settings')!.args.settings as Record<string, unknown>;
    expect(sent).toMatchObject({
      displayName: 'Ada',
      transcriptionEngine: 'whisper',
      defaultModelPath: 'models\\ggml-base.en.bin',
    });
    expect(engine.getState().status).toBe('Whisper is active');
  });

  it('raises "Model ready" when the install succeeds, not when it starts', async () => {
    const downloading = makeSnapshot((s) => {
      s.models.install = { ...s.models.install, state: 'downloading', presetId: 'whisper-base-en' };
    });
    const done = makeSnapshot((s) => {
      s.models.install = { ...s.models.install, state: 'succeeded', presetId: 'whisper-base-en' };
    });
    const bridge = await loaded({ install_model_preset: { ok: downloading } });
    await engine.installModelAction('whisper-base-en', false, 'Whisper');
    expect(engine.getState().status).toBe('Whisper installed');
    expect(notified).toEqual([]);
    bridge.emit('setup-changed-event', { snapshot: done });
    expect(notified).toEqual(['Model download complete', 'Model ready']);
    bridge.emit('setup-changed-event', { snapshot: done });
    expect(notified).toHaveLength(2);
  });

  it('raises no "Model ready" after a failed download', async () => {
    const bridge = await loaded({
      install_model_preset: {
        ok: makeSnapshot((s) => (s.models.install = { ...s.models.install, state: 'downloading', presetId: 'p' })),
      },
    });
    await engine.installModelAction('p', true, 'P');
    bridge.emit('setup-changed-event', {
      snapshot: makeSnapshot((s) => (s.models.install = { ...s.models.install, state: 'failed', presetId: 'p' })),
    });
    bridge.emit('setup-changed-event', {
      snapshot: makeSnapshot((s) => (s.models.install = { ...s.models.install, state: 'succeeded', presetId: 'p' })),
    });
    expect(notified).toEqual(['Model download complete']);
  });
});

describe('events', () => {
  it('notifies once when pending text arrives and tracks the controller state', async () => {
    const bridge = startEngine({ load_fast_setup_snapshot: { ok: makeSnapshot() }, load_setup_snapshot: 'never' });
    await settle();
    const pending = { ...makeSnapshot().controller, state: 'FocusLost', pendingTextAvailable: true };
    bridge.emit('controller-changed-event', { controller: pending });
    bridge.emit('controller-changed-event', { controller: pending });
    expect(notified).toEqual(['Transcript ready']);
    expect(engine.getState().status).toBe('Dictation focuslost');
    bridge.emit('controller-changed-event', { controller: makeSnapshot().controller });
    expect(engine.getState().status).toBe('Ready');
  });

  it('keeps an idle controller at "setup needed" while setup errors remain', async () => {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot((s) => (s.health.errors = ['Missing required model file: /m/ggml-base.en.bin'])) },
      load_setup_snapshot: 'never',
    });
    await settle();
    bridge.emit('controller-changed-event', { controller: makeSnapshot().controller });
    expect(engine.getState().snapshot?.controller).toMatchObject({ state: 'SetupRequired', canStart: false });
    expect(engine.getState().status).toBe('Setup needs attention');
    bridge.emit('controller-changed-event', { controller: { ...makeSnapshot().controller, state: 'NoMicrophone' } });
    expect(engine.getState().snapshot?.controller.state).toBe('NoMicrophone');
  });

  it('loads the whole state at once when a dictionary entry was learned', async () => {
    const bridge = startEngine({
      load_fast_setup_snapshot: { ok: makeSnapshot() },
      load_setup_snapshot: sequence({ err: 'boom' }, { ok: makeSnapshot() }),
    });
    await settle(250);
    bridge.emit('debug-changed-event', { debug: { dictionaryLearning: [{ status: 'skipped' }] } });
    await settle();
    expect(bridge.commands().filter((c) => c === 'load_setup_snapshot')).toHaveLength(1);
    expect(engine.getState().snapshot?.controller.lastDebug).toEqual({ dictionaryLearning: [{ status: 'skipped' }] });
    bridge.emit('debug-changed-event', { debug: { dictionaryLearning: [{ status: 'added' }] } });
    await settle();
    expect(bridge.commands().filter((c) => c === 'load_setup_snapshot')).toHaveLength(2);
  });

  it('draws nothing again for reports that change nothing, and draws a change', async () => {
    const bridge = startEngine({ load_fast_setup_snapshot: { ok: makeSnapshot() }, load_setup_snapshot: 'never' });
    await settle();
    let draws = 0;
    engine.subscribe(() => draws++);
    const held = engine.getState();
    bridge.emit('controller-changed-event', { controller: makeSnapshot().controller });
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot() });
    expect(draws).toBe(0);
    expect(engine.getState()).toBe(held);
    bridge.emit('controller-changed-event', { controller: { ...makeSnapshot().controller, state: 'Listening' } });
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot((s) => (s.settings.displayName = 'Grace')) });
    expect(draws).toBe(2);
    expect(engine.getState().snapshot?.settings.displayName).toBe('Grace');
  });

  // A dictation is recorded while a snapshot is being read; that read comes in after the
  // snapshot of the dictation's end, which was built later.
  function revised(revision: number, dictations: number) {
    return makeSnapshot((s) => {
      s.revision = revision;
      s.stats.totalDictations = dictations;
      s.history = [
        {
          id: `entry-${dictations}`,
          timestampUtc: `unix-ms:${dictations}000`,
          processName: 'mousepad',
          windowTitle: null,
          browserUrl: null,
          browserHost: null,
          text: `dictation ${dictations}`,
          durationMs: 900,
          rawText: null,
        },
      ];
    });
  }

  it.each([
    ['an answer to its own read', 'answer'],
    ['an event sent late', 'event'],
  ])('keeps the newest build when an older one arrives after it: %s', async (_name, late) => {
    const bridge = startEngine({ load_fast_setup_snapshot: { ok: revised(1, 1) }, load_setup_snapshot: 'never' });
    await settle();
    // A learned entry makes the page read the whole state; the read is answered later.
    bridge.emit('debug-changed-event', { debug: { dictionaryLearning: [{ status: 'added' }] } });
    await settle();
    const read = bridge.sent.filter((call) => call.cmd === 'load_setup_snapshot').at(-1)!;
    bridge.emit('setup-changed-event', { snapshot: revised(3, 2) });
    if (late === 'answer') torvelGlobal().resolve(read.id, revised(2, 1));
    else bridge.emit('setup-changed-event', { snapshot: revised(2, 1) });
    await settle();
    bridge.emit('controller-changed-event', { controller: makeSnapshot().controller });
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(2);
    expect(engine.getState().snapshot?.history[0]?.id).toBe('entry-2');
    // A later build is taken again, and one that differs only by its revision draws nothing.
    bridge.emit('setup-changed-event', { snapshot: revised(4, 3) });
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(3);
    const held = engine.getState();
    bridge.emit('setup-changed-event', { snapshot: revised(5, 3) });
    expect(engine.getState()).toBe(held);
    bridge.emit('setup-changed-event', { snapshot: revised(4, 2) });
    expect(engine.getState().snapshot?.stats.totalDictations).toBe(3);
  });

  it('stops listening when it stops', async () => {
    const bridge = startEngine({ load_fast_setup_snapshot: { ok: makeSnapshot() }, load_setup_snapshot: 'never' });
    await settle();
    engine.stop();
    bridge.emit('setup-changed-event', { snapshot: makeSnapshot((s) => (s.settings.displayName = 'Late')) });
    expect(engine.getState().snapshot?.settings.displayName).toBe('Ada');
  });
});
