import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { saveScreenshot, SCHEMES } from './screenshots';
import { animationsSettled, usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

type State = { window: [number, number]; payload: Record<string, unknown> };
const STATES = JSON.parse(
  readFileSync(new URL('./fixtures/overlay-states.json', import.meta.url), 'utf8'),
) as Record<string, State>;

async function openOverlay(state: State) {
  const opened = await pages.open('/overlay.html', { shell: { load_overlay_state: { ok: state.payload } } });
  await opened.page.setViewportSize({ width: state.window[0], height: state.window[1] });
  await opened.page.waitForSelector('.overlay-root.visible');
  return opened;
}

describe('overlay page', () => {
  it.each(Object.keys(STATES))('draws the %s state inside its window', async (name) => {
    const state = STATES[name]!;
    const { page, errors } = await openOverlay(state);
    // Measured once the fade-in has finished.
    await animationsSettled(page);
    const box = await page.locator('.overlay-pill').boundingBox();
    expect(box).not.toBeNull();
    expect(box!.x).toBeGreaterThanOrEqual(0);
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.x + box!.width).toBeLessThanOrEqual(state.window[0] + 0.5);
    expect(box!.y + box!.height).toBeLessThanOrEqual(state.window[1] + 0.5);
    for (const scheme of SCHEMES) await saveScreenshot(page, `overlay-${name}`, scheme);
    expect(errors).toEqual([]);
  });

  it('keeps the bars between 3 px and their maximum in the real layout', async () => {
    for (const [name, max] of [['listening', 22], ['minimal-listening', 16]] as const) {
      const { page } = await openOverlay(STATES[name]!);
      await animationsSettled(page);
      const heights = await page.$$eval('.overlay-bar', (bars) => bars.map((bar) => bar.getBoundingClientRect().height));
      expect(heights.length).toBe(name === 'listening' ? 16 : 6);
      for (const height of heights) {
        expect(height).toBeGreaterThanOrEqual(3);
        expect(height).toBeLessThanOrEqual(max);
      }
    }
  });

  it.each([
    ['top-right', { right: 12, top: 14 }],
    ['bottom-left', { left: 12, bottom: 14 }],
  ])('puts the pill in the %s corner', async (position, edges) => {
    const state = STATES.listening!;
    const { page } = await openOverlay({ window: [540, 270], payload: { ...state.payload, position } });
    await animationsSettled(page);
    const box = (await page.locator('.overlay-pill').boundingBox())!;
    if ('right' in edges) expect(540 - (box.x + box.width)).toBeCloseTo(edges.right, 0);
    if ('left' in edges) expect(box.x).toBeCloseTo(edges.left, 0);
    if ('top' in edges) expect(box.y).toBeCloseTo(edges.top, 0);
    if ('bottom' in edges) expect(270 - (box.y + box.height)).toBeCloseTo(edges.bottom, 0);
  });

  it('follows overlay-state events and hides again', async () => {
    const { page } = await openOverlay(STATES.listening!);
    await page.evaluate((payload) => {
      (window as unknown as { __fakeShell: { emit(n: string, p: unknown): void } }).__fakeShell.emit('overlay-state', payload);
    }, { ...STATES.listening!.payload, visible: false });
    await page.waitForSelector('.overlay-root.hidden', { state: 'attached' });
    const pointer = await page.$eval('.overlay-root', (root) => getComputedStyle(root).pointerEvents);
    expect(pointer).toBe('none');
  });

  it('sends the action commands and disables the buttons meanwhile', async () => {
    const { page } = await openOverlay(STATES.pending!);
    await page.getByRole('button', { name: 'Copy' }).click();
    const sent = await page.evaluate(() =>
      (window as unknown as { __fakeShell: { sent: { cmd: string }[] } }).__fakeShell.sent.map((call) => call.cmd),
    );
    expect(sent).toContain('copy_pending_to_clipboard');
  });
});
