// What the screenshot files share: one browser, one server and one throw-away data folder per
// file, and the shot of the main window at its smallest and its first size, in both themes.
import { mkdirSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { afterAll, beforeAll } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { freshDataFolder, type DataFolder } from '../pages/golden';
import { distDir, fakeShell, launchBrowser, startStaticServer, type Browser, type FixtureAnswer, type StaticServer } from '../pages/harness';

const out = new URL('../../../build/screenshots/', import.meta.url).pathname;

/** The smallest main window the program allows, and the size it first opens at. */
export const SHOT_SIZES = [
  { width: 1140, height: 750 },
  { width: 1380, height: 920 },
];

// Each step (a page load, a click, a wait) gets longer on a busy machine: its limit grows with the
// load per processor. A run has no overall limit; a stuck step fails alone.
const STEP_TIMEOUT_MS = Math.round(30_000 * Math.max(1, loadavg()[0]! / Math.max(1, cpus().length)) * 2);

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

  /** `<name>-<width>x<height>-<light|dark>.png` at each size of SHOT_SIZES. */
  async function shoot(name: string, answers: Record<string, FixtureAnswer>, prepare: (page: Page) => Promise<void>) {
    for (const theme of ['light', 'dark'] as const) {
      for (const size of SHOT_SIZES) {
        const page = await browser.context.newPage();
        page.setDefaultTimeout(STEP_TIMEOUT_MS);
        await page.setViewportSize(size);
        await page.addInitScript((value) => localStorage.setItem('torvel.theme', value), theme);
        await page.addInitScript(fakeShell, answers);
        await page.goto(`${server.origin}/index.html`, { waitUntil: 'load' });
        await prepare(page);
        await page.evaluate(() => document.fonts.ready);
        // Entrances and transitions end; endless ones (spinners) are frozen by the shot.
        await page.waitForFunction(() =>
          document.getAnimations().every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
        );
        await page.screenshot({ path: `${out}${name}-${size.width}x${size.height}-${theme}.png`, animations: 'disabled' });
        await page.close();
      }
    }
  }

  return { shoot, folder: () => folder };
}
