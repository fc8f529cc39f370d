// The settings window against a snapshot the real back end wrote (see golden.ts); saves are
// answered with that snapshot carrying the settings the page sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import type { FixtureAnswer } from './harness';
import { usePages } from './session';
import { debugRecord } from '../unit/main/debug-record';

const pages = usePages();
let folder: DataFolder;
let base: SetupSnapshot;

beforeAll(() => {
  folder = freshDataFolder();
  base = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  base.settings.displayName = 'Ada';
});

afterAll(() => folder?.remove());

type Sent = { cmd: string; args: Record<string, unknown> };

async function saves(page: Page): Promise<Record<string, unknown>[]> {
  const calls = await page.evaluate(
    () => (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd === 'save_settings'),
  );
  return calls.map((call) => call.args.settings as Record<string, unknown>);
}

async function openSettings(tab: string, snapshot: SetupSnapshot = base, more: Record<string, FixtureAnswer> = {}) {
  const opened = await pages.open('/index.html', {
    shell: {
      load_fast_setup_snapshot: { ok: snapshot },
      load_setup_snapshot: { ok: snapshot },
      load_controller_snapshot: { ok: snapshot.controller },
      load_elvar_models: { err: 'offline' },
      list_history_processes: { ok: [] },
      save_settings: { echoSettings: snapshot },
      ...more,
    },
  });
  await opened.page.locator('.workspace-heading').waitFor();
  await opened.page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab);
  await opened.page.locator(`.settings-tab-content[data-tab="${tab}"]`).waitFor();
  return opened;
}

describe('settings window', () => {
  it('marks General unsaved while the name is typed and saves it on leaving, only when changed', async () => {
    const { page, errors } = await openSettings('engine');
    const name = page.locator('#display-name');
    await name.click();
    await name.press('Tab');
    expect(await saves(page)).toEqual([]);
    await name.fill('Grace');
    await page.locator('[data-tab="engine"] .settings-unsaved-dot').waitFor();
    await name.press('Enter');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]).toEqual({ ...base.settings, displayName: 'Grace' });
    await page.locator('[data-tab="engine"] .settings-unsaved-dot').waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
  });

  it('holds the history limit to its range and keeps the context switch while history is off', async () => {
    const { page, errors } = await openSettings('history');
    await page.locator('#history-limit').fill('0');
    await page.locator('#history-limit').press('Enter');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.historyLimit).toBe(1);
    await page.locator('#retention').fill('0');
    await page.locator('#retention').press('Enter');
    await page.getByText('Never age out').waitFor();
    await page.getByRole('textbox', { name: 'Comma-separated app process names excluded from history' }).fill('kate, ,firefox\nkate\nKate');
    await page.locator('#history-limit').focus();
    await expect.poll(async () => (await saves(page)).length).toBe(3);
    expect((await saves(page))[2]!.historyExcludedApps).toEqual(['kate', 'firefox', 'Kate']);
    await page.getByRole('switch', { name: 'Save finalized dictations to local history' }).click();
    expect(await page.getByRole('switch', { name: 'Save window titles and browser URLs with history entries' }).isDisabled()).toBe(true);
    await page.locator('.history-page').waitFor();
    expect(errors).toEqual([]);
  });

  it('shows the slider value at once and saves on release, not at the saved value', async () => {
    const { page } = await openSettings('tuning');
    const slider = page.getByRole('slider', { name: 'Stop-capture delay' });
    await slider.focus();
    await slider.press('ArrowRight');
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]!.hangoverMs).toBe(Number(base.settings.hangoverMs) + 50);
    expect(await page.locator('.settings-slider-value').nth(1).textContent()).toBe(`${Number(base.settings.hangoverMs) + 50} ms`);
  });
});

function sentTo(page: Page, prefix: string): Promise<Sent[]> {
  return page.evaluate(
    (start) => (window as unknown as { __fakeShell: { sent: Sent[] } }).__fakeShell.sent.filter((call) => call.cmd.startsWith(start)),
    prefix,
  );
}

/** Keeps what the page puts on the clipboard. */
async function catchClipboard(page: Page) {
  await page.evaluate(() => {
    const copied: string[] = [];
    (window as unknown as { __copied: string[] }).__copied = copied;
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text: string) => void copied.push(text) } });
  });
  return () => page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
}

describe('diagnostics, Torvy and overlay', () => {
  it('shows the health check and the folders the back end reported, and copies no secret', async () => {
    const snapshot = structuredClone(base);
    const key = 'sk-diagnostics-secret-1234';
    snapshot.settings.aiPostProcessing = { ...snapshot.settings.aiPostProcessing!, apiKey: key };
    snapshot.health.errors = [`settings.json could not be read (key ${key})`];
    const { page, errors } = await openSettings('diagnostics', snapshot, { 'plugin:opener|open_path': { ok: null }, 'plugin:opener|reveal_item_in_dir': { err: 'No file manager' } });
    const copied = await catchClipboard(page);
    await page.getByText('1 error need attention').waitFor();
    expect(await page.locator('.panel-head-aside').first().textContent()).toBe('1 errors0 warnings');
    expect(await page.locator('[data-path="settingsFile"] .diagnostics-path-label').textContent()).toBe('Settings fileCheck');
    expect(await page.locator('[data-path="historyDatabase"] .diagnostics-path-label').textContent()).toBe('History databaseReady');
    expect(await page.locator('[data-path="logsFolder"] code').getAttribute('title')).toBe(base.dataPaths.logsDirectory);
    expect(await page.locator('.settings-tab-content').textContent()).not.toContain(key);
    await page.getByText('linux 6.1.0-test').waitFor();

    await page.getByRole('button', { name: 'Copy diagnostics' }).click();
    await page.getByText('Diagnostics copied').waitFor();
    const [json] = await copied();
    expect(json).not.toContain(key);
    const summary = JSON.parse(json!);
    expect(summary.appVersion).toBe('0.1.18');
    expect(summary.operatingSystem.hostname).toBe('page-test');
    expect(summary.paths.settingsFile).toBe(base.dataPaths.settingsPath);

    await page.getByRole('button', { name: 'Copy Logs folder' }).click();
    await page.getByText('Logs folder copied').waitFor();
    expect((await copied())[1]).toBe(base.dataPaths.logsDirectory);
    await page.getByRole('button', { name: 'Open Logs folder' }).click();
    await expect.poll(async () => (await sentTo(page, 'plugin:opener|open_path')).map((call) => call.args)).toEqual([{ path: base.dataPaths.logsDirectory }]);
    await page.getByRole('button', { name: 'Reveal History database' }).click();
    await page.getByText('No file manager').waitFor();
    expect((await sentTo(page, 'plugin:opener|reveal_item_in_dir')).map((call) => call.args)).toEqual([{ path: base.dataPaths.historyPath }]);

    await page.getByRole('button', { name: 'Test microphone' }).click();
    await page.locator('.settings-tab-content[data-tab="audio"]').waitFor();
    expect(errors).toEqual([]);
  });

  it('turns Torvy on at once', async () => {
    const { page, errors } = await openSettings('torvy');
    await page.getByText('Torvy is napping').waitFor();
    expect(await page.locator('.torvy-mood-tile').count()).toBe(7);
    await page.getByRole('switch', { name: 'Show Torvy companion' }).click();
    await expect.poll(async () => (await saves(page)).length).toBe(1);
    expect((await saves(page))[0]).toEqual({ ...base.settings, mascotEnabled: true });
    await page.getByText('Torvy is awake and waving').waitFor();
    expect(await page.locator('.torvy-hero').getAttribute('data-enabled')).toBe('true');
    expect(errors).toEqual([]);
  });

  it('saves the overlay look, idle visibility and position each at once', async () => {
    const { page, errors } = await openSettings('overlay');
    await page.getByRole('radio', { name: /Minimal/ }).click();
    await page.getByText('Compact dot + bars').waitFor();
    await page.getByRole('switch', { name: 'Always show overlay' }).click();
    await page.locator('[data-position="top-right"]').click();
    await expect.poll(async () => (await saves(page)).length).toBe(3);
    const sent = await saves(page);
    expect(sent.map((settings) => [settings.overlayAppearance, settings.overlayAlwaysVisible, settings.overlayPosition])).toEqual([
      ['minimal', false, 'bottom-center'],
      ['minimal', true, 'bottom-center'],
      ['minimal', true, 'top-right'],
    ]);
    await page.locator('[data-position="top-right"].selected').waitFor();
    expect(await page.locator('.overlay-appearance-cell.selected').getAttribute('data-appearance')).toBe('minimal');
    expect(errors).toEqual([]);
  });

  it('wraps a long model path on the Debug tab only after its separators', async () => {
    const path =
      '/home/ada.lovelace/.local/share/Torvel/models/imported-from-workstation/whisper-large-v3-turbo-quantized/ggml-large-v3-turbo-q8_0.bin';
    const snapshot = structuredClone(base);
    snapshot.controller.lastDebug = debugRecord({ transcriptionEngine: 'whisper', transcriptionModelPath: path });
    const { page, errors } = await openSettings('debug', snapshot);
    // The main window at its narrowest.
    await page.setViewportSize({ width: 1140, height: 750 });
    const value = page.locator('.tile', { hasText: 'Model path' }).locator('.tile-value');
    await value.waitFor();
    // The path's text line by line, as drawn: a new line starts where a character drops lower.
    const lines = await value.evaluate((element) => {
      const found: string[] = [];
      let top = Number.NEGATIVE_INFINITY;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.textContent!.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const y = range.getBoundingClientRect().top;
          if (y > top + 2) {
            found.push('');
            top = y;
          }
          found[found.length - 1] += node.textContent![i];
        }
      }
      return found;
    });
    expect(lines.join('')).toBe(path);
    expect(lines.length).toBeGreaterThan(1);
    for (const line of lines.slice(0, -1)) expect(line, lines.join(' | ')).toMatch(/\/$/);
    expect(errors).toEqual([]);
  });

  it('opens the feedback board and roadmap from the rail', async () => {
    const { page } = await openSettings('engine', base, { 'plugin:opener|open_url': { ok: null } });
    await page.getByRole('button', { name: 'Feedback' }).click();
    await page.getByRole('button', { name: 'Roadmap' }).click();
    await expect.poll(async () => (await sentTo(page, 'plugin:opener|open_url')).map((call) => call.args)).toEqual([
      { url: 'https://torvel.app/feedback' },
      { url: 'https://torvel.app/roadmap' },
    ]);
  });
});
