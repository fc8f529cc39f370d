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

type Outline = { x: number; y: number; width: number; height: number; radius: number; viewWidth: number; viewHeight: number };

/**
 * Waits until the last outline the page sent is the pill as drawn (and, when `view` is given, was
 * laid out at that window size), and returns it.
 */
async function settledOutline(page: Page, view?: [number, number]): Promise<Outline> {
  const handle = await page.waitForFunction((view) => {
    const sent = (window as unknown as { __fakeShell: { sent: { cmd: string; args: Outline }[] } }).__fakeShell.sent.filter(
      (call) => call.cmd === 'plugin:window|set_shape',
    );
    const last = sent.at(-1)?.args;
    const pill = document.querySelector('.overlay-pill')!.getBoundingClientRect();
    // Once the show movement is over, the drawn box is the layout box.
    if (!last) return null;
    if (view && (last.viewWidth !== view[0] || last.viewHeight !== view[1])) return null;
    const close = (a: number, b: number) => Math.abs(a - b) <= 1;
    return close(last.x, pill.x) && close(last.y, pill.y) && close(last.width, pill.width) && close(last.height, pill.height) ? last : null;
  }, view);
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
    const outline = await settledOutline(page, state.window);
    expect(outline.x).toBeGreaterThanOrEqual(0);
    expect(outline.y).toBeGreaterThanOrEqual(0);
    expect(outline.x + outline.width).toBeLessThanOrEqual(state.window[0]);
    expect(outline.y + outline.height).toBeLessThanOrEqual(state.window[1]);
    // The pill is smaller than its window: the rest is what a desktop without compositor cuts.
    expect(outline.width * outline.height).toBeLessThan(state.window[0] * state.window[1]);
    const radius = await page.$eval('.overlay-pill', (pill) => Number.parseFloat(getComputedStyle(pill).borderTopLeftRadius));
    expect(outline.radius).toBe(radius);
    // The window tells an outline laid out at the size it has from one laid out before a resize.
    expect([outline.viewWidth, outline.viewHeight]).toEqual(state.window);
    expect(errors).toEqual([]);
  });

  it('is sent again when only the window size changes under it', async () => {
    // At the top, the pill keeps its place in a taller window; the window still waits for an
    // outline laid out at its new size.
    const listening = STATES.listening!;
    const payload = { ...listening.payload, position: 'top-center' };
    const { page } = await pages.open('/overlay.html', {
      shell: { load_overlay_state: { ok: payload }, 'plugin:window|set_shape': { ok: null } },
    });
    await page.setViewportSize({ width: listening.window[0], height: listening.window[1] });
    await page.waitForSelector('.overlay-root.visible');
    const before = await settledOutline(page);
    await page.setViewportSize({ width: listening.window[0], height: listening.window[1] + 40 });
    // The outline sent before the resize matches the pill as drawn too: wait for the one after.
    const after = await settledOutline(page, [listening.window[0], listening.window[1] + 40]);
    expect(after.viewHeight).toBe(listening.window[1] + 40);
    expect([after.x, after.y, after.width, after.height]).toEqual([before.x, before.y, before.width, before.height]);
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
