// The De-Torvel page and the sidebar's De-Torvel controls against snapshots, Ollama lists and
// benchmark results that the real back end wrote (see golden.ts and detorvel-fixtures.ts).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { AiPostProcessingSettings } from '@/lib/api/bindings';
import type { SetupSnapshot } from '@/main/store/types';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { ollamaSettings, startOllamaHost, writeCleanupGoldens, type CleanupGoldens, type OllamaHost } from './detorvel-fixtures';
import { usePages } from './session';

const pages = usePages();
let folder: DataFolder;
let host: OllamaHost;
let base: SetupSnapshot;
let goldens: CleanupGoldens;

beforeAll(async () => {
  folder = freshDataFolder();
  host = await startOllamaHost();
  base = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  goldens = writeCleanupGoldens(folder, host, base.settings.aiPostProcessing!);
});

afterAll(() => {
  host?.stop();
  folder?.remove();
});

afterEach(() => pages.closeAll());

type Sent = { cmd: string; args: Record<string, unknown> };

function sentOf(page: Page, command: string): Promise<Sent[]> {
  return page.evaluate(
    (name) => (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd === name),
    command,
  );
}

function emitSetup(page: Page, snapshot: SetupSnapshot): Promise<void> {
  return page.evaluate(
    (payload) => (window as unknown as { __fakeShell: { emit(n: string, p: unknown): void } }).__fakeShell.emit('setup-changed-event', { snapshot: payload }),
    snapshot,
  );
}

async function savedAi(page: Page): Promise<AiPostProcessingSettings[]> {
  return (await sentOf(page, 'save_settings')).map((call) => (call.args.settings as { aiPostProcessing: AiPostProcessingSettings }).aiPostProcessing);
}

/** The real snapshot with the clean-up on a local model; the preferred model installed and verified when `ready`. */
function localSnapshot(ready: boolean, change: (snapshot: SetupSnapshot) => void = () => undefined): SetupSnapshot {
  const snapshot = structuredClone(base);
  Object.assign(snapshot.settings.aiPostProcessing!, { enabled: true, provider: 'local' });
  snapshot.detorvel.provider = 'local';
  if (ready) for (const model of [snapshot.detorvel.localModel, snapshot.detorvel.localModels[0]!]) Object.assign(model, { installed: true, verified: true });
  change(snapshot);
  return snapshot;
}

async function openPage(snapshot: SetupSnapshot, more: Record<string, FixtureAnswer> = {}, clock?: { fixedTime: number }) {
  const opened = await pages.open('/index.html', {
    clock,
    shell: {
      load_fast_setup_snapshot: { ok: snapshot },
      load_setup_snapshot: { ok: snapshot },
      load_controller_snapshot: { ok: snapshot.controller },
      load_elvar_models: { err: 'Elvar model service returned HTTP 503.' },
      save_settings: { echoSettings: snapshot },
      ...more,
    },
  });
  await opened.page.locator('nav[aria-label="Torvel sections"] [data-section="ai"]').click();
  await opened.page.locator('.detorvel-page').waitFor();
  return opened;
}

describe('De-Torvel page', () => {
  it('switches the source to Ollama in the draft and saves it from the save bar', async () => {
    const { page, errors } = await openPage(localSnapshot(false));
    expect(await page.locator('.section-hero-title').textContent()).toBe('Say it messy. Get it clean');
    expect(await page.locator('.panel--lead .panel-description').textContent()).toBe(
      'On. Every dictation is cleaned up by Local (Gemma 3 4B IT Q4_K_M).',
    );
    expect(await page.locator('.detorvel-source-live').count()).toBe(1);
    await page.getByRole('radio', { name: /Ollama/ }).click();
    await page.locator('.sticky-save-bar').waitFor();
    expect(await page.locator('.panel--lead .panel-head').textContent()).toContain('Unsaved changes');
    expect(await page.locator('.detorvel-source-config-head').textContent()).toBe('Ollama hostConfigured');
    expect(await page.getByRole('button', { name: 'Run cleanup' }).isDisabled()).toBe(true);
    expect(await page.getByText('Save changes first to test the new configuration.').count()).toBe(1);
    // The sidebar marks the unsaved edit once another section shows.
    await page.getByRole('button', { name: 'Save changes' }).click();
    await page.locator('.sticky-save-bar').waitFor({ state: 'detached' });
    const [saved] = await savedAi(page);
    expect(saved).toMatchObject({ provider: 'ollama', timeoutMs: 60000, localRuntime: 'in-process', ollamaModel: 'gemma3:4b' });
    expect(errors).toEqual([]);
  });

  it('discards edits of the writing styles and strength', async () => {
    const { page } = await openPage(localSnapshot(true));
    const email = page.getByRole('radiogroup', { name: 'Email' });
    await email.getByRole('radio', { name: 'Very casual' }).click();
    expect(await page.locator('.writing-style-row').nth(1).locator('.writing-style-sample').textContent()).toBe(
      "Example: thanks for the update. I'll review the draft tonight",
    );
    // A style change alone keeps the trial run usable.
    expect(await page.getByRole('button', { name: 'Run cleanup' }).isDisabled()).toBe(false);
    await page.getByRole('radiogroup', { name: 'Cleanup strength' }).getByRole('radio', { name: 'Polished' }).click();
    expect(await page.getByRole('button', { name: 'Run cleanup' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Discard' }).click();
    await page.locator('.sticky-save-bar').waitFor({ state: 'detached' });
    expect(await email.getByRole('radio', { name: 'Formal' }).getAttribute('aria-checked')).toBe('true');
    expect(await savedAi(page)).toEqual([]);
  });

  it('follows a download through its events and cancels it', async () => {
    const downloading = localSnapshot(false, (snapshot) => {
      snapshot.detorvel.install = { ...snapshot.detorvel.install, state: 'downloading', modelId: snapshot.detorvel.localModel.id, progress: null, bytesReceived: 0, totalBytes: null, message: null };
    });
    const { page, errors } = await openPage(downloading, { cancel_detorvel_model_install: { ok: downloading } });
    const progress = page.locator('.detorvel-progress');
    expect(await progress.locator('.detorvel-progress-label').textContent()).toBe('Preparing');
    expect(await progress.textContent()).toContain('Downloading local model...');
    expect(await page.getByRole('button', { name: 'Installing...' }).isDisabled()).toBe(true);
    expect(await page.locator('.detorvel-model-card.selected').textContent()).toContain('Installing');
    const later = structuredClone(downloading);
    later.detorvel.install = { ...later.detorvel.install, progress: 0.42, bytesReceived: 1_046_000_000, totalBytes: 2_489_758_112, message: 'Downloading Gemma 3 4B IT Q4_K_M' };
    await emitSetup(page, later);
    await expect.poll(() => progress.locator('.detorvel-progress-label').textContent()).toBe('42%');
    expect(await progress.textContent()).toContain('998 MB received');
    expect(await progress.textContent()).toContain('2.3 GB total');
    await page.getByRole('button', { name: 'Cancel download' }).click();
    await page.getByText('Cancelling De-Torvel model download').waitFor();
    expect((await sentOf(page, 'cancel_detorvel_model_install')).length).toBe(1);
    expect(errors).toEqual([]);
  });

  it('installs the selected model before it is saved', async () => {
    const snapshot = localSnapshot(true);
    const { page } = await openPage(snapshot, { install_detorvel_model: { ok: snapshot } });
    await page.locator('.detorvel-model-card').nth(1).click();
    expect(await page.locator('.detorvel-status').textContent()).toContain(
      'Save De-Torvel settings to switch from Gemma 3 4B IT Q4_K_M to Llama 3.2 3B Instruct Q4_K_M.',
    );
    expect(await page.getByRole('button', { name: 'Delete' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Download selected model' }).click();
    await page.getByText('Started Llama 3.2 3B Instruct Q4_K_M install').waitFor();
    expect((await sentOf(page, 'install_detorvel_model')).map((call) => call.args)).toEqual([{ modelId: 'llama-3.2-3b-instruct-q4-k-m' }]);
  });

  it('deletes a local model only after the user confirms', async () => {
    const snapshot = localSnapshot(true);
    const deleted = localSnapshot(false);
    const { page, errors } = await openPage(snapshot, { delete_detorvel_model: { ok: deleted } });
    expect(await page.locator('.detorvel-status').textContent()).toContain('Local cleanup ready');
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    const dialog = page.locator('.confirm-dialog');
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('Delete Gemma 3 4B IT Q4_K_M?');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await sentOf(page, 'delete_detorvel_model')).toEqual([]);
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.locator('.confirm-dialog').getByRole('button', { name: 'Delete model' }).click();
    await page.getByText('Gemma 3 4B IT Q4_K_M deleted').waitFor();
    expect((await sentOf(page, 'delete_detorvel_model')).map((call) => call.args)).toEqual([{ modelId: 'gemma-3-4b-it-q4-k-m' }]);
    // The program broadcasts the snapshot a model command answers with.
    await emitSetup(page, deleted);
    await expect.poll(() => page.locator('.detorvel-status').textContent()).toContain('Local model not installed');
    expect(errors).toEqual([]);
  });

  it('shows a failed delete as an error toast and stays usable', async () => {
    const { page } = await openPage(localSnapshot(true), { delete_detorvel_model: { err: 'A De-Torvel model operation is already in progress.' } });
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.locator('.confirm-dialog').getByRole('button', { name: 'Delete model' }).click();
    await page.getByText('A De-Torvel model operation is already in progress.').waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Delete', exact: true }).isDisabled()).toBe(false);
  });

  it('keeps a typed API key away from password managers and tests the draft with it', async () => {
    const snapshot = structuredClone(base);
    Object.assign(snapshot.settings.aiPostProcessing!, { provider: 'azure', endpoint: 'http://127.0.0.1:9' });
    const { page } = await openPage(snapshot, { test_azure_openai_connection: { err: 'Azure OpenAI request failed: could not connect' } });
    const key = page.locator('#ai-key');
    expect([await key.getAttribute('type'), await key.getAttribute('autocomplete')]).toEqual(['password', 'new-password']);
    expect(await page.getByRole('button', { name: 'Test Azure connection' }).isDisabled()).toBe(true);
    expect(await page.locator('.detorvel-source-config-head').textContent()).toContain('Key missing');
    await key.fill('sk-typed');
    expect(await page.locator('.detorvel-source-config-head').textContent()).toContain('Key ready to save');
    await page.getByRole('button', { name: 'Test Azure connection' }).click();
    await page.getByText('Connection failed', { exact: true }).waitFor();
    expect(await page.getByText('Azure OpenAI connection failed', { exact: true }).count()).toBe(1);
    const [call] = await sentOf(page, 'test_azure_openai_connection');
    expect((call!.args.settings as AiPostProcessingSettings).apiKey).toBe('sk-typed');
  });

  it('loads the Ollama host models, tests the connection and benchmarks the selected model', async () => {
    const snapshot = structuredClone(base);
    snapshot.settings.aiPostProcessing = ollamaSettings(snapshot.settings.aiPostProcessing!, host.endpoint);
    snapshot.settings.aiPostProcessing.ollamaModel = 'mistral';
    snapshot.detorvel.provider = 'ollama';
    const { page, errors } = await openPage(snapshot, {
      list_ollama_models: { ok: goldens.models },
      test_ollama_connection: { ok: goldens.connection },
      run_detorvel_benchmark: { ok: goldens.benchmark },
    });
    expect(await page.getByText('Recommended model', { exact: true }).count()).toBe(1);
    await page.getByRole('button', { name: 'Load installed models' }).click();
    await page.getByText('Loaded 2 Ollama models').waitFor();
    expect(await page.getByText('Recommended model', { exact: true }).count()).toBe(0);
    // The host lacks the draft's model: the recommended one takes its place, unsaved.
    expect(await page.locator('#ollama-model').textContent()).toContain('gemma3:4b');
    await page.locator('.sticky-save-bar').waitFor();

    await page.getByRole('button', { name: 'Test Ollama connection' }).click();
    await page.getByText(goldens.connection).waitFor();

    await page.locator('.detorvel-advanced > summary').click();
    await page.getByRole('button', { name: 'Benchmark loaded Ollama models' }).waitFor();
    await page.getByRole('button', { name: 'Benchmark selected model' }).click();
    const score = `${Math.round(goldens.benchmark.models[0]!.score)}%`;
    await page.getByText(`Benchmark complete: ${score}`).waitFor();
    const [run] = await sentOf(page, 'run_detorvel_benchmark');
    expect(run!.args).toMatchObject({ modelNames: null, settings: { provider: 'ollama', ollamaModel: 'gemma3:4b' } });
    const card = page.locator('.benchmark-model');
    const model = goldens.benchmark.models[0]!;
    expect(await card.locator('.benchmark-model-title').textContent()).toBe('gemma3:4b');
    expect(await card.locator('.tile-value').allTextContents()).toEqual([`${model.passed}/${model.total}`, String(model.failed), `${Math.round(model.durationMs / 1000)}s`]);
    expect(await page.locator('.detorvel-advanced-head--row').textContent()).toBe(`Model benchmark${score} style match`);
    expect(await card.locator('.benchmark-case').count()).toBe(model.total);
    await page.getByText('Show only failures').click();
    await expect.poll(() => card.locator('.benchmark-case').count()).toBe(model.failed);
    expect(await card.locator('.benchmark-case-issues').first().textContent()).toBe('added words');
    expect(await card.locator('.benchmark-group-count').first().textContent()).toMatch(/^0\/\d+$/);

    // Another source removes the section; coming back shows it closed.
    await page.getByRole('radio', { name: /Azure OpenAI/ }).click();
    expect(await page.locator('.detorvel-advanced').count()).toBe(0);
    await page.getByRole('radio', { name: /Ollama/ }).click();
    expect(await page.locator('.detorvel-advanced').getAttribute('open')).toBeNull();
    expect(errors).toEqual([]);
  });

  it('reads a perfect run as all passed with failures only', async () => {
    const snapshot = structuredClone(base);
    snapshot.settings.aiPostProcessing = ollamaSettings(snapshot.settings.aiPostProcessing!, host.endpoint);
    const { page } = await openPage(snapshot, { run_detorvel_benchmark: { ok: goldens.perfect } });
    await page.locator('.detorvel-advanced > summary').click();
    await page.getByRole('button', { name: 'Benchmark selected model' }).click();
    await page.locator('.benchmark-results').waitFor();
    await page.getByText('Show only failures').click();
    await page.getByText('All benchmark cases passed.').waitFor();
  });

  it('shows a failed benchmark and keeps the page usable', async () => {
    const snapshot = localSnapshot(true);
    const { page } = await openPage(snapshot, { run_detorvel_benchmark: { err: 'The local cleanup helper is not running.' } });
    await page.locator('.detorvel-advanced > summary').click();
    await page.getByRole('button', { name: 'Benchmark selected model' }).click();
    await page.getByText('Benchmark failed', { exact: true }).first().waitFor();
    expect(await page.locator('.detorvel-advanced [role="alert"]').textContent()).toContain('The local cleanup helper is not running.');
    expect(await page.getByRole('button', { name: 'Benchmark selected model' }).isDisabled()).toBe(false);
  });
});

describe('sidebar De-Torvel controls', () => {
  it('marks the clean-up paused while its restored endpoint waits for confirmation', async () => {
    for (const [waiting, state] of [
      [true, 'Paused'],
      [false, 'On'],
    ] as const) {
      const snapshot = localSnapshot(false, (s) => {
        Object.assign(s.settings.aiPostProcessing!, { provider: 'ollama', ollamaEndpoint: 'http://10.1.2.3:11434', ollamaModel: 'gemma3:4b' });
        if (waiting) s.detorvel.unconfirmedOllamaEndpoint = 'http://10.1.2.3:11434';
      });
      const { page } = await openPage(snapshot);
      const item = page.locator('nav[aria-label="Torvel sections"] [data-section="ai"]');
      expect(await item.locator('.nav-state-badge').textContent()).toBe(state);
      expect(await item.getAttribute('aria-label')).toBe(`De-Torvel, ${state}`);
    }
  });

  it('turns the clean-up on with a chosen model in one save', async () => {
    const snapshot = localSnapshot(true);
    snapshot.settings.aiPostProcessing!.enabled = false;
    const { page, errors } = await openPage(snapshot);
    const trigger = page.locator('.sidebar-llm-trigger');
    expect(await trigger.getAttribute('aria-label')).toBe('De-Torvel is off. Select De-Torvel LLM');
    expect(await trigger.locator('.sidebar-model-label').textContent()).toBe('Off');
    expect(await page.locator('.sidebar-llm-row').count()).toBe(0);
    await trigger.click();
    const menu = page.locator('.sidebar-llm-menu');
    expect(await menu.locator('.sidebar-llm-item').allInnerTexts()).toHaveLength(6);
    await menu.getByRole('menuitem', { name: /Best/ }).click();
    await expect.poll(async () => (await savedAi(page)).length).toBe(1);
    expect((await savedAi(page))[0]).toMatchObject({ enabled: true, provider: 'local', localModelId: 'gemma-3-4b-it-q4-k-m' });
    await expect.poll(() => trigger.locator('.sidebar-model-label').textContent()).toBe('Best');
    expect(errors).toEqual([]);
  });

  it('opens the De-Torvel page for a model that needs setting up', async () => {
    const { page } = await openPage(localSnapshot(false));
    await page.locator('nav[aria-label="Torvel sections"] [data-section="home"]').click();
    await page.locator('.sidebar-llm-trigger').click();
    await page.locator('.sidebar-llm-menu').getByRole('menuitem', { name: /Balanced/ }).click();
    await page.locator('.detorvel-page').waitFor();
    expect(await savedAi(page)).toEqual([]);
  });

  it('counts down to the local model unload', async () => {
    // The page's clock stands still where the test puts it: the countdown shows what that time
    // gives, however slowly the machine opened the page.
    const now = Date.UTC(2026, 0, 5, 9, 0, 0);
    const snapshot = localSnapshot(true, (s) => {
      s.detorvel.localRuntime = { ...s.detorvel.localRuntime, state: 'ready', idleUnloadAt: `unix-ms:${now + 10 * 60_000}` };
    });
    const { page } = await openPage(snapshot, {}, { fixedTime: now });
    const row = page.locator('.sidebar-llm-row');
    expect(await row.getAttribute('class')).toContain('warm');
    expect(await row.locator('.sidebar-llm-timer').textContent()).toBe('10:00');
    await page.clock.setFixedTime(now + 61_000);
    await expect.poll(() => row.locator('.sidebar-llm-timer').textContent()).toBe('8:59');
    expect(await row.getAttribute('aria-label')).toBe('Local LLM warm, unloads in 8:59');
  });
});
