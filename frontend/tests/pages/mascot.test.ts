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

  it('tells its window which pixels Torvy and the bubble cover, frame by frame', async () => {
    const listening = STATES.find(([name]) => name === 'listening')![1];
    const { page, errors } = await pages.open('/mascot.html', {
      shell: {
        load_mascot_state: { ok: { visible: true, ...listening } },
        log_client_diagnostic: { ok: null },
        'plugin:window|set_shape': { ok: null },
      },
    });
    await page.setViewportSize({ width: 248, height: 138 });
    await page.waitForSelector('.mascot-sprite');
    type Rect = [number, number, number, number];
    const regions = () =>
      page.evaluate(() =>
        (window as unknown as { __fakeShell: { sent: { cmd: string; args: { rects: Rect[] } }[] } }).__fakeShell.sent
          .filter((call) => call.cmd === 'plugin:window|set_shape')
          .map((call) => call.args.rects),
      );
    // Regions sent before the window took its size (a busy machine draws a frame at the page's
    // first size) do not count: two frames drawn at the new size, then what comes after.
    await page.evaluate(
      () => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
    );
    const before = (await regions()).length;
    // The listening animation moves Torvy: each new frame sends its own region.
    await page.waitForFunction(
      (count) =>
        (window as unknown as { __fakeShell: { sent: { cmd: string }[] } }).__fakeShell.sent.filter(
          (call) => call.cmd === 'plugin:window|set_shape',
        ).length >=
        count + 2,
      before,
    );
    const sent = (await regions()).slice(before);
    // Frames differ, so the regions sent do too (a busy machine may draw one frame twice).
    expect(new Set(sent.map((rects) => JSON.stringify(rects))).size).toBeGreaterThanOrEqual(2);
    const sprite = (await page.locator('.mascot-sprite').boundingBox())!;
    const bubble = (await page.locator('.mascot-bubble').boundingBox())!;
    const inside = (x: number, y: number, box: { x: number; y: number; width: number; height: number }, slack: number) =>
      x >= box.x - slack && x <= box.x + box.width + slack && y >= box.y - slack && y <= box.y + box.height + slack;
    for (const rects of sent) {
      let spriteArea = 0;
      for (const [x, y, width, height] of rects) {
        expect(width).toBeGreaterThan(0);
        expect(height).toBeGreaterThan(0);
        // Every rectangle lies on Torvy or on the bubble (with its tail), inside the window.
        const onSprite = inside(x, y, sprite, 1) && inside(x + width, y + height, sprite, 1);
        const onBubble = inside(x, y, bubble, 10) && inside(x + width, y + height, bubble, 10);
        expect(onSprite || onBubble, JSON.stringify([x, y, width, height])).toBe(true);
        expect(x).toBeGreaterThanOrEqual(0);
        expect(x + width).toBeLessThanOrEqual(248);
        expect(y + height).toBeLessThanOrEqual(138);
        if (onSprite && !onBubble) spriteArea += width * height;
      }
      // Torvy's own pixels: a good part of his box, not all of it (the corners around him are clear).
      expect(spriteArea).toBeGreaterThan(sprite.width * sprite.height * 0.25);
      expect(spriteArea).toBeLessThan(sprite.width * sprite.height * 0.9);
      // The bubble is covered: its middle is in the region.
      const middle = [bubble.x + bubble.width / 2, bubble.y + bubble.height / 2];
      expect(rects.some(([x, y, w, h]) => middle[0]! >= x && middle[0]! < x + w && middle[1]! >= y && middle[1]! < y + h)).toBe(true);
    }
    expect(errors).toEqual([]);
  });

  it('plays no frames while its window is hidden, and plays them once it is shown', async () => {
    const listening = STATES.find(([name]) => name === 'listening')![1];
    const { page, errors } = await pages.open('/mascot.html', {
      shell: { load_mascot_state: { ok: { visible: false, ...listening } }, log_client_diagnostic: { ok: null } },
      clock: { startAt: Date.UTC(2026, 0, 5, 9, 0, 0) },
    });
    await page.setViewportSize({ width: 248, height: 138 });
    await page.waitForSelector('.mascot-root.hidden .mascot-sprite');
    // Listening turns a frame every 182 ms and idle waves within 14 s: nothing of it while hidden.
    const frames = async () => page.locator('.mascot-sprite').evaluate((sprite) => `${sprite.dataset.state}:${sprite.dataset.frame}`);
    const seen = new Set<string>();
    for (let step = 0; step < 20; step += 1) {
      await page.clock.runFor(1_000);
      seen.add(await frames());
    }
    expect([...seen]).toEqual(['listening:0']);
    await page.evaluate(
      (payload) => (window as unknown as { __fakeShell: { emit(name: string, value: unknown): void } }).__fakeShell.emit('mascot-state', payload),
      { visible: true, ...listening },
    );
    await page.waitForSelector('.mascot-root.visible');
    await expect.poll(async () => {
      await page.clock.runFor(200);
      return frames();
    }).not.toBe('listening:0');
    expect(errors).toEqual([]);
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
