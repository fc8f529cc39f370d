// The main window at the sizes it allows: only the content area scrolls, never the document (which
// would slide the sidebar under the title bar), and the home hero holds its whole text.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import { SECTIONS } from '@/main/shell/sections';
import { SETTINGS_TABS } from '@/main/settings/settings-rules';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

const pages = usePages();
let folder: DataFolder;
let recorded: SetupSnapshot;
const now = Date.now();

// The smallest main window the program allows.
const SMALLEST = { width: 1140, height: 750 };

beforeAll(() => {
  folder = freshDataFolder();
  // Enough history that the home page is longer than the window.
  for (let index = 0; index < 12; index += 1) {
    folder.recordHistory({
      id: `fit-${index}`,
      timestampUtc: `unix-ms:${now - index * 3_600_000}`,
      processName: index % 2 === 0 ? 'kate' : 'firefox',
      windowTitle: 'Window',
      browserUrl: null,
      browserHost: null,
      text: `Dictated note number ${index + 1}, long enough to take a line of its own in the recent list.`,
      durationMs: 3000,
      rawText: null,
    });
  }
  recorded = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
  recorded.settings.displayName = 'Ada';
});

afterAll(() => folder?.remove());
afterEach(() => pages.closeAll());

function answers(snapshot: SetupSnapshot): Record<string, FixtureAnswer> {
  return {
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    load_elvar_models: { err: 'Unable to reach the Torvel Elvar model service: offline' },
    list_history_processes: { ok: folder.dispatch('list_history_processes') },
  };
}

async function openAt(snapshot: SetupSnapshot, size: { width: number; height: number }): Promise<Page> {
  const { page } = await pages.open('/index.html', { shell: answers(snapshot) });
  await page.setViewportSize(size);
  await page.locator('.workspace-heading').waitFor();
  return page;
}

interface Fit {
  documentHeight: number;
  documentWidth: number;
  windowHeight: number;
  windowWidth: number;
  scrolledTo: number;
  sidebarTop: number;
}

/** The document's extent, then where it stands after asking it to scroll to its end. */
async function fitOf(page: Page): Promise<Fit> {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(() => {
    const root = document.scrollingElement ?? document.documentElement;
    const measured = {
      documentHeight: root.scrollHeight,
      documentWidth: root.scrollWidth,
      windowHeight: window.innerHeight,
      windowWidth: window.innerWidth,
    };
    window.scrollTo(0, 100_000);
    const scrolledTo = window.scrollY;
    window.scrollTo(0, 0);
    return { ...measured, scrolledTo, sidebarTop: document.querySelector('.workspace-sidebar')!.getBoundingClientRect().top };
  });
}

function expectNoDocumentScroll(fit: Fit, where: string) {
  expect(fit.documentHeight, where).toBeLessThanOrEqual(fit.windowHeight);
  expect(fit.documentWidth, where).toBeLessThanOrEqual(fit.windowWidth);
  expect(fit.scrolledTo, where).toBe(0);
}

describe('the document never scrolls at the smallest window', () => {
  const snapshots: Array<[string, (snapshot: SetupSnapshot) => void]> = [
    ['De-Torvel off', () => undefined],
    ['De-Torvel on', (snapshot) => Object.assign(snapshot.settings.aiPostProcessing!, { enabled: true })],
  ];

  it.each(snapshots)('every section, %s: only the content area scrolls', async (_name, change) => {
    const snapshot = structuredClone(recorded);
    change(snapshot);
    const page = await openAt(snapshot, SMALLEST);
    const frameTop = (await fitOf(page)).sidebarTop;
    for (const section of SECTIONS) {
      await page.locator(`.nav-item[data-section="${section.id}"]`).click();
      await page.locator(`.nav-item[data-section="${section.id}"][aria-current="page"]`).waitFor();
      await page.locator('.section-stage > *').first().waitFor();
      expectNoDocumentScroll(await fitOf(page), section.label);

      // Scrolled to its end, the content area moves and the sidebar stays where it was.
      const content = await page.locator('.workspace-main-inner').evaluate((element) => {
        element.scrollTop = element.scrollHeight;
        return { overflow: getComputedStyle(element).overflowY, scrollTop: element.scrollTop, room: element.scrollHeight - element.clientHeight };
      });
      expect(content.overflow, section.label).toBe('auto');
      expect(content.scrollTop, section.label).toBe(content.room);
      const after = await fitOf(page);
      expectNoDocumentScroll(after, `${section.label}, content scrolled to its end`);
      expect(after.sidebarTop, section.label).toBe(frameTop);
      await page.locator('.workspace-main-inner').evaluate((element) => void (element.scrollTop = 0));
    }
  });

  it('every settings tab', async () => {
    const page = await openAt(structuredClone(recorded), SMALLEST);
    const frameTop = (await fitOf(page)).sidebarTop;
    for (const tab of SETTINGS_TABS) {
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail })), tab.id);
      await page.locator(`.settings-tab-content[data-tab="${tab.id}"]`).waitFor();
      const fit = await fitOf(page);
      expectNoDocumentScroll(fit, tab.label);
      expect(fit.sidebarTop, tab.label).toBe(frameTop);
      // The dialog itself fits the window.
      const box = (await page.locator('.settings-dialog').boundingBox())!;
      expect(box.y, tab.label).toBeGreaterThanOrEqual(0);
      expect(box.y + box.height, tab.label).toBeLessThanOrEqual(SMALLEST.height);
    }
  });
});

describe('the home hero', () => {
  // The smallest window, each side of the layout's breakpoints, and wide windows.
  const widths = [1140, 1180, 1181, 1200, 1250, 1300, 1380, 1600, 1920];

  it.each(widths)('holds its heading, lead and status row at %i px wide, the heading clear of the wave', async (width) => {
    const page = await openAt(structuredClone(recorded), { width, height: 900 });
    await page.locator('.home-hero').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const fit = await page.locator('.home-hero').evaluate((hero) => {
      const box = hero.getBoundingClientRect();
      const parts = ['.home-hero-title', '.home-hero-lead', '.home-status-row'].map((selector) => {
        const part = hero.querySelector(selector)!.getBoundingClientRect();
        return { selector, top: part.top, bottom: part.bottom, left: part.left, right: part.right };
      });
      // The heading's text, not its box, against the wave's bars.
      const words = document.createRange();
      words.selectNodeContents(hero.querySelector('.home-hero-title')!);
      const wave = hero.querySelector('.home-wave')!.getBoundingClientRect();
      return {
        top: box.top,
        bottom: box.bottom,
        left: box.left,
        right: box.right,
        hidden: hero.scrollHeight - hero.clientHeight,
        parts,
        headingRight: words.getBoundingClientRect().right,
        wave: { left: wave.left, width: wave.width },
      };
    });
    expect(fit.hidden).toBe(0);
    for (const part of fit.parts) {
      expect(part.top, part.selector).toBeGreaterThanOrEqual(fit.top);
      expect(part.bottom, part.selector).toBeLessThanOrEqual(fit.bottom);
      expect(part.left, part.selector).toBeGreaterThanOrEqual(fit.left);
      expect(part.right, part.selector).toBeLessThanOrEqual(fit.right);
    }
    // The wave fades in from its left edge: the heading may reach into its faint first tenth only.
    expect(fit.headingRight).toBeLessThanOrEqual(fit.wave.left + fit.wave.width * 0.1);
  });
});
