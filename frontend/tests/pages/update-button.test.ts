// The version buttons of the main window and the settings rail, driven through the updater's
// framework functions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SetupSnapshot } from '@/main/store/types';
import type { FixtureAnswer } from './harness';
import { freshDataFolder, healthy, type DataFolder } from './golden';
import { usePages } from './session';

const pages = usePages();
let folder: DataFolder;
let snapshot: SetupSnapshot;

beforeAll(() => {
  folder = freshDataFolder();
  snapshot = healthy(folder.dispatch<SetupSnapshot>('load_setup_snapshot'));
});

afterAll(() => folder?.remove());

function shell(more: Record<string, FixtureAnswer>): Record<string, FixtureAnswer> {
  return {
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    load_elvar_models: { err: 'offline' },
    log_client_diagnostic: { ok: null },
    ...more,
  };
}

async function sentCommands(page: Page): Promise<Array<{ cmd: string; args: Record<string, unknown> }>> {
  return page.evaluate(
    () => (window as unknown as { __fakeShell: { sent: Array<{ cmd: string; args: Record<string, unknown> }> } }).__fakeShell.sent,
  );
}

describe('version button', () => {
  it('checks on a press and shows a failure as Retry', async () => {
    const { page, errors } = await pages.open('/index.html', {
      shell: shell({ 'plugin:updater|check': { err: 'Unable to reach the update feed: offline' } }),
    });
    const button = page.locator('.app-shell-version');
    await button.waitFor();
    expect(await button.getAttribute('aria-label')).toBe('Torvel version 0.1.18. Check for updates.');
    expect(await button.locator('.app-version-name').textContent()).toBe('Torvel');
    expect(await button.locator('.app-version-number').textContent()).toBe('v0.1.18');
    expect(await button.locator('.app-shell-version-badge').count()).toBe(0);

    await button.click();
    await page.locator('.app-shell-version.outdated').waitFor();
    expect(await button.locator('.app-shell-version-badge').textContent()).toBe('Retry');
    expect(await button.getAttribute('aria-label')).toBe('Torvel version 0.1.18. Update check failed. Retry to check again.');
    await page.getByText('Unable to update Torvel').waitFor();
    expect(await button.locator('.app-version-status-icon').count()).toBe(1);
    await page.mouse.move(600, 300); // a press closes the tooltip until the pointer leaves
    await button.hover();
    await page.locator('[data-slot="tooltip-content"]', { hasText: 'Update failed: Unable to reach the update feed: offline' }).waitFor();
    expect(errors).toEqual([]);
  });

  it('downloads an offered release, then installs and restarts on the next press', async () => {
    const { page, errors } = await pages.open('/index.html', {
      shell: shell({
        'plugin:updater|check': { ok: { rid: 7, currentVersion: '0.1.18', version: '0.1.19', date: null, body: null } },
        'plugin:updater|download': { ok: null },
        'plugin:updater|install': { ok: null },
        'plugin:process|restart': { ok: null },
      }),
    });
    const button = page.locator('.app-shell-version');
    await button.waitFor();
    await button.click();
    await page.locator('.app-shell-version.outdated .app-shell-version-badge', { hasText: 'Restart' }).waitFor();
    expect(await button.getAttribute('aria-label')).toBe('Torvel version 0.1.18. Update 0.1.19 is ready. Restart to update.');
    await page.getByText('Restart Torvel to update to 0.1.19.').waitFor();

    // The settings rail shows the same state.
    await page.locator('[data-section="settings"]').click();
    const rail = page.locator('.settings-rail-version');
    await rail.waitFor();
    expect(await rail.getAttribute('class')).toContain('outdated');
    expect(await rail.locator('.app-shell-version-badge').textContent()).toBe('Restart');
    await rail.click();

    await expect.poll(async () => (await sentCommands(page)).map((call) => call.cmd)).toContain('plugin:process|restart');
    const calls = await sentCommands(page);
    expect(calls.find((call) => call.cmd === 'plugin:updater|download')?.args).toEqual({ rid: 7, timeout: 30000 });
    expect(calls.find((call) => call.cmd === 'plugin:updater|install')?.args).toEqual({ rid: 7 });
    expect(errors).toEqual([]);
  });
});
