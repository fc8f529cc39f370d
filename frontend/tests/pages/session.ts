// One browser and one server per test file; each test opens its pages in them.
import { afterAll, beforeAll } from 'vitest';
import type { Page } from 'playwright-core';
import {
  distDir,
  fakeShell,
  launchBrowser,
  startStaticServer,
  type Browser,
  type FixtureAnswer,
  type StaticServer,
} from './harness';

export interface OpenedPage {
  page: Page;
  /** Console errors and uncaught exceptions of the page. */
  errors: string[];
  /** Every address the page requested. */
  requested: string[];
  violations(): Promise<string[]>;
}

export function usePages(options: { browserArgs?: string[] } = {}) {
  let browser: Browser;
  let server: StaticServer;

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(options.browserArgs), startStaticServer(distDir)]);
  });

  afterAll(async () => {
    await Promise.all([browser?.close(), server?.close()]);
  });

  /**
   * `clock`: the page's clock is Playwright's controlled one. `fixedTime` pins Date.now() (timers
   * keep running), so what a page computes from the time does not depend on how long the machine
   * took; `startAt` lets time run from there and tests move it on with `page.clock.runFor`.
   */
  async function open(
    path: string,
    options: { shell?: Record<string, FixtureAnswer> | null; clock?: { fixedTime: number } | { startAt: number } } = {},
  ): Promise<OpenedPage> {
    const page = await browser.context.newPage();
    if (options.clock && 'fixedTime' in options.clock) await page.clock.setFixedTime(options.clock.fixedTime);
    if (options.clock && 'startAt' in options.clock) await page.clock.install({ time: options.clock.startAt });
    const errors: string[] = [];
    const requested: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('request', (request) => requested.push(request.url()));
    await page.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { __violations: string[] }).__violations = seen;
      document.addEventListener('securitypolicyviolation', (event) => {
        seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
      });
    });
    if (options.shell !== null) await page.addInitScript(fakeShell, options.shell ?? {});
    await page.goto(`${server.origin}${path}`, { waitUntil: 'load' });
    return {
      page,
      errors,
      requested,
      violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    };
  }

  return {
    open,
    origin: () => server.origin,
    closeAll: async () => {
      await Promise.all(browser.context.pages().map((page) => page.close()));
    },
  };
}

/**
 * Waits until every finite animation and transition in the page has finished (a fade-in, a
 * slide): what is measured or pictured next is the settled layout. Endless animations are left
 * running.
 */
export async function animationsSettled(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (;;) {
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === 'running' && animation.effect?.getComputedTiming().iterations !== Infinity);
      if (running.length === 0) break;
      await Promise.all(running.map((animation) => animation.finished.catch(() => undefined)));
    }
    // One more frame, so that the last animation's end is painted.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}
