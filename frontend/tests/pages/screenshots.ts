// Where the page tests leave their pictures for people to look at.
import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';

export const screenshotDir = new URL('../../../build/screenshots/', import.meta.url).pathname;

export type Scheme = 'light' | 'dark';
export const SCHEMES: Scheme[] = ['light', 'dark'];

// The small windows are transparent; the picture puts a plain desktop behind them.
const DESKTOP: Record<Scheme, string> = {
  light: 'linear-gradient(135deg, #f4f1ea, #d9dee6)',
  dark: 'linear-gradient(135deg, #1d2330, #0d0f14)',
};

export async function saveScreenshot(page: Page, name: string, scheme: Scheme): Promise<void> {
  await page.emulateMedia({ colorScheme: scheme });
  await page.evaluate((background) => {
    document.documentElement.style.background = background;
  }, DESKTOP[scheme]);
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: `${screenshotDir}${name}-${scheme}.png`, animations: 'disabled' });
  await page.evaluate(() => document.documentElement.style.removeProperty('background'));
}
