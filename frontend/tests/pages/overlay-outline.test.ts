// The overlay page tells its window where the pill is (a desktop without a compositor cuts the
// window to it): in every state, and again when the state or the window size changes.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

type State = { window: [number, number]; payload: Record<string, unknown> };
const STATES = JSON.parse(
  readFileSync(new URL('./fixtures/overlay-states.json', import.meta.url), 'utf8'),
) as Record<string, State>;

type Outline = { x: number; y: number; width: number; height: number; radius: number };

/** Waits until the last outline the page sent is the pill as drawn, and returns it. */
async function settledOutline(page: Page): Promise<Outline> {
  const handle = await page.waitForFunction(() => {
    const sent = (window as unknown as { __fakeShell: { sent: { cmd: string; args: Outline }[] } }).__fakeShell.sent.filter(
      (call) => call.cmd === 'plugin:window|set_shape',
    );
    const last = sent.at(-1)?.args;
    const pill = document.querySelector('.overlay-pill')!.getBoundingClientRect();
    // Once the show movement is over, the drawn box is the layout box.
    if (!last) return null;
    const close = (a: number, b: number) => Math.abs(a - b) <= 1;
    return close(last.x, pill.x) && close(last.y, pill.y) && close(last.width, pill.width) && close(last.height, pill.height) ? last : null;
  });
  return (await handle.jsonValue()) as Outline;
}

describe('the pill outline', () => {
  it.each(Object.keys(STATES))('is sent for the %s state', async (name) => {
    const state = STATES[name]!;
    const { page, errors } = await pages.open('/overlay.html', {
      shell: { load_overlay_state: { ok: state.payload }, 'plugin:window|set_shape': { ok: null } },
    });
    await page.setViewportSize({ width: state.window[0], height: state.window[1] });
    await page.waitForSelector('.overlay-root.visible');
    const outline = await settledOutline(page);
    expect(outline.x).toBeGreaterThanOrEqual(0);
    expect(outline.y).toBeGreaterThanOrEqual(0);
    expect(outline.x + outline.width).toBeLessThanOrEqual(state.window[0]);
    expect(outline.y + outline.height).toBeLessThanOrEqual(state.window[1]);
    // The pill is smaller than its window: the rest is what a desktop without compositor cuts.
    expect(outline.width * outline.height).toBeLessThan(state.window[0] * state.window[1]);
    const radius = await page.$eval('.overlay-pill', (pill) => Number.parseFloat(getComputedStyle(pill).borderTopLeftRadius));
    expect(outline.radius).toBe(radius);
    expect(errors).toEqual([]);
  });

  it('follows a new state in a resized window', async () => {
    const listening = STATES.listening!;
    const pending = STATES.pending!;
    const { page } = await pages.open('/overlay.html', {
      shell: { load_overlay_state: { ok: listening.payload }, 'plugin:window|set_shape': { ok: null } },
    });
    await page.setViewportSize({ width: listening.window[0], height: listening.window[1] });
    await page.waitForSelector('.overlay-root.visible');
    const before = await settledOutline(page);
    // The program resizes the window, then sends the state.
    await page.setViewportSize({ width: pending.window[0], height: pending.window[1] });
    await page.evaluate((payload) => {
      (window as unknown as { __fakeShell: { emit(n: string, p: unknown): void } }).__fakeShell.emit('overlay-state', payload);
    }, pending.payload);
    await page.waitForSelector('.overlay-actions');
    const after = await settledOutline(page);
    expect(after.height).toBeGreaterThan(before.height);
    expect(after.y + after.height).toBeLessThanOrEqual(pending.window[1]);
  });

  it('keeps the window whole when the shell cannot cut it', async () => {
    const state = STATES.listening!;
    const { page, errors } = await pages.open('/overlay.html', { shell: { load_overlay_state: { ok: state.payload } } });
    await page.setViewportSize({ width: state.window[0], height: state.window[1] });
    await page.waitForSelector('.overlay-root.visible');
    await page.waitForFunction(() =>
      (window as unknown as { __fakeShell: { sent: { cmd: string }[] } }).__fakeShell.sent.some((call) => call.cmd === 'plugin:window|set_shape'),
    );
    expect(errors).toEqual([]);
  });
});
