// The main window against snapshots the real back end wrote (see golden.ts).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

const pages = usePages();
let folder: DataFolder;
let fresh: SetupSnapshot;
let recorded: SetupSnapshot;
let foundJon: unknown;
const now = Date.now();

const ENTRIES = [
  { id: 'e-1', processName: 'Thunderbird', text: 'I met jon today', at: now - 60_000 },
  { id: 'e-2', processName: 'kate', text: 'Notes for the kate review', at: now - 120_000 },
  { id: 'e-3', processName: 'firefox', text: 'search terms here', at: now - 86_400_000 * 3 },
];

beforeAll(() => {
  folder = freshDataFolder();
  fresh = folder.dispatch<SetupSnapshot>('load_fast_setup_snapshot');
  for (const entry of ENTRIES) {
    folder.recordHistory({
      id: entry.id,
      timestampUtc: `unix-ms:${entry.at}`,
      processName: entry.processName,
      windowTitle: 'Window',
      browserUrl: null,
      browserHost: null,
      text: entry.text,
      durationMs: 3000,
      rawText: null,
    });
  }
  // The dispatcher does not save settings yet: the name is put in by hand.
  recorded = folder.dispatch<SetupSnapshot>('load_setup_snapshot');
  foundJon = folder.dispatch('search_history', { query: 'JON', maxHistory: 100 });
  recorded.settings.displayName = 'Ada';
});

afterAll(() => folder?.remove());

type Sent = { cmd: string; args: Record<string, unknown> };

async function sent(page: Page, command: string): Promise<Sent[]> {
  return page.evaluate(
    (name) =>
      (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd === name),
    command,
  );
}

function loads(snapshot: SetupSnapshot, more: Record<string, FixtureAnswer> = {}): Record<string, FixtureAnswer> {
  return {
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    load_elvar_models: { err: 'Unable to reach the Torvel Elvar model service: offline' },
    list_history_processes: { ok: folder.dispatch('list_history_processes') },
    ...more,
  };
}

describe('setup wizard', () => {
  it('opens on a fresh data folder, saves the name and starts the model download', async () => {
    const named = { ...fresh, settings: { ...fresh.settings, displayName: 'Ada' } };
    const downloading = structuredClone(named);
    downloading.models.install = { ...downloading.models.install, state: 'downloading', progress: 0.5, bytesReceived: 300_000_000, totalBytes: 600_000_000 };
    const { page, errors } = await pages.open('/index.html', {
      // The whole snapshot is never answered: its refresh each second during the download would
      // otherwise bring back this fixture's snapshot without the download.
      shell: loads(fresh, { save_settings: { ok: named }, install_model_preset: { ok: downloading }, load_setup_snapshot: { held: true } }),
    });
    const name = page.locator('#setup-display-name');
    await name.waitFor();
    expect(await page.locator('.setup-wizard-title').textContent()).toBe('Welcome to Torvel');
    const next = page.locator('.setup-wizard-primary');
    await name.fill('   ');
    expect(await next.isDisabled()).toBe(true);
    await name.press('Enter');
    expect(await sent(page, 'save_settings')).toEqual([]);
    await name.fill('  Ada ');
    await name.press('Enter');
    await page.getByText('Install Parakeet').waitFor();
    const saves = await sent(page, 'save_settings');
    expect(saves).toHaveLength(1);
    expect(saves[0]!.args.settings).toEqual({ ...fresh.settings, displayName: 'Ada' });
    expect(await page.locator('.setup-wizard-progress-fill').getAttribute('style')).toContain('width: 33%');
    await page.getByRole('button', { name: 'Download Parakeet' }).click();
    await page.getByText('Downloading Parakeet').waitFor();
    expect((await sent(page, 'install_model_preset'))[0]!.args).toEqual({
      modelId: 'parakeet-tdt-0.6b-v3-int8',
      useAsDefault: true,
    });
    expect(await page.locator('.setup-wizard-progress-fill').getAttribute('style')).toContain('width: 25%');
    expect(await page.locator('.setup-wizard-percent').textContent()).toBe('50%');
    expect(await page.getByRole('button', { name: 'Back' }).isDisabled()).toBe(true);
    expect(errors).toEqual([]);
  });

  it('walks the six steps and saves only what changed', async () => {
    const ready = healthy(fresh);
    ready.health.warnings = ['Microphone permission was not confirmed.'];
    const saved = structuredClone(ready);
    saved.settings.overlayAppearance = 'minimal';
    const { page, errors } = await pages.open('/index.html', {
      shell: loads(ready, { save_settings: { ok: saved } }),
    });
    await page.getByRole('button', { name: 'Run Setup' }).click();
    await page.locator('#setup-display-name').fill('Ada');
    const next = page.locator('.setup-wizard-primary');
    const title = page.locator('.setup-wizard-title');
    await next.click();
    await page.getByText('Parakeet is ready').waitFor();
    for (const expected of ['Check your microphone', 'Pick your dictation hotkey', 'Choose your overlay']) {
      await next.click();
      await expect.poll(() => title.textContent()).toBe(expected);
    }
    await page.getByRole('radio', { name: /Minimal/ }).click();
    await page.getByRole('button', { name: 'Top right' }).click();
    await page.getByRole('button', { name: 'Back' }).click();
    await expect.poll(() => title.textContent()).toBe('Pick your dictation hotkey');
    await next.click();
    await next.click();
    await expect.poll(() => title.textContent()).toBe("You're ready");
    expect(await page.locator('.setup-wizard-description').textContent()).toBe('Hold Ctrl + Super anywhere while you speak, and let go to insert the text.');
    const saves = await sent(page, 'save_settings');
    expect(saves.map((call) => call.args.settings)).toEqual([
      { ...ready.settings, displayName: 'Ada' },
      { ...ready.settings, overlayAppearance: 'minimal', overlayAlwaysVisible: false, overlayPosition: 'top-right' },
    ]);
    await page.getByRole('button', { name: 'Start dictating' }).click();
    await page.locator('.setup-wizard').waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
  });
});

describe('setup wizard, closed by the user', () => {
  async function emitSetup(page: Page, snapshot: SetupSnapshot) {
    await page.evaluate(
      (payload) =>
        (window as unknown as { __fakeShell: { emit(n: string, p: unknown): void } }).__fakeShell.emit('setup-changed-event', { snapshot: payload }),
      snapshot as unknown,
    );
  }
  const named = (snapshot: SetupSnapshot, name: string) => ({ ...snapshot, settings: { ...snapshot.settings, displayName: name } });

  it('stays closed across refreshes and opens again only when setup newly becomes required', async () => {
    const { page, errors } = await pages.open('/index.html', { shell: loads(fresh) });
    const wizard = page.locator('.setup-wizard');
    await wizard.waitFor();
    await wizard.getByRole('button', { name: 'Close' }).click();
    await wizard.waitFor({ state: 'detached' });
    // A refresh that still finds setup required leaves it closed, and the settings stay reachable.
    await emitSetup(page, named(fresh, 'Bo'));
    await page.getByRole('heading', { name: 'Welcome back, Bo' }).waitFor();
    expect(await wizard.count()).toBe(0);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.settings-tab-content').waitFor();
    expect(await wizard.count()).toBe(0);
    await page.keyboard.press('Escape');
    // Set up, then required again: that is news, so the wizard comes back.
    await emitSetup(page, named(healthy(fresh), 'Cy'));
    await page.getByRole('heading', { name: 'Welcome back, Cy' }).waitFor();
    expect(await wizard.count()).toBe(0);
    await emitSetup(page, named(fresh, 'Cy'));
    await wizard.waitFor();
    expect(errors).toEqual([]);
  });

  it('after an offline download shows what failed, opens the models folder, and takes a model copied in by hand', async () => {
    const message =
      'Could not download Silero VAD: the network could not be reached (Could not resolve host: huggingface.co). ' +
      `To install Parakeet V3 by hand, copy its files into ${fresh.health.modelsDirectory}; Torvel finds them by itself.`;
    const failed = named(structuredClone(fresh), 'Ada');
    failed.models.install = { ...failed.models.install, state: 'failed', presetId: 'parakeet-tdt-0.6b-v3-int8', message, progress: null };
    const { page, errors } = await pages.open('/index.html', {
      shell: loads(failed, { 'plugin:opener|open_path': { ok: null } }),
    });
    const title = page.locator('.setup-wizard-title');
    await expect.poll(() => title.textContent()).toBe('Download failed');
    expect(await page.locator('.setup-wizard-error').textContent()).toBe(message);
    expect(await page.locator('.setup-wizard-description').textContent()).toBe(
      'Try again, or put the model files in place by hand as described below.',
    );
    expect(await page.getByRole('button', { name: 'Try again' }).count()).toBe(1);
    await page.getByRole('button', { name: 'Open models folder' }).click();
    await expect.poll(async () => (await sent(page, 'plugin:opener|open_path')).map((call) => call.args)).toEqual([
      { path: fresh.health.modelsDirectory },
    ]);
    // The files copied in by hand are found; the old failure no longer speaks.
    const copied = healthy(failed);
    await emitSetup(page, copied);
    await expect.poll(() => title.textContent()).toBe('Parakeet is ready');
    expect(await page.getByRole('button', { name: 'Continue' }).count()).toBe(1);
    expect(await page.getByText('Download failed').count()).toBe(0);
    expect(await page.locator('.setup-wizard-error').count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe('home', () => {
  it('shows the recorded entries, the statistics and the greeting', async () => {
    const { page, errors } = await pages.open('/index.html', { shell: loads(healthy(recorded)) });
    await page.getByRole('heading', { name: 'Welcome back, Ada' }).waitFor();
    expect(await page.locator('.home-row-text').allTextContents()).toEqual(ENTRIES.map((entry) => entry.text));
    expect(await page.locator('.home-day-label').first().textContent()).toBe('Today');
    const stats = await page.locator('.stat-row-value').allTextContents();
    expect(stats).toEqual(['12', '3', '80', '1']);
    expect(await page.getByText('active today!').count()).toBe(1);
    expect(await page.locator('.streak-cell[data-today]').getAttribute('data-level')).toBe('2');
    expect(await page.locator('[aria-label="Setup health actions"]').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  // The sentences are the back end's own for each outcome of a dictation.
  it.each([
    ['Idle', null, 'Ready'],
    ['NoSpeech', 'Captured audio was too short to transcribe.', 'No speech'],
    ['NoSpeech', 'No speech was heard in the recording.', 'No speech'],
    ['NoSpeech', 'The microphone gave no sound.', 'Mic gave no sound'],
    ['NoMicrophone', 'No microphone was found.', 'No microphone'],
  ])('names the dictation state %s (%s) as %s', async (state, message, chip) => {
    const snapshot = healthy(recorded);
    snapshot.controller.state = state;
    snapshot.controller.lastTranscript =
      message === null ? null : { timestampUtc: `unix-ms:${now}`, processName: 'native-core', text: message, id: 'message' };
    const { page, errors } = await pages.open('/index.html', { shell: loads(snapshot) });
    const status = page.getByRole('group', { name: 'Dictation status' });
    await status.waitFor();
    expect(await status.locator('.home-chip').first().textContent()).toBe(chip);
    expect(errors).toEqual([]);
  });

  it('corrects a transcript and learns the replacement', async () => {
    const start = healthy(recorded);
    const corrected = healthy(folder.dispatch<SetupSnapshot>('correct_history_entry', { entryId: 'e-1', correctedText: 'I met John today' }));
    const learned = structuredClone(corrected);
    learned.settings.userDictionary = [{ kind: 'replacement', from: 'jon', to: 'John', aiLearned: true }];
    const { page, errors } = await pages.open('/index.html', {
      shell: loads(start, {
        correct_history_entry: { ok: corrected },
        save_settings: { ok: learned },
        show_dictionary_overlay: { ok: null },
      }),
    });
    await page.locator('.home-row').first().hover();
    await page.getByRole('button', { name: 'Edit transcript' }).first().click();
    const field = page.locator('#corrected-transcript');
    expect(await field.inputValue()).toBe('I met jon today');
    await field.fill('I met John today');
    await page.getByRole('button', { name: 'Save edit' }).click();
    await page.getByText('Learned jon \u2192 John.').waitFor();
    expect((await sent(page, 'correct_history_entry'))[0]!.args).toEqual({ entryId: 'e-1', correctedText: 'I met John today' });
    const save = (await sent(page, 'save_settings'))[0]!.args.settings as Record<string, unknown>;
    expect(save).toEqual({ ...corrected.settings, userDictionary: [{ kind: 'replacement', from: 'jon', to: 'John', aiLearned: true }] });
    expect((await sent(page, 'show_dictionary_overlay'))[0]!.args).toEqual({ message: 'Learned: jon \u2192 John' });
    expect(await page.locator('.home-row-text').first().textContent()).toBe('I met John today');
    expect(errors).toEqual([]);
  });

  it('asks before deleting and thanks only after the back end agreed', async () => {
    const start = healthy(recorded);
    const { page } = await pages.open('/index.html', {
      shell: loads(start, { delete_history_entry: { err: 'History entry was not found.' } }),
    });
    const row = page.locator('.home-row').nth(1);
    await row.hover();
    await row.getByRole('button', { name: 'Delete transcript' }).click();
    await page.locator('.confirm-danger').waitFor();
    expect(await page.getByText('Delete this transcript?').count()).toBe(1);
    await page.locator('.confirm-danger').click();
    await page.locator('.notice.error').waitFor();
    expect(await page.locator('.notice.error').textContent()).toBe('History entry was not found.');
    expect((await sent(page, 'delete_history_entry'))[0]!.args).toEqual({ entryId: 'e-2' });
    expect(await page.getByText('Transcript deleted').count()).toBe(0);
  });
});

describe('history', () => {
  async function openHistory(more: Record<string, FixtureAnswer> = {}) {
    const opened = await pages.open('/index.html', { shell: loads(healthy(recorded), more) });
    await opened.page.evaluate(() => localStorage.clear());
    await opened.page.getByRole('button', { name: 'Search and manage all history' }).click();
    await opened.page.locator('.history-page').waitFor();
    return opened;
  }

  it('searches the back end and filters by day', async () => {
    const { page, errors } = await openHistory({ search_history: { ok: foundJon } });
    const badge = page.locator('.history-page .panel').first().locator('.panel-head-aside span').first();
    await expect.poll(() => badge.textContent()).toBe('3 of 3');
    expect(await sent(page, 'search_history')).toEqual([]);
    await page.getByPlaceholder('Search text, app, site, or timestamp').fill('JON');
    await expect.poll(() => badge.textContent()).toBe('1 of 3');
    expect((await sent(page, 'search_history')).at(-1)!.args).toEqual({ query: 'JON', maxHistory: 100 });
    expect(await page.locator('.history-card-text').allTextContents()).toEqual(['I met jon today']);
    await page.getByRole('button', { name: 'Clear search' }).click();
    await expect.poll(() => badge.textContent()).toBe('3 of 3');
    const today = new Date();
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    await page.locator('#history-from').fill(key);
    await expect.poll(() => page.locator('.history-card').count()).toBeLessThan(3);
    await page.locator('#history-to').fill('2000-01-01');
    await page.getByText('No matching history entries.').waitFor();
    expect(errors).toEqual([]);
  });

  it('shows only the answer to the newest search, whatever order the answers come in', async () => {
    const { page } = await openHistory({ search_history: { held: true } });
    const field = page.getByPlaceholder('Search text, app, site, or timestamp');
    await field.fill('jon');
    await expect.poll(async () => (await sent(page, 'search_history')).length).toBe(1);
    await field.fill('kate');
    await expect.poll(async () => (await sent(page, 'search_history')).length).toBe(2);
    const [older, newer] = (await sent(page, 'search_history')) as (Sent & { id: number })[];
    expect(newer!.args).toEqual({ query: 'kate', maxHistory: 100 });
    const answer = (id: number, value: unknown) =>
      page.evaluate(
        ([call, found]) => (window as unknown as { __fakeShell: { answer(id: number, v: unknown): void } }).__fakeShell.answer(call as number, found),
        [id, value] as const,
      );
    const kate = recorded.history.filter((entry) => entry.processName === 'kate');
    const jon = recorded.history.filter((entry) => entry.text.includes('jon'));
    await answer(newer!.id, kate);
    await expect.poll(() => page.locator('.history-card-text').allTextContents()).toEqual(['Notes for the kate review']);
    await answer(older!.id, jon);
    // Two frames later the late answer has had every chance to show.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.locator('.history-card-text').allTextContents()).toEqual(['Notes for the kate review']);
    expect(await page.getByText('Searching history…').count()).toBe(0);
  });

  it('filters by application through the back end, whose list is case-blind', async () => {
    const found = folder.dispatch('search_history', { query: '', appFilter: 'KATE', maxHistory: 100 });
    const { page } = await openHistory({ search_history: { ok: found } });
    await page.getByRole('button', { name: 'All apps' }).click();
    expect(await page.getByRole('menuitemradio').allTextContents()).toEqual(['All apps', 'firefox', 'kate', 'Thunderbird']);
    await page.getByRole('menuitemradio', { name: 'kate' }).click();
    await expect.poll(async () => (await sent(page, 'search_history')).length).toBe(1);
    expect((await sent(page, 'search_history'))[0]!.args).toEqual({ query: '', appFilter: 'kate', maxHistory: 100 });
    await expect.poll(() => page.locator('.history-card-text').allTextContents()).toEqual(['Notes for the kate review']);
  });

  it('does nothing after a cancelled export chooser and deletes after confirming', async () => {
    const { page } = await openHistory({
      'plugin:dialog|save': { ok: null },
      delete_history_entry: { ok: healthy(recorded) },
    });
    await page.getByRole('button', { name: 'Export CSV' }).click();
    await expect.poll(async () => (await sent(page, 'plugin:dialog|save')).length).toBe(1);
    expect((await sent(page, 'plugin:dialog|save'))[0]!.args).toMatchObject({ defaultPath: 'torvel-history.csv' });
    expect(await sent(page, 'export_history')).toEqual([]);
    await page.getByRole('button', { name: 'Delete transcript' }).first().click();
    await page.getByRole('button', { name: 'Delete entry' }).click();
    await page.getByText('History entry deleted', { exact: true }).first().waitFor();
    expect((await sent(page, 'delete_history_entry'))[0]!.args).toEqual({ entryId: 'e-1' });
  });
});
