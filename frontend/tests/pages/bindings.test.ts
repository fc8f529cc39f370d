import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { FixtureAnswer } from './harness';
import { usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

const fixture = (name: string): unknown =>
  JSON.parse(readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8'));
const setupSnapshot = fixture('setup-snapshot.json');
const controllerSnapshot = fixture('controller-snapshot.json');

// What the test shell answers; any other command fails as the real shell's unknown commands do.
const shell: Record<string, FixtureAnswer> = {
  load_setup_snapshot: { ok: setupSnapshot },
  load_controller_snapshot: { ok: controllerSnapshot },
  correct_history_entry: { err: 'Corrected transcript cannot be empty.' },
  delete_history_entry: { err: '' },
  save_settings: { err: { message: '   ' } },
  install_model_preset: { err: { message: 'Model download is already running.', code: 'busy' } },
  'plugin:opener|open_url': { ok: null },
};

/**
 * The calls a page made after its own start-up: the main window loads its state as it starts,
 * so its calls are counted out once they have settled.
 */
async function callsAfterStart(page: Page): Promise<() => Promise<Array<{ cmd: string; args: unknown }>>> {
  let count = -1;
  for (;;) {
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 150)));
    const now = await page.evaluate(() => (window as any).__fakeShell.sent.length as number);
    if (now === count) break;
    count = now;
  }
  return async () => (await page.evaluate(() => (window as any).__fakeShell.sent)).slice(count);
}

/** Loads the page's own shared `api` module, exactly as built, and runs `body` with it. */
async function withApi<T, A>(page: Page, body: (api: any, arg: A) => Promise<T>, arg?: A): Promise<T> {
  const apiPath = await page.evaluate(
    () => [...document.querySelectorAll('link[rel=modulepreload]')]
      .map((link) => link.getAttribute('href')!)
      .find((href) => /\/assets\/api-[\w-]{8}\.js$/.test(href))!,
  );
  // Sent as text: the test runner would otherwise rewrite the dynamic import for Node.
  const script = `(async () => {
    const api = await import(${JSON.stringify(apiPath)});
    return (${body.toString()})(api, ${JSON.stringify(arg ?? null)});
  })()`;
  return page.evaluate(script) as Promise<T>;
}

describe.each(['/index.html', '/overlay.html', '/mascot.html', '/recipe_picker.html'])('bindings on %s', (path) => {
  it('answer commands with the shell\'s fixtures unchanged', async () => {
    const { page } = await pages.open(path, { shell });
    const later = await callsAfterStart(page);
    const results = await withApi(page, async (api) => [
      await api.invokeCommand('load_setup_snapshot'),
      await api.invokeCommand('load_controller_snapshot'),
    ]);
    expect(results).toEqual([setupSnapshot, controllerSnapshot]);
    const sent = await later();
    expect(sent.map((call: { cmd: string; args: unknown }) => [call.cmd, call.args])).toEqual([
      ['load_setup_snapshot', {}],
      ['load_controller_snapshot', {}],
    ]);
  });
});

describe('error model in the page', () => {
  // [what the shell rejects with, the command, what the page's error holds]
  const cases: Array<[string, string, Record<string, unknown>]> = [
    ['a sentence', 'correct_history_entry', { message: 'Corrected transcript cannot be empty.', code: 'command.correct_history_entry.failed', raw: 'Corrected transcript cannot be empty.' }],
    ['empty text', 'delete_history_entry', { message: '', code: 'command.delete_history_entry.failed', raw: '' }],
    ['a blank message', 'save_settings', { message: 'Torvel command failed.', code: 'command.save_settings.failed', raw: { message: '   ' } }],
    ['its own code', 'install_model_preset', { message: 'Model download is already running.', code: 'busy' }],
    ['an unknown command', 'no_such_command', { message: 'command no_such_command not found', code: 'command.no_such_command.failed' }],
  ];

  it('turns every kind of rejection into an AppCommandError', async () => {
    const { page } = await pages.open('/index.html', { shell });
    const errors = await withApi(
      page,
      async (api, names: string[]) =>
        Promise.all(
          names.map((name) =>
            api.invokeCommand(name, { entryId: 'h-1' }).then(
              () => null,
              (caught: any) => ({
                isAppCommandError: caught instanceof api.AppCommandError,
                isError: caught instanceof Error,
                name: caught.name,
                command: caught.command,
                message: caught.message,
                code: caught.code,
                raw: caught.raw,
              }),
            ),
          ),
        ),
      cases.map(([, command]) => command),
    );
    cases.forEach(([kind, command, expected], index) => {
      expect(errors[index], kind).toMatchObject({
        isAppCommandError: true,
        isError: true,
        name: 'AppCommandError',
        command,
        ...expected,
      });
    });
  });

  it('rejects every call with an AppCommandError when the page has no back end', async () => {
    const { page } = await pages.open('/index.html', { shell: null });
    const error = await withApi(page, async (api) =>
      api.invokeCommand('load_setup_snapshot').then(
        () => null,
        (caught: any) => ({ isAppCommandError: caught instanceof api.AppCommandError, message: caught.message, code: caught.code }),
      ),
    );
    expect(error).toEqual({
      isAppCommandError: true,
      message: 'Torvel back end is not reachable.',
      code: 'command.load_setup_snapshot.failed',
    });
  });
});

describe('events in the page', () => {
  it('delivers the shell\'s typed events to their subscribers until they unsubscribe', async () => {
    const { page } = await pages.open('/index.html', { shell });
    const received = await withApi(
      page,
      async (api, snapshots: { setup: unknown; controller: unknown }) => {
        const seen: unknown[] = [];
        const shell = (window as any).__fakeShell;
        const offSetup = await api.onSetupChanged((payload: unknown) => seen.push(['setup', payload]));
        await api.onControllerChanged((payload: unknown) => seen.push(['controller', payload]));
        shell.emit('setup-changed-event', { snapshot: snapshots.setup });
        shell.emit('controller-changed-event', { controller: snapshots.controller });
        shell.emit('overlay-state', { visible: true });
        offSetup();
        shell.emit('setup-changed-event', { snapshot: {} });
        return seen;
      },
      { setup: setupSnapshot, controller: controllerSnapshot },
    );
    expect(received).toEqual([
      ['setup', { snapshot: setupSnapshot }],
      ['controller', { controller: controllerSnapshot }],
    ]);
  });

  it('reads the operating-system facts the shell placed in the page', async () => {
    const { page } = await pages.open('/index.html', { shell });
    const info = await withApi(page, async (api) => api.getSystemInfo());
    expect(info).toEqual({
      platform: 'linux',
      type: 'linux',
      family: 'unix',
      version: '6.1.0-test',
      arch: 'x86_64',
      hostname: 'page-test',
      locale: 'en-GB',
    });
  });
});

describe('links', () => {
  it.each(['/index.html', '/overlay.html'])('on %s, an outside link opens through the opener and the page stays', async (path) => {
    const { page, requested } = await pages.open(path, { shell });
    const later = await callsAfterStart(page);
    const before = page.url();
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = 'https://example.org/roadmap';
      link.textContent = 'Roadmap';
      link.id = 'outside';
      document.body.append(link);
    });
    await page.click('#outside');
    // The title bar asks whether the window is maximised once its module has loaded, which on a
    // busy machine can come after the start seemed over; that query has nothing to do with links.
    const linkCalls = async () => (await later()).filter((call) => call.cmd !== 'plugin:window|is_maximized');
    await expect.poll(async () => (await linkCalls()).length).toBeGreaterThan(0);
    const sent = await linkCalls();
    expect(sent).toEqual([{ id: expect.any(Number), cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/roadmap' } }]);
    expect(page.url()).toBe(before);
    expect(requested.some((url) => url.startsWith('https://example.org'))).toBe(false);
  });

  it('refuses addresses the opener does not admit, without opening or navigating', async () => {
    const { page } = await pages.open('/index.html', { shell });
    const later = await callsAfterStart(page);
    const before = page.url();
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = 'file:///etc/passwd';
      link.id = 'file';
      link.textContent = 'file';
      document.body.append(link);
      window.open('file:///etc/hosts');
    });
    await page.click('#file');
    // The click has been handled once the page has drawn two more frames.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await later()).toEqual([]);
    expect(page.url()).toBe(before);
  });
});
