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

  async function open(
    path: string,
    options: { shell?: Record<string, FixtureAnswer> | null } = {},
  ): Promise<OpenedPage> {
    const page = await browser.context.newPage();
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
