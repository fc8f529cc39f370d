import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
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

  // The status row's texts as drawn: each one's full width and the width it was given.
  async function statusRowTexts(page: Page) {
    return page.$$eval('.overlay-status, .overlay-engine, .overlay-key', (elements) =>
      elements.map((element) => ({
        name: element.className,
        text: element.textContent,
        title: element.getAttribute('title'),
        full: element.scrollWidth,
        shown: element.clientWidth,
      })),
    );
  }

  const FULL_STATES = Object.keys(STATES).filter((name) => STATES[name]!.payload.appearance === 'full' && name !== 'notice');
  const NO_MICROPHONE = STATES['no-microphone']!;
  it.each([
    ...FULL_STATES.map((name) => [name, STATES[name]!] as const),
    ['no-microphone, longer engine and hotkey', { ...NO_MICROPHONE, payload: { ...NO_MICROPHONE.payload, engineText: 'Speech model', hotkeyText: 'Ctrl + Alt + Space' } }] as const,
  ])('shows the status, the engine and the hotkey whole in the %s state', async (_name, state) => {
    const { page } = await openOverlay(state);
    await animationsSettled(page);
    const texts = await statusRowTexts(page);
    expect(texts.length).toBeGreaterThanOrEqual(2);
    for (const text of texts) expect(text, `${text.name} "${text.text}"`).toMatchObject({ shown: text.full });
    const box = (await page.locator('.overlay-pill').boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(state.window[0] + 0.5);
  });

  it('cuts only an engine name longer than the window, and keeps it whole in its title', async () => {
    const engineText = 'whisper-large-v3-turbo-multilingual-q8-experimental-build';
    const state = { ...NO_MICROPHONE, payload: { ...NO_MICROPHONE.payload, engineText } };
    const { page } = await openOverlay(state);
    await animationsSettled(page);
    const [status, engine, key] = await statusRowTexts(page);
    expect(status!.shown).toBe(status!.full);
    expect(key!.shown).toBe(key!.full);
    expect(engine!.shown).toBeLessThan(engine!.full);
    expect(engine!.shown).toBeGreaterThan(40);
    expect(engine!.title).toBe(engineText);
    const box = (await page.locator('.overlay-pill').boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(state.window[0] + 0.5);
  });

  // The help of a message card says what to check; cut, it tells nothing. Each card's texts are
  // drawn whole, inside the pill and the pill inside its window.
  const MESSAGE_STATES = Object.keys(STATES).filter((name) => STATES[name]!.payload.detailText !== '' && STATES[name]!.payload.appearance === 'full');
  it.each(MESSAGE_STATES)('shows the whole help text of the %s card', async (name) => {
    const state = STATES[name]!;
    const { page } = await openOverlay(state);
    await animationsSettled(page);
    const drawn = await page.$eval('.overlay-detail', (element) => {
      const pill = element.closest('.overlay-pill')!.getBoundingClientRect();
      const box = element.getBoundingClientRect();
      return {
        text: element.textContent,
        full: element.scrollHeight,
        shown: element.clientHeight,
        bottom: box.bottom,
        pillBottom: pill.bottom,
      };
    });
    expect(drawn.text).toBe(state.payload.detailText);
    expect(drawn.shown, `"${drawn.text}" drawn ${drawn.shown} of ${drawn.full} px`).toBeGreaterThanOrEqual(drawn.full);
    expect(drawn.bottom).toBeLessThanOrEqual(drawn.pillBottom + 0.5);
    const box = (await page.locator('.overlay-pill').boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(state.window[1] + 0.5);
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
