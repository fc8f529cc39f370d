// The settings window against a snapshot the real back end wrote (see golden.ts); saves are
// answered with that snapshot carrying the settings the page sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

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

async function openSettings(tab: string) {
  const opened = await pages.open('/index.html', {
    shell: {
      load_fast_setup_snapshot: { ok: base },
      load_setup_snapshot: { ok: base },
      load_controller_snapshot: { ok: base.controller },
      load_elvar_models: { err: 'offline' },
      list_history_processes: { ok: [] },
      save_settings: { echoSettings: base },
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
