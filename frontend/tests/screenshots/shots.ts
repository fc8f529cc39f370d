// What the screenshot files share: one browser, one server and one throw-away data folder per
// file, and the shot of the main window at 1280×800 in both themes.
import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, type DataFolder } from '../pages/golden';
import { distDir, fakeShell, launchBrowser, startStaticServer, type Browser, type FixtureAnswer, type StaticServer } from '../pages/harness';

const out = new URL('../../../build/screenshots/', import.meta.url).pathname;

/** The answers of a main window that holds this snapshot. */
export function shell(snapshot: SetupSnapshot, more: Record<string, FixtureAnswer> = {}): Record<string, FixtureAnswer> {
  return {
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    list_history_processes: { ok: [...new Set(snapshot.history.map((entry) => entry.processName))] },
    ...more,
  };
}

/** `browserArgs`: further Chromium switches, such as the fake capture device. */
export function useShots(browserArgs: string[] = []) {
  let browser: Browser;
  let server: StaticServer;
  let folder: DataFolder;

  beforeAll(async () => {
    mkdirSync(out, { recursive: true });
    [browser, server] = await Promise.all([launchBrowser(browserArgs), startStaticServer(distDir)]);
    folder = freshDataFolder();
  });
  afterAll(async () => {
    folder?.remove();
    await Promise.all([browser?.close(), server?.close()]);
  });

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

  return { shoot, folder: () => folder };
}
