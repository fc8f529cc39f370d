// The Speech Models, Audio and Hotkey settings tabs and the model rows of General, light and dark;
// Chromium's fake capture device feeds the microphone test.
import { it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, healthy } from '../pages/golden';
import { shell, useShots } from './shots';

const { shoot, folder: dataFolder } = useShots(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);

it('renders the speech model, audio and hotkey tabs', async () => {
  const folder = dataFolder();
  const snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  snapshot.audio.inputDevices = [
    { id: 'alsa_input.pci-0000_00_1f.3.analog-stereo', name: 'Built-in Audio Analog Stereo', isDefault: true },
    { id: 'alsa_input.usb-headset.mono-fallback', name: 'USB Headset Mono', isDefault: false },
  ];
  snapshot.audio.effectiveMicrophone = 'Built-in Audio Analog Stereo';
  const target = snapshot.models.presets.find((preset) => !preset.installed)!;
  snapshot.models.install = { ...snapshot.models.install, state: 'downloading', presetId: target.id, progress: 0.42, bytesReceived: 34_000_000, totalBytes: 81_474_355, message: `Downloading ${target.label}` };
  let cloudError = '';
  try {
    folder.dispatch('load_elvar_models');
  } catch (error) {
    cloudError = String((error as { stderr?: string }).stderr ?? error).trim();
  }
  const answers = shell(snapshot, { get_available_accelerators: { ok: folder.dispatch('get_available_accelerators') }, load_elvar_models: { err: cloudError } });
  const open = (tab: string) => async (page: Page) => {
    await page.locator('.workspace-heading').waitFor();
    await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
    await page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
  };
  await shoot('settings-models', answers, open('models'));
  await shoot('settings-models-downloading', answers, async (page) => {
    await open('models')(page);
    await page.locator('.model-card.is-downloading').scrollIntoViewIfNeeded();
  });
  await shoot('settings-audio', answers, async (page) => {
    await open('audio')(page);
    await page.getByRole('button', { name: 'Start test' }).click();
    await page.locator('.test-mic-panel[data-state="running"]').waitFor();
    await page.waitForFunction(() => document.querySelector('.test-mic-meter-value')?.textContent !== '-100 dB', undefined, { timeout: 15_000 });
    await page.locator('.settings-modal-main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
  });
  await shoot('settings-hotkey', answers, async (page) => {
    await open('hotkey')(page);
    await page.getByRole('button', { name: 'Record hotkey' }).click();
    await page.keyboard.press('KeyA');
  });
  await shoot('settings-engine-models', answers, async (page) => {
    await open('engine')(page);
    await page.locator('.settings-modal-main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
  });
  await shoot('settings-model-picker', answers, async (page) => {
    await open('engine')(page);
    await page.getByRole('button', { name: 'Select active speech model' }).click();
  });
});

it('renders the accelerator choice with the GPU the back end found', async () => {
  // Mesa's CPU Vulkan driver (lavapipe) stands in for a GPU; ggml lists it only when it is named.
  const gpuFolder = freshDataFolder({ GGML_VK_VISIBLE_DEVICES: '0' });
  try {
    const snapshot = healthy(gpuFolder.dispatch<SetupSnapshot>('load_setup_snapshot'));
    snapshot.settings.displayName = 'Ada';
    const answers = shell(snapshot, { get_available_accelerators: { ok: gpuFolder.dispatch('get_available_accelerators') } });
    await shoot('settings-engine-accelerators', answers, async (page) => {
      await page.locator('.workspace-heading').waitFor();
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), 'engine');
      await page.locator('.settings-tab-content[data-tab="engine"]').waitFor();
      await page.locator('#whisper-accelerator').scrollIntoViewIfNeeded();
      await page.locator('#whisper-accelerator').click();
      await page.getByRole('option').first().waitFor();
    });
  } finally {
    gpuFolder.remove();
  }
});
