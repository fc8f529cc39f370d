// The Speech Models, Audio and Hotkey tabs and the model rows of General, against snapshots the
// real back end wrote (see golden.ts). Chromium's fake capture device stands in for a microphone.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

const pages = usePages({ browserArgs: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });
let folder: DataFolder;
let base: SetupSnapshot;
let accelerators: unknown;
let cloudError: string;
let cancelError: string;

function failureOf(command: string): string {
  try {
    folder.dispatch(command);
  } catch (error) {
    return String((error as { stderr?: string }).stderr ?? error);
  }
  throw new Error(`${command} was expected to fail`);
}

beforeAll(() => {
  folder = freshDataFolder();
  base = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  base.settings.displayName = 'Ada';
  accelerators = folder.dispatch('get_available_accelerators');
  cloudError = failureOf('load_elvar_models');
  cancelError = failureOf('cancel_model_install');
});

afterAll(() => folder?.remove());

type Sent = { cmd: string; args: Record<string, unknown> };

async function sent(page: Page, command: string): Promise<Record<string, unknown>[]> {
  const calls = await page.evaluate(
    (name) => (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd === name),
    command,
  );
  return calls.map((call) => call.args);
}

async function saves(page: Page): Promise<Record<string, unknown>[]> {
  return (await sent(page, 'save_settings')).map((args) => args.settings as Record<string, unknown>);
}

function openMain(snapshot: SetupSnapshot = base, more: Record<string, FixtureAnswer> = {}) {
  return pages.open('/index.html', {
    shell: {
      load_fast_setup_snapshot: { ok: snapshot },
      load_setup_snapshot: { ok: snapshot },
      load_controller_snapshot: { ok: snapshot.controller },
      load_elvar_models: { err: cloudError },
      get_available_accelerators: { ok: accelerators },
      list_history_processes: { ok: [] },
      save_settings: { echoSettings: snapshot },
      ...more,
    },
  });
}

async function openTab(tab: string, snapshot: SetupSnapshot = base, more: Record<string, FixtureAnswer> = {}) {
  const opened = await openMain(snapshot, more);
  await opened.page.locator('.workspace-heading').waitFor();
  await opened.page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
  await opened.page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
  return opened;
}

function downloading(progress: number | null): SetupSnapshot {
  const copy = structuredClone(base);
  const target = copy.models.presets[1]!;
  copy.models.install = { ...copy.models.install, state: 'downloading', presetId: target.id, progress, bytesReceived: progress === null ? 0 : 33_554_432, totalBytes: progress === null ? null : 81_474_355, message: null };
  return copy;
}

describe('speech models tab', () => {
  it('lists the local models with their counts and installs one as the model in use', async () => {
    const { page, errors } = await openTab('models', base, { install_model_preset: { ok: downloading(null) } });
    const presets = base.models.presets;
    const installed = presets.filter((preset) => preset.installed).length;
    await page.getByText(`${installed}/${presets.length} installed`, { exact: true }).waitFor();
    expect(await page.locator('.model-card').count()).toBe(presets.length);
    const active = presets.find((preset) => preset.active)!;
    const activeCard = page.locator(`.model-card[data-preset="${active.id}"]`);
    expect(await activeCard.getByText('In use').count()).toBe(1);
    expect(await activeCard.getByRole('button', { name: 'Repair install' }).count()).toBe(1);
    expect(await activeCard.getByRole('button', { name: 'Install and use' }).count()).toBe(0);

    const other = presets.find((preset) => !preset.installed)!;
    await page.locator(`.model-card[data-preset="${other.id}"]`).getByRole('button', { name: 'Install and use' }).click();
    await expect.poll(async () => (await sent(page, 'install_model_preset')).length).toBe(1);
    expect((await sent(page, 'install_model_preset'))[0]).toEqual({ modelId: other.id, useAsDefault: true });
    expect(errors).toEqual([]);
  });

  it('shows a download as Preparing, disables every card and cancels it', async () => {
    const snapshot = downloading(null);
    const { page, errors } = await openTab('models', snapshot, { cancel_model_install: { ok: base } });
    const card = page.locator('.model-card.is-downloading');
    await card.getByText('Preparing').waitFor();
    expect(await card.getByText('Downloading model assets...').count()).toBe(1);
    expect(await card.getByText('0 B total').count()).toBe(1);
    for (const button of await page.locator('.model-card-actions button').all()) expect(await button.isDisabled()).toBe(true);
    await card.getByRole('button', { name: 'Cancel download' }).click();
    await page.getByText('Cancelling speech model download').waitFor();
    expect(await sent(page, 'cancel_model_install')).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it('shows the percentage and bytes, and the back end\'s word when cancelling fails', async () => {
    const { page } = await openTab('models', downloading(0.412), { cancel_model_install: { err: cancelError } });
    const card = page.locator('.model-card.is-downloading');
    await card.getByText('41%').waitFor();
    expect(await card.getByText('32 MB received').count()).toBe(1);
    expect(await card.getByText('78 MB total').count()).toBe(1);
    await card.getByRole('button', { name: 'Cancel download' }).click();
    await page.getByText(cancelError.trim()).waitFor();
  });

  it('tells a failed install with its asset and target', async () => {
    const snapshot = structuredClone(base);
    const target = snapshot.models.presets[2]!;
    snapshot.models.install = { ...snapshot.models.install, state: 'failed', presetId: target.id, message: 'Unable to download model: connection reset', assetLabel: 'ggml-base.en.bin', targetPath: '/data/models/ggml-base.en.bin' };
    const { page } = await openTab('models', snapshot);
    const card = page.locator(`.model-card[data-preset="${target.id}"]`);
    await card.getByText('Install failed', { exact: true }).waitFor();
    expect(await card.getByText('Asset: ggml-base.en.bin').count()).toBe(1);
    expect(await card.getByText('Target: /data/models/ggml-base.en.bin').count()).toBe(1);
    expect(await card.getByRole('button', { name: 'Retry install' }).isEnabled()).toBe(true);
  });

  it('keeps the source choice, shows why cloud models are missing, and sets a cloud model active in one save', async () => {
    const { page, errors } = await openTab('models');
    await page.getByRole('button', { name: /^Cloud/ }).click();
    await page.getByText('Cloud models unavailable').waitFor();
    expect(await page.getByText(cloudError.trim()).count()).toBeGreaterThan(0);
    expect(await page.evaluate(() => localStorage.getItem('torvel.models.source'))).toBe('"cloud"');
    expect(errors).toEqual([]);

    const choices = { transcription: [{ id: 'fast', label: 'Fast', description: 'Quick turnaround.', model: 'elvar-fast-1' }, { id: 'balanced', label: 'Balanced', description: 'Best accuracy.', model: 'elvar-balanced-2' }] };
    const second = await openTab('models', base, { load_elvar_models: { ok: choices } });
    await second.page.locator('.model-list[data-source="cloud"]').waitFor();
    const card = second.page.locator('.model-card[data-preset="balanced"]');
    await card.getByRole('button', { name: 'Set active' }).click();
    await expect.poll(async () => (await saves(second.page)).length).toBe(1);
    expect((await saves(second.page))[0]).toEqual({ ...base.settings, transcriptionEngine: 'elvar', defaultModelPath: 'elvar:balanced' });
    await card.getByRole('button', { name: 'Active' }).waitFor();
  });
});

describe('general tab model rows', () => {
  it('keeps the picker open on a model that is not installed and saves engine and path together', async () => {
    const { page, errors } = await openTab('engine');
    await page.getByRole('button', { name: 'Select active speech model' }).click();
    const dialog = page.locator('.speech-model-dialog');
    await dialog.waitFor();
    const notInstalled = base.models.presets.find((preset) => !preset.installed)!;
    // The option is marked disabled; a click on it must change nothing.
    await dialog.getByRole('button', { name: new RegExp(notInstalled.label) }).click({ force: true });
    expect(await dialog.isVisible()).toBe(true);
    expect(await saves(page)).toEqual([]);
    await page.keyboard.press('Escape');
    expect(errors).toEqual([]);

    const snapshot = structuredClone(base);
    snapshot.models.presets[1]!.installed = true;
    const second = await openTab('engine', snapshot);
    await second.page.getByRole('button', { name: 'Select active speech model' }).click();
    await second.page.locator('.speech-model-dialog').getByRole('button', { name: new RegExp(snapshot.models.presets[1]!.label) }).click();
    await second.page.locator('.speech-model-dialog').waitFor({ state: 'detached' });
    await expect.poll(async () => (await saves(second.page)).length).toBe(1);
    expect((await saves(second.page))[0]).toEqual({ ...snapshot.settings, transcriptionEngine: snapshot.models.presets[1]!.engine, defaultModelPath: snapshot.models.presets[1]!.relativePath });
  });

  it.each([
    [
      true,
      'Closing the window keeps Torvel running so your hotkey still works.',
      'true',
      false,
      'Start Torvel in the tray when you sign in.',
    ],
    [
      false,
      'This desktop has no system tray, so closing the window quits Torvel.',
      'false',
      true,
      'Open Torvel when you sign in. This desktop has no system tray, so Torvel runs while its window is open.',
    ],
  ])('tells what closing and launching at startup do with a tray here: %s', async (tray, line, checked, disabled, launch) => {
    const { page, errors } = await openTab('engine', base, { tray_host_present: { ok: tray } });
    const row = page.locator('.settings-row', { hasText: 'Close to tray' });
    await expect.poll(async () => row.locator('.settings-row-description').textContent()).toBe(line);
    const startup = page.locator('.settings-row', { hasText: 'Launch at startup' });
    expect(await startup.locator('.settings-row-description').textContent()).toBe(launch);
    expect(await startup.getByRole('switch').isDisabled()).toBe(false);
    const toggle = row.getByRole('switch');
    expect(await toggle.getAttribute('aria-checked')).toBe(checked);
    expect(await toggle.isDisabled()).toBe(disabled);
    expect(await saves(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('offers English alone for Parakeet, with a saved other language first', async () => {
    const snapshot = structuredClone(base);
    snapshot.settings.language = 'de';
    const { page } = await openTab('engine', snapshot);
    await page.locator('#language').click();
    const options = await page.getByRole('option').allTextContents();
    expect(options).toEqual(['Saved custom (de)de', 'Englishen']);
  });

  it('offers every language and a custom path for a multilingual whisper file', async () => {
    const snapshot = structuredClone(base);
    snapshot.settings.transcriptionEngine = 'whisper';
    snapshot.settings.defaultModelPath = '/models/ggml-large-v3.bin';
    for (const preset of snapshot.models.presets) preset.active = false;
    const { page } = await openTab('engine', snapshot);
    expect(await page.locator('#model-path').inputValue()).toBe('/models/ggml-large-v3.bin');
    expect(await page.locator('.speech-model-trigger').textContent()).toContain('Custom model');
    await page.locator('#language').click();
    expect(await page.getByRole('option').count()).toBe(100);
    await page.getByRole('option', { name: 'German' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.language).toBe('de');
  });

  it('lists the GPUs the back end found and saves accelerator and device together', async () => {
    const gpus = { whisper: ['auto', 'gpu', 'cpu'], ort: ['auto', 'cuda', 'cpu'], gpuDevices: [{ id: 0, name: 'Radeon RX 7600', totalVramMb: 8192 }] };
    const { page, errors } = await openTab('engine', base, { get_available_accelerators: { ok: gpus } });
    await page.locator('#whisper-accelerator').click();
    expect(await page.getByRole('option').allTextContents()).toEqual(['Auto', 'Radeon RX 7600 (8.0 GB)', 'CPU']);
    await page.getByRole('option', { name: 'Radeon RX 7600 (8.0 GB)' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]).toEqual({ ...base.settings, whisperAccelerator: 'gpu', whisperGpuDevice: 0 });
    await page.locator('#ort-accelerator').click();
    expect(await page.getByRole('option').allTextContents()).toEqual(['Auto', 'CUDA', 'CPU']);
    expect(errors).toEqual([]);
  });

  it('offers the GPU the real back end finds on Vulkan, and GPU alone when it finds no device', async () => {
    // Mesa's CPU Vulkan driver (lavapipe) stands in for a GPU; ggml lists it only when it is named.
    const cases: Array<{ env: Record<string, string>; device: boolean }> = [
      { env: { GGML_VK_VISIBLE_DEVICES: '0' }, device: true },
      { env: { VK_ICD_FILENAMES: '/nonexistent/torvel-icd.json' }, device: false },
    ];
    for (const { env, device } of cases) {
      const other = freshDataFolder(env);
      try {
        const answer = other.dispatch<{ whisper: string[]; gpuDevices: Array<{ name: string }> }>('get_available_accelerators');
        expect(answer.whisper).toEqual(['auto', 'cpu', 'gpu']);
        const { page, errors } = await openTab('engine', base, { get_available_accelerators: { ok: answer } });
        await page.locator('#whisper-accelerator').click();
        const options = await page.getByRole('option').allTextContents();
        if (device) {
          expect(options).toHaveLength(3);
          expect(options[1]).toMatch(/^llvmpipe .* \((\d+ MB|\d+\.\d GB)\)$/);
        } else {
          expect(options).toEqual(['Auto', 'GPU', 'CPU']);
        }
        expect([options[0], options.at(-1)]).toEqual(['Auto', 'CPU']);
        await page.getByRole('option', { name: device ? /^llvmpipe/ : 'GPU' }).click();
        await expect.poll(async () => (await saves(page)).length).toBe(1);
        expect((await saves(page))[0]).toEqual({ ...base.settings, whisperAccelerator: 'gpu', whisperGpuDevice: device ? 0 : -1 });
        expect(errors).toEqual([]);
      } finally {
        other.remove();
      }
    }
  });

  it('keeps Auto and CPU when the accelerator list fails, still naming a saved choice it lacks', async () => {
    const snapshot = structuredClone(base);
    Object.assign(snapshot.settings, { whisperAccelerator: 'gpu', whisperGpuDevice: 2, ortAccelerator: 'cuda' });
    const { page, errors } = await openTab('engine', snapshot, { get_available_accelerators: { err: 'no devices' } });
    expect(await page.locator('#whisper-accelerator').textContent()).toBe('GPU');
    expect(await page.locator('#ort-accelerator').textContent()).toBe('CUDA');
    expect(await page.locator('#language').textContent()).toBe('English');
    await page.locator('#whisper-accelerator').click();
    expect(await page.getByRole('option').allTextContents()).toEqual(['Auto', 'CPU']);
    expect(errors).toEqual([]);
  });
});

function withMicrophones(names: string[]): SetupSnapshot {
  const copy = structuredClone(base);
  copy.audio.inputDevices = names.map((name, index) => ({ id: `source-${index}`, name, isDefault: index === 0 }));
  copy.audio.effectiveMicrophone = names[0] ?? '';
  return copy;
}

describe('audio tab', () => {
  it('chooses a microphone and the default again, and saves the switches at once', async () => {
    const { page, errors } = await openTab('audio', withMicrophones(['Built-in Audio Analog Stereo', 'USB Headset Mono']));
    await page.locator('#microphone').click();
    expect(await page.getByRole('option').allTextContents()).toEqual(['System default', 'Built-in Audio Analog Stereo (default)', 'USB Headset Mono']);
    await page.getByRole('option', { name: 'USB Headset Mono' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.selectedMicrophone).toBe('USB Headset Mono');
    await page.locator('#microphone').click();
    await page.getByRole('option', { name: 'System default' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(2);
    expect((await saves(page))[1]!.selectedMicrophone).toBe('');
    expect(await page.locator('.settings-row-muted').textContent()).toBe('Built-in Audio Analog Stereo');

    await page.getByRole('switch', { name: 'Pause music and videos while dictating' }).click();
    await page.getByRole('switch', { name: 'Feedback sounds' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(4);
    expect((await saves(page))[2]!.pauseMediaDuringDictation).toBe(!base.settings.pauseMediaDuringDictation);
    expect((await saves(page))[3]!.soundsEnabled).toBe(!base.settings.soundsEnabled);
    expect(errors).toEqual([]);
  });

  it('previews the fake capture device, follows a new choice while running and stops', async () => {
    const { page, errors } = await openTab('audio', withMicrophones(['Fake Audio Input 1', 'Fake Audio Input 2']));
    const panel = page.locator('.test-mic-panel');
    await panel.getByText('Press Start to preview your mic').waitFor();
    await panel.getByRole('button', { name: 'Start test' }).click();
    await page.locator('.test-mic-panel[data-state="running"]').waitFor();
    await panel.getByText(/^Listening to /).waitFor();
    // The fake device beeps now and then; the meter must see it rise above silence.
    await expect
      .poll(async () => Number((await panel.locator('.test-mic-meter-value').textContent())?.replace(' dB', '')))
      .toBeGreaterThan(-100);

    await page.locator('#microphone').click();
    await page.getByRole('option', { name: 'Fake Audio Input 2' }).click();
    await panel.getByText('Listening to Fake Audio Input 2').waitFor();

    await panel.getByRole('button', { name: 'Stop' }).click();
    await panel.getByText('Press Start to preview your mic').waitFor();
    expect(await panel.locator('.test-mic-meter-value').textContent()).toBe('-');
    expect(errors).toEqual([]);
  });

  it('falls back to the default device when the chosen name matches none', async () => {
    const snapshot = withMicrophones(['Studio Mic']);
    snapshot.settings.selectedMicrophone = 'Studio Mic';
    const { page } = await openTab('audio', snapshot);
    const panel = page.locator('.test-mic-panel');
    await panel.getByRole('button', { name: 'Start test' }).click();
    await page.locator('.test-mic-panel[data-state="running"]').waitFor();
    expect(await panel.locator('.test-mic-subtitle').textContent()).not.toContain('Studio Mic');
  });

  it('releases a capture that arrives after a newer start took over', async () => {
    const { page, errors } = await openTab('audio', withMicrophones(['Fake Audio Input 1', 'Fake Audio Input 2']));
    // The first capture is held back until the second start has begun.
    await page.evaluate(() => {
      const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      const streams: MediaStream[] = [];
      let calls = 0;
      (window as unknown as { __streams: MediaStream[] }).__streams = streams;
      navigator.mediaDevices.getUserMedia = async (constraints) => {
        calls += 1;
        const stream = await real(constraints);
        streams.push(stream);
        if (calls === 1) await new Promise((resolve) => setTimeout(resolve, 1500));
        return stream;
      };
    });
    const panel = page.locator('.test-mic-panel');
    await panel.getByRole('button', { name: 'Start test' }).click();
    await page.locator('.test-mic-panel[data-state="starting"]').waitFor();
    await page.locator('#microphone').click();
    await page.getByRole('option', { name: 'Fake Audio Input 2' }).click();
    await panel.getByText('Listening to Fake Audio Input 2').waitFor();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __streams: MediaStream[] }).__streams.map((stream) => stream.getAudioTracks()[0]?.readyState)))
      .toEqual(['ended', 'live']);
    await panel.getByText('Listening to Fake Audio Input 2').waitFor();
    expect(errors).toEqual([]);
  });

  it('says access was denied when capture is refused, and stops', async () => {
    const { page } = await openTab('audio');
    await page.evaluate(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    });
    const panel = page.locator('.test-mic-panel');
    await panel.getByRole('button', { name: 'Start test' }).click();
    await panel.getByRole('alert').waitFor();
    expect(await panel.getByRole('alert').textContent()).toBe('Microphone access was denied. Allow microphone access in your system settings and try again.');
    expect(await panel.getByText('Test stopped').count()).toBe(1);
    expect(await page.locator('.test-mic-panel[data-state="error"]').count()).toBe(1);
  });
});

describe('hotkey tab', () => {
  it('saves the mode alone, keeping the keys', async () => {
    const { page } = await openTab('hotkey');
    await page.locator('#hotkey-mode').click();
    await page.getByRole('option', { name: 'Toggle' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.hotkey).toEqual({ ...base.settings.hotkey, mode: 1 });
  });

  it('records Ctrl + Super, refuses a bare letter and the picker hotkey, and cancels on Escape', async () => {
    const { page, errors } = await openTab('hotkey');
    const recorder = page.locator('.hotkey-recorder');
    const record = () => recorder.getByRole('button', { name: 'Record hotkey' }).click();

    await record();
    await recorder.getByText('Press the hotkey you want to use, or press Esc to cancel.').waitFor();
    await page.keyboard.press('KeyA');
    await recorder.getByRole('alert').waitFor();
    expect(await recorder.getByRole('alert').textContent()).toBe(
      'A types text, so it would start dictation while you write. Hold Ctrl or Alt with it, or pick a key that does not type, such as F13 or Super.',
    );

    await record();
    await page.keyboard.press('Control+Alt+KeyR');
    await recorder.getByText('Ctrl + Alt + R already opens the Recipes picker. Pick a different combination.').waitFor();

    await record();
    await page.keyboard.press('Escape');
    await recorder.getByText('Click Record hotkey, then press the keys you want to use to start dictation.').waitFor();
    expect(await saves(page)).toEqual([]);

    await record();
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Control');
    await page.keyboard.up('Shift');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.hotkey).toEqual({ mode: 0, ctrl: true, shift: true, alt: false, virtualKey: 16 });
    await page.locator('.hotkey-recorder-value').getByText('Ctrl + Shift').waitFor();

    await record();
    await page.keyboard.press('F9');
    await expect.poll(async () => (await saves(page)).length).toBe(2);
    expect((await saves(page))[1]!.hotkey).toEqual({ mode: 0, ctrl: false, shift: false, alt: false, virtualKey: 120 });
    expect(errors).toEqual([]);
  });

  it('records Ctrl + Super on the Super key going down while Ctrl is held', async () => {
    const { page } = await openTab('hotkey');
    await page.locator('.hotkey-recorder').getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.down('Control');
    await page.keyboard.press('Meta');
    await page.keyboard.up('Control');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.hotkey).toEqual({ mode: 0, ctrl: true, shift: false, alt: false, virtualKey: 91 });
    await page.locator('.hotkey-recorder-value').getByText('Ctrl + Super').waitFor();
  });
});

describe('hotkey recorder over the keyboard hook', () => {
  async function hookKey(page: Page, virtualKey: number, down: boolean) {
    await page.evaluate(
      (payload) =>
        (window as unknown as { __fakeShell: { emit(n: string, p: unknown): void } }).__fakeShell.emit('hotkey-capture-key', payload),
      { virtualKey, down },
    );
  }

  it('records the Super key the page never sees, refuses Ctrl alone, and gives the hotkey back when done', async () => {
    const { page, errors } = await openTab('hotkey', base, {
      begin_hotkey_capture: { ok: null },
      end_hotkey_capture: { ok: null },
    });
    const recorder = page.locator('.hotkey-recorder');
    const record = async () => {
      await recorder.getByRole('button', { name: 'Record hotkey' }).click();
      await page.locator('.hotkey-recorder[data-keys="hook"]').waitFor();
    };

    // Ctrl + Super: the page gets Ctrl alone, the hook gets both.
    await record();
    await page.keyboard.down('Control');
    await hookKey(page, 162, true);
    await hookKey(page, 91, true);
    await hookKey(page, 91, false);
    await page.keyboard.up('Control');
    await hookKey(page, 162, false);
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.hotkey).toEqual({ mode: 0, ctrl: true, shift: false, alt: false, virtualKey: 91 });
    await expect.poll(async () => (await sent(page, 'end_hotkey_capture')).length).toBe(1);

    await record();
    await page.keyboard.down('Control');
    await hookKey(page, 163, true);
    await hookKey(page, 163, false);
    await page.keyboard.up('Control');
    await recorder.getByRole('alert').waitFor();
    expect(await recorder.getByRole('alert').textContent()).toBe(
      'Ctrl on its own cannot be a hotkey: Ctrl is part of everyday shortcuts such as Ctrl + C, and every one of them would set the hotkey off. Hold it together with another key, for example Ctrl + Super.',
    );
    expect(await saves(page)).toHaveLength(1);

    await record();
    await hookKey(page, 27, true);
    await recorder.getByText('Click Record hotkey, then press the keys you want to use to start dictation.').waitFor();
    await expect.poll(async () => (await sent(page, 'end_hotkey_capture')).length).toBe(3);
    expect(await sent(page, 'begin_hotkey_capture')).toHaveLength(3);
    expect(await saves(page)).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it('refuses Ctrl alone from the page keys too when no hook captures', async () => {
    const { page } = await openTab('hotkey');
    const recorder = page.locator('.hotkey-recorder');
    await recorder.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.down('Control');
    await page.keyboard.up('Control');
    await recorder.getByRole('alert').waitFor();
    expect(await recorder.getByRole('alert').textContent()).toMatch(/^Ctrl on its own cannot be a hotkey/);
    expect(await saves(page)).toEqual([]);
  });
});

describe('recipes page hotkey', () => {
  it('refuses the dictation hotkey, takes a bare letter and saves it without a mode', async () => {
    const { page, errors } = await openMain();
    await page.getByRole('button', { name: 'Recipes', exact: true }).click();
    const recorder = page.locator('.recipes-page .hotkey-recorder');
    await recorder.getByText('Click Record hotkey, then press the keys you want to use to open the recipe picker.').waitFor();
    await recorder.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.down('Control');
    await page.keyboard.press('Meta');
    await page.keyboard.up('Control');
    await recorder.getByText('Ctrl + Super already starts dictation. Pick a different combination.').waitFor();
    await recorder.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.press('KeyK');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.recipePickerHotkey).toEqual({ ctrl: false, shift: false, alt: false, virtualKey: 75 });
    expect(errors).toEqual([]);
  });
});

describe('setup wizard', () => {
  it('tests the microphone and records the hotkey with the same rules as the settings', async () => {
    const unnamed = structuredClone(base);
    unnamed.settings.displayName = '';
    unnamed.health.warnings = ['Microphone permission was not confirmed.'];
    const { page, errors } = await openMain(unnamed, { save_settings: { echoSettings: base } });
    await page.getByRole('button', { name: 'Run Setup' }).click();
    await page.locator('#setup-display-name').fill('Ada');
    await page.locator('.setup-wizard-primary').click();
    await page.locator('.setup-wizard[data-step="model"]').waitFor();
    await page.locator('.setup-wizard-primary').click();
    await page.locator('.setup-wizard[data-step="microphone"]').waitFor();
    await page.getByRole('button', { name: 'Start test' }).click();
    await page.locator('.setup-wizard .test-mic-panel[data-state="running"]').waitFor();
    await page.locator('.setup-wizard-primary').click();
    await page.locator('.setup-wizard[data-step="hotkey"]').waitFor();
    const recorder = page.locator('.setup-wizard .hotkey-recorder');
    await recorder.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.press('Digit7');
    await recorder.getByRole('alert').waitFor();
    expect(await recorder.getByRole('alert').textContent()).toMatch(/^7 types text/);
    await recorder.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.press('Alt+Digit7');
    await expect.poll(async () => (await saves(page)).filter((settings) => (settings.hotkey as { virtualKey?: number }).virtualKey === 55).length).toBe(1);
    expect((await saves(page)).at(-1)!.hotkey).toEqual({ mode: 0, ctrl: false, shift: false, alt: true, virtualKey: 55 });
    expect(errors).toEqual([]);
  });
});
