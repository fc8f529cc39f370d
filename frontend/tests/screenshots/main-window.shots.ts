// Renders every page of the main window, light and dark, at 1280×800 into build/screenshots/.
import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, healthy, type DataFolder } from '../pages/golden';
import { distDir, fakeShell, launchBrowser, startStaticServer, type Browser, type FixtureAnswer, type StaticServer } from '../pages/harness';

const out = new URL('../../../build/screenshots/', import.meta.url).pathname;
let browser: Browser;
let server: StaticServer;
let folder: DataFolder;

beforeAll(async () => {
  mkdirSync(out, { recursive: true });
  [browser, server] = await Promise.all([launchBrowser(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']), startStaticServer(distDir)]);
  folder = freshDataFolder();
});
afterAll(async () => {
  folder?.remove();
  await Promise.all([browser?.close(), server?.close()]);
});

function shell(snapshot: SetupSnapshot, more: Record<string, FixtureAnswer> = {}): Record<string, FixtureAnswer> {
  return {
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    list_history_processes: { ok: [...new Set(snapshot.history.map((entry) => entry.processName))] },
    ...more,
  };
}

async function shoot(name: string, answers: Record<string, FixtureAnswer>, prepare: (page: Page) => Promise<void>) {
  for (const theme of ['light', 'dark'] as const) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript((value) => localStorage.setItem('torvel.theme', value), theme);
    await page.addInitScript(fakeShell, answers);
    await page.goto(`${server.origin}/index.html`, { waitUntil: 'load' });
    await prepare(page);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(900);
    await page.screenshot({ path: `${out}${name}-${theme}.png` });
    await page.close();
  }
}

it('renders the main window', async () => {
  const fresh = folder.dispatch<SetupSnapshot>('load_fast_setup_snapshot');
  const now = Date.now();
  const texts = [
    ['kate', 'Draft the release notes for version 0.1.18 and send them to the team before lunch.', 'draft the release notes for version zero one eighteen and send them to the team before lunch'],
    ['thunderbird', 'Thanks, Jon. Friday at 2 works for me.', null],
    ['firefox', 'Search for noise-cancelling headphones under 200 euros', null],
    ['konsole', 'git log --oneline', null],
    ['kate', 'Remember to water the plants.', null],
  ] as const;
  texts.forEach(([processName, text, rawText], index) =>
    folder.recordHistory({
      id: `s-${index}`,
      timestampUtc: `unix-ms:${now - index * 5_400_000 - (index > 2 ? 86_400_000 : 0)}`,
      processName,
      windowTitle: 'Window',
      browserUrl: null,
      browserHost: processName === 'firefox' ? 'search.example.org' : null,
      text,
      durationMs: 2500 + index * 700,
      rawText,
    }),
  );
  const recorded = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  recorded.settings.displayName = 'Ada';
  // Give the grid a few earlier days, as weeks of use would.
  for (let back = 1; back < 20; back += 1) {
    if (back % 4 === 3) continue;
    const date = new Date(now - back * 86_400_000);
    const key = `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
    recorded.stats.days.push({ dayKey: key, dictations: (back * 3) % 10, words: back * 40, durationMs: back * 20_000 });
  }

  await shoot('loading', { load_fast_setup_snapshot: { err: 'Torvel is still starting' }, load_setup_snapshot: { err: 'Torvel is still starting' } }, async () => {});
  await shoot('home', shell(recorded), async (page) => void (await page.locator('.home-grid').waitFor()));
  const empty = healthy(fresh);
  empty.settings.displayName = 'Ada';
  await shoot('home-empty', shell(empty), async (page) => void (await page.locator('.home-empty').waitFor()));
  const pending = structuredClone(recorded);
  Object.assign(pending.controller, { state: 'FocusLost', pendingTextAvailable: true, canInsertPending: true, canCopyPending: true, canDiscardPending: true, pendingFinalText: 'Thanks, Jon. Friday at 2 works for me.', retryAvailable: true });
  await shoot('home-pending', shell(pending), async (page) => void (await page.locator('.priority-banner').waitFor()));
  await shoot('history', shell(recorded), async (page) => {
    await page.getByRole('button', { name: 'Search and manage all history' }).click();
    await page.locator('.history-page').waitFor();
  });

  const downloading = structuredClone(fresh);
  downloading.settings.displayName = 'Ada';
  downloading.models.install = { ...downloading.models.install, state: 'downloading', progress: 0.42, bytesReceived: 252_000_000, totalBytes: 600_000_000, message: 'Downloading Parakeet V3' };
  const failedInstall = structuredClone(downloading);
  failedInstall.models.install = { ...failedInstall.models.install, state: 'failed', message: 'Unable to download model: connection reset' };
  // Ready but unnamed, with a warning, so that "Run Setup" opens the wizard at its first step.
  const unnamed = structuredClone(recorded);
  unnamed.settings.displayName = '';
  unnamed.health.warnings = ['Microphone permission was not confirmed.'];
  const named = structuredClone(unnamed);
  named.settings.displayName = 'Ada';
  const opening: Array<[string, SetupSnapshot]> = [
    ['welcome', fresh],
    ['model', { ...fresh, settings: { ...fresh.settings, displayName: 'Ada' } }],
    ['model-downloading', downloading],
    ['model-failed', failedInstall],
  ];
  for (const [step, snapshot] of opening) {
    await shoot(`wizard-${step}`, shell(snapshot), async (page) => void (await page.locator('.setup-wizard').waitFor()));
  }
  const walked = ['microphone', 'hotkey', 'overlay', 'done'];
  for (const [index, step] of walked.entries()) {
    await shoot(`wizard-${step}`, shell(unnamed, { save_settings: { ok: named } }), async (page) => {
      await page.getByRole('button', { name: 'Run Setup' }).click();
      await page.locator('#setup-display-name').fill('Ada');
      for (let i = 0; i < index + 2; i += 1) {
        await page.locator('.setup-wizard-primary').click();
        await page.waitForTimeout(150);
      }
    });
  }
});

it('renders the list pages', async () => {
  const snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  snapshot.settings.userDictionary = [
    { kind: 'replacement', from: 'jon', to: 'John', aiLearned: true },
    { kind: 'replacement', from: 'olama', to: 'Ollama', aiLearned: false },
    { kind: 'vocabulary', word: 'Kubernetes', aiLearned: false },
    { kind: 'replacement', from: 'new relic', to: 'New Relic', aiLearned: false },
    { kind: 'replacement', from: 'New Relic ', to: 'NewRelic', aiLearned: false },
    { kind: 'vocabulary', word: 'Acme Q4', aiLearned: true },
  ];
  await shoot('dictionary', shell(snapshot), async (page) => {
    await page.getByRole('button', { name: 'Dictionary', exact: true }).click();
    await page.locator('.dictionary-page').waitFor();
  });
  await shoot('dictionary-editor', shell(snapshot), async (page) => {
    await page.getByRole('button', { name: 'Dictionary', exact: true }).click();
    await page.getByRole('button', { name: 'Add entry' }).click();
    await page.locator('#dictionary-editor-to').fill('NR');
    await page.locator('#dictionary-editor-to').press('Enter');
  });
  snapshot.settings.phrases = [
    { phrase: 'my email', text: 'ada@example.com' },
    { phrase: 'calendar link', text: 'https://cal.example.com/ada/30min' },
    { phrase: 'sig', text: 'Best regards,\nAda Lovelace\nAnalytical Engines Ltd.' },
    { phrase: 'Sig ', text: 'Cheers, Ada' },
  ];
  await shoot('phrases', shell(snapshot), async (page) => {
    await page.getByRole('button', { name: 'Phrases', exact: true }).click();
    await page.locator('.phrases-page').waitFor();
  });
  await shoot('phrases-editor', shell(snapshot), async (page) => {
    await page.getByRole('button', { name: 'Phrases', exact: true }).click();
    await page.getByRole('button', { name: 'Add phrase' }).click();
    await page.locator('#phrase-editor-say').fill('address');
    await page.locator('#phrase-editor-insert').fill('12 Example Street\nLondon');
  });
  snapshot.settings.recipes = [
    { id: 'r-1', name: 'Fix grammar', description: 'Cleans up grammar without changing meaning.', prompt: "Fix grammar and punctuation in the user's text. Preserve voice and meaning. Return only the corrected text." },
    { id: 'r-2', name: 'Shorten', prompt: 'Make the text half as long. Keep every fact.' },
  ];
  await shoot('recipes', shell(snapshot), async (page) => {
    await page.getByRole('button', { name: 'Recipes', exact: true }).click();
    await page.locator('.recipes-page').waitFor();
  });
  await shoot('recipes-trial', shell(snapshot, { run_recipe: { ok: 'We should ship it soon.' } }), async (page) => {
    await page.getByRole('button', { name: 'Recipes', exact: true }).click();
    await page.getByRole('button', { name: 'Try it' }).first().click();
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await page.getByText('We should ship it soon.', { exact: true }).last().waitFor();
  });
});

it('renders the settings tabs', async () => {
  const snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  for (const tab of ['engine', 'tuning', 'history']) {
    await shoot(`settings-${tab}`, shell(snapshot), async (page) => {
      await page.locator('.workspace-heading').waitFor();
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
      await page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
    });
  }
});

it('renders the speech model, audio and hotkey tabs', async () => {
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
