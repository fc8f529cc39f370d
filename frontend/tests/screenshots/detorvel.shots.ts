// The De-Torvel page, light and dark, at each shot size: ready on a local model, a download under way,
// an Ollama benchmark with its results, restored endpoints waiting for confirmation, and the Elvar
// cloud service turned on by restored settings.
import { afterAll, beforeAll, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { healthy } from '../pages/golden';
import { ollamaSettings, startOllamaHost, writeCleanupGoldens, type OllamaHost } from '../pages/detorvel-fixtures';
import { shell, useShots } from './shots';

const { shoot, folder } = useShots();
let host: OllamaHost;
beforeAll(async () => {
  host = await startOllamaHost();
});
afterAll(() => host?.stop());

/** Scrolls the main area (not the window) so that the element stands at its top. */
async function scrollTo(page: Page, selector: string) {
  await page.locator(selector).first().evaluate((element) => {
    const inner = element.closest('.workspace-main-inner')!;
    inner.scrollTop += element.getBoundingClientRect().top - inner.getBoundingClientRect().top - 16;
  });
}

async function openPage(page: Page) {
  await page.getByRole('button', { name: /^De-Torvel/ }).first().click();
  await page.locator('.detorvel-page').waitFor();
}

it('renders the De-Torvel page', async () => {
  const base = healthy(folder().dispatch<SetupSnapshot>('load_setup_snapshot'));
  base.settings.displayName = 'Ada';
  const goldens = writeCleanupGoldens(folder(), host, base.settings.aiPostProcessing!);

  const ready = structuredClone(base);
  Object.assign(ready.settings.aiPostProcessing!, { enabled: true, provider: 'local' });
  ready.detorvel.provider = 'local';
  for (const model of [ready.detorvel.localModel, ready.detorvel.localModels[0]!]) Object.assign(model, { installed: true, verified: true });
  ready.detorvel.localRuntime = {
    ...ready.detorvel.localRuntime,
    state: 'ready',
    modelId: ready.detorvel.localModel.id,
    idleUnloadAt: `unix-ms:${Date.now() + 7 * 60_000 + 5_000}`,
  };
  ready.settings.writingStyles = { messaging: 'very-casual', email: 'formal', other: 'casual' };
  await shoot('detorvel', shell(ready, { load_elvar_models: { err: 'Elvar is offline.' } }), openPage);
  await shoot('detorvel-styles', shell(ready), async (page) => {
    await openPage(page);
    await scrollTo(page, '.writing-style-list');
  });
  await shoot('detorvel-selector', shell(ready), async (page) => {
    await page.locator('.sidebar-llm-trigger').click();
    await page.locator('.sidebar-llm-menu').waitFor();
  });
  const unsaved = structuredClone(ready);
  await shoot('detorvel-unsaved', shell(unsaved), async (page) => {
    await openPage(page);
    await page.getByRole('radio', { name: /Azure OpenAI/ }).click();
    await page.locator('#ai-endpoint').fill('https://contoso-voice.openai.azure.com');
    await scrollTo(page, '.detorvel-source-config');
  });

  const installing = structuredClone(base);
  Object.assign(installing.settings.aiPostProcessing!, { enabled: true, provider: 'local' });
  installing.detorvel.provider = 'local';
  installing.detorvel.install = {
    ...installing.detorvel.install,
    state: 'downloading',
    modelId: installing.detorvel.localModel.id,
    message: 'Downloading Gemma 3 4B IT Q4_K_M',
    bytesReceived: 1_046_000_000,
    totalBytes: installing.detorvel.localModel.expectedSizeBytes,
    progress: 0.42,
  };
  await shoot('detorvel-installing', shell(installing), async (page) => {
    await openPage(page);
    await scrollTo(page, '.detorvel-source-config');
  });

  const ollama = structuredClone(base);
  ollama.settings.aiPostProcessing = ollamaSettings(ollama.settings.aiPostProcessing!, host.endpoint);
  ollama.detorvel.provider = 'ollama';
  ollama.detorvel.localRuntime = { ...ollama.detorvel.localRuntime, state: 'ready', runtime: 'ollama', modelId: 'gemma3:4b' };
  const answers = shell(ollama, {
    run_detorvel_benchmark: { ok: goldens.benchmark },
    list_ollama_models: { ok: goldens.models },
    test_ollama_connection: { ok: goldens.connection },
  });
  await shoot('detorvel-ollama', answers, async (page) => {
    await openPage(page);
    await page.getByRole('button', { name: 'Load installed models' }).click();
    await page.getByRole('button', { name: 'Test Ollama connection' }).click();
    await page.getByText('Connection succeeded', { exact: true }).waitFor();
    await scrollTo(page, '.detorvel-source-config');
  });
  await shoot('detorvel-benchmark', answers, async (page) => {
    await openPage(page);
    await page.locator('.detorvel-advanced > summary').click();
    await page.getByRole('button', { name: 'Benchmark selected model' }).click();
    await page.locator('.benchmark-results').waitFor();
    await page.getByText('Show only failures').click();
    await scrollTo(page, '.detorvel-advanced-section + .detorvel-advanced-section');
  });
  // Settings restored from a backup named a new Azure OpenAI endpoint: the page asks first.
  const restored = structuredClone(ready);
  Object.assign(restored.settings.aiPostProcessing!, { provider: 'azure', endpoint: 'https://speech-team.openai.azure.com' });
  restored.detorvel.provider = 'azure';
  restored.detorvel.unconfirmedAzureEndpoint = 'https://speech-team.openai.azure.com';
  await shoot('detorvel-endpoint', shell(restored), openPage);
  // A restored Ollama host written with a Cyrillic "о": the notice shows its ASCII form and the
  // warning, the Cleanup card reads as paused, and the page's Test asks for the confirmation first.
  const lookAlike = structuredClone(ollama);
  const address = 'http://l\u043ecalhost:42963';
  Object.assign(lookAlike.settings.aiPostProcessing!, { enabled: true, ollamaEndpoint: address });
  Object.assign(lookAlike.detorvel, {
    unconfirmedOllamaEndpoint: address,
    unconfirmedOllamaEndpointAscii: 'http://xn--lcalhost-nbh:42963',
    unconfirmedOllamaEndpointWarning:
      'Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it letter by letter.',
  });
  await shoot('detorvel-endpoint-look-alike', shell(lookAlike), openPage);
  await shoot('detorvel-endpoint-ask', shell(lookAlike), async (page) => {
    await openPage(page);
    await page.getByRole('button', { name: 'Test Ollama connection' }).click();
    await page.locator('.confirm-dialog').waitFor();
  });
  // A restored host written as a number, with a right-to-left override in its path: the notice
  // shows the address it connects to and the override escaped.
  const numeric = structuredClone(ollama);
  const written = 'http://2130706433:42963/\u202etxt.exe';
  Object.assign(numeric.settings.aiPostProcessing!, { enabled: true, ollamaEndpoint: written });
  Object.assign(numeric.detorvel, {
    unconfirmedOllamaEndpoint: written,
    unconfirmedOllamaEndpointAscii: 'http://127.0.0.1:42963/<U+202E>txt.exe',
  });
  await shoot('detorvel-endpoint-numeric', shell(numeric), openPage);
  // Restored settings turned the Elvar cloud service on: the notice on every section, and the
  // Cleanup card and the sidebar read as paused.
  const elvar = structuredClone(ready);
  elvar.settings.transcriptionEngine = 'elvar';
  Object.assign(elvar.settings.aiPostProcessing!, { enabled: true, provider: 'elvar' });
  elvar.detorvel.provider = 'elvar';
  elvar.detorvel.unconfirmedElvarService = 'https://api.torvel.app';
  await shoot('detorvel-elvar-restored', shell(elvar), openPage);
  // Last: the collapsed rail is a stored preference that the browser keeps for later pages.
  await shoot('detorvel-collapsed', shell(ready), async (page) => {
    await openPage(page);
    if ((await page.locator('.sidebar-collapsed').count()) === 0) await page.locator('.sidebar-toggle').click();
    await page.locator('.sidebar-compact-control--llm').waitFor();
  });
});
