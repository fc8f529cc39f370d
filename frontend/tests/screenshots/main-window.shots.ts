// Renders every page of the main window, light and dark, at each shot size (shots.ts) into build/screenshots/.
import { it } from 'vitest';
import type { SetupSnapshot } from '@/main/store/types';
import { healthy } from '../pages/golden';
import { shell, useShots } from './shots';

const { shoot, folder: dataFolder } = useShots();

it('renders the main window', async () => {
  const folder = dataFolder();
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
  const noSound = structuredClone(recorded);
  Object.assign(noSound.controller, {
    state: 'NoSpeech',
    lastTranscript: { timestampUtc: `unix-ms:${now}`, processName: 'native-core', text: 'The microphone gave no sound.', id: 'no-sound' },
  });
  await shoot('home-no-sound', shell(noSound), async (page) => void (await page.getByText('Mic gave no sound').waitFor()));
  await shoot('history', shell(recorded), async (page) => {
    await page.getByRole('button', { name: 'Search and manage all history' }).click();
    await page.locator('.history-page').waitFor();
    // The page sits below the History tab's settings: show it from its top.
    await page.evaluate(() => document.querySelector('.history-page')?.scrollIntoView({ block: 'start' }));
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
  const folder = dataFolder();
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
  const folder = dataFolder();
  const snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  for (const tab of ['engine', 'tuning', 'history']) {
    await shoot(`settings-${tab}`, shell(snapshot), async (page) => {
      await page.locator('.workspace-heading').waitFor();
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
      await page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
    });
  }
  // On a desktop without a tray, General says what closing and starting at sign-in do there.
  await shoot('settings-engine-no-tray', shell(snapshot, { tray_host_present: { ok: false } }), async (page) => {
    await page.locator('.workspace-heading').waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail: 'engine' })));
    await page.getByText('This desktop has no system tray, so closing the window quits Torvel.').waitFor();
  });
});

it('renders the diagnostics, Torvy and overlay tabs', async () => {
  const snapshot = healthy(dataFolder().dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  snapshot.health.warnings = [`Voice activity model not found at ${snapshot.health.vadModelPath}.`];
  snapshot.settings.mascotEnabled = false;
  const open = (tab: string): Parameters<typeof shoot>[2] => async (page) => {
    await page.locator('.workspace-heading').waitFor();
    await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
    await page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
  };
  await shoot('settings-diagnostics', shell(snapshot), open('diagnostics'));
  await shoot('settings-diagnostics-files', shell(snapshot), async (page) => {
    await open('diagnostics')(page);
    await page.getByText('Advanced details').click();
    await page.locator('.diagnostics-advanced').scrollIntoViewIfNeeded();
  });
  await shoot('settings-torvy', shell(snapshot), open('torvy'));
  await shoot('settings-overlay', shell(snapshot), open('overlay'));
});

it('renders the dictation details in the Debug tab', async () => {
  const folder = dataFolder();
  const snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  snapshot.settings.displayName = 'Ada';
  const now = Date.now();
  snapshot.controller.lastDebug = {
    id: 'debug-1',
    startedAt: `unix-ms:${now - 4200}`,
    completedAt: `unix-ms:${now - 1800}`,
    state: 'completed',
    transcriptionEngine: 'parakeet',
    transcriptionModelPath: '/home/ada/.local/share/Torvel/models/parakeet-tdt-0.6b-v3-int8',
    language: 'en',
    target: { processName: 'thunderbird', windowTitle: 'Re: Friday', browserUrl: null, browserHost: null, appType: 'email' },
    rawModelOutput: 'thanks jon friday at two works for me',
    ruleInputText: 'thanks jon friday at two works for me',
    finalText: 'Thanks, John. Friday at 2 works for me.',
    phraseUsed: null,
    dictionaryReplacements: [{ stage: 'dictionary', label: 'jon → John', input: 'jon', output: 'John' }],
    vocabularyCorrections: [{ type: 'fuzzy', from: 'olama', to: 'Ollama', confidence: 92, reason: 'phonetic_match' }],
    textTransforms: [
      { stage: 'dictionary', label: 'Personal dictionary', input: 'thanks jon friday at two works for me', output: 'thanks John friday at two works for me' },
      { stage: 'times', label: 'Spoken times', input: 'thanks John friday at two works for me', output: 'thanks John friday at 2 works for me' },
    ],
    llmCalls: [],
    insertion: { attempted: true, succeeded: true, pending: false, error: null },
    dictionaryLearning: [],
    errors: [],
  };
  // A model kept deep in a long folder: its path wraps only after a separator.
  const longPath = {
    ...snapshot.controller.lastDebug,
    transcriptionEngine: 'whisper',
    transcriptionModelPath:
      '/home/ada.lovelace/.local/share/Torvel/models/imported-from-workstation/whisper-large-v3-turbo-multilingual-quantized-q8_0/ggml-large-v3-turbo-q8_0.bin',
  };
  for (const [name, debug] of [
    ['settings-debug', snapshot.controller.lastDebug],
    ['settings-debug-long-path', longPath],
    ['settings-debug-empty', null],
  ] as const) {
    const shown = structuredClone(snapshot);
    shown.controller.lastDebug = debug;
    await shoot(name, shell(shown), async (page) => {
      await page.locator('.workspace-heading').waitFor();
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail: 'debug' })));
      await page.locator('.dictation-details').waitFor();
    });
  }
});
