import { afterEach, describe, expect, it } from 'vitest';
import { saveScreenshot, SCHEMES } from './screenshots';
import { usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

const STATES: Array<[string, Record<string, unknown>]> = [
  ['idle', { state: 'idle', bubbleVisible: false, bubbleText: '', bubbleTone: 'idle' }],
  ['listening', { state: 'listening', bubbleVisible: true, bubbleText: "I'm listening", bubbleTone: 'listening' }],
  ['processing', { state: 'processing', bubbleVisible: true, bubbleText: 'Cleaning it up', bubbleTone: 'processing' }],
  ['success', { state: 'success', bubbleVisible: true, bubbleText: 'Pasted it in', bubbleTone: 'success' }],
  ['error', { state: 'error', bubbleVisible: true, bubbleText: "I didn't catch that", bubbleTone: 'error' }],
  ['warning', { state: 'processing', bubbleVisible: true, bubbleText: 'I lost the cursor', bubbleTone: 'warning' }],
  ['sleeping', { state: 'sleeping', bubbleVisible: false, bubbleText: '', bubbleTone: 'idle' }],
];

describe('mascot page', () => {
  it.each(STATES)('draws Torvy %s in the corner of the 248 × 138 window', async (name, fields) => {
    const { page, errors, violations } = await pages.open('/mascot.html', {
      shell: { load_mascot_state: { ok: { visible: true, ...fields } }, log_client_diagnostic: { ok: null } },
      clock: { startAt: Date.UTC(2026, 0, 5, 9, 0, 0) },
    });
    await page.setViewportSize({ width: 248, height: 138 });
    await page.waitForSelector('.mascot-sprite');
    // Let the sprite sheet load and the one-shot animations reach their last frame.
    await page.waitForFunction(() => document.querySelectorAll('img, .mascot-sprite').length > 0);
    await page.clock.runFor(1_900);
    const sprite = (await page.locator('.mascot-sprite').boundingBox())!;
    expect(sprite.x + sprite.width).toBeCloseTo(248 - 6, 0);
    expect(sprite.y + sprite.height).toBeCloseTo(138 - 6, 0);
    expect(sprite.width).toBe(80);
    const sheet = await page.evaluate(async () => {
      const image = new Image();
      image.src = '/mascot/torvy/spritesheet.webp';
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    });
    expect(sheet).toEqual([1536, 1872]);
    for (const scheme of SCHEMES) await saveScreenshot(page, `mascot-${name}`, scheme);
    expect(errors).toEqual([]);
    expect(await violations()).toEqual([]);
  });

  it('logs its start and its first state', async () => {
    const { page } = await pages.open('/mascot.html', {
      shell: {
        load_mascot_state: { ok: { visible: true, state: 'idle', bubbleVisible: false, bubbleText: '', bubbleTone: 'idle' } },
        log_client_diagnostic: { ok: null },
      },
    });
    await page.waitForSelector('.mascot-sprite');
    const lines = await page.evaluate(() =>
      (window as unknown as { __fakeShell: { sent: { cmd: string; args: { source: string; message: string } }[] } }).__fakeShell.sent
        .filter((call) => call.cmd === 'log_client_diagnostic')
        .map((call) => `${call.args.source} ${call.args.message.replace(/href=\S+/, 'href=…')}`),
    );
    expect(lines).toEqual(
      expect.arrayContaining([
        'mascot bootstrap-start href=…',
        'mascot bootstrap-rendered',
        'mascot initial-state visible=true state=idle bubble_visible=false',
        'mascot manifest-loaded default_state=idle atlas=spritesheet.webp columns=8 rows=9',
      ]),
    );
  });
});
