import { afterEach, describe, expect, it } from 'vitest';
import { saveScreenshot, SCHEMES } from './screenshots';
import { animationsSettled, usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

const RECIPES = [
  { id: 'tidy', name: 'Tidy up', description: 'Fix grammar and punctuation, keep my words', prompt: 'p' },
  { id: 'short', name: 'Make it shorter', description: 'Half the length, same meaning', prompt: 'p' },
  { id: 'mail', name: 'Polite email', description: '', prompt: 'p' },
  { id: 'bullets', name: 'Bullet points', description: 'One idea per line', prompt: 'p' },
  { id: 'blank', name: '', description: 'A recipe nobody named yet', prompt: 'p' },
];

type Shell = { __fakeShell: { sent: { cmd: string; args: Record<string, unknown> }[] } };

async function openPicker() {
  const opened = await pages.open('/recipe_picker.html', {
    shell: {
      load_fast_setup_snapshot: { ok: { settings: { recipes: RECIPES } } },
      run_recipe_with_clipboard: { err: 'Recipes are turned off in Torvel settings.' },
    },
  });
  await opened.page.setViewportSize({ width: 360, height: 330 });
  await opened.page.waitForSelector('.picker-item');
  return opened;
}

describe('recipe picker page', () => {
  it('fits the window and can be driven from the keyboard', async () => {
    const { page, errors } = await openPicker();
    await animationsSettled(page);
    const card = (await page.locator('.picker-card').boundingBox())!;
    expect(card.width).toBeCloseTo(360, 0);
    expect(card.height).toBeCloseTo(330, 0);
    for (const scheme of SCHEMES) await saveScreenshot(page, 'recipe-picker', scheme);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.picker-error');
    const sent = await page.evaluate(() => (window as unknown as Shell).__fakeShell.sent.map((c) => [c.cmd, c.args]));
    expect(sent).toContainEqual(['run_recipe_with_clipboard', { recipeId: 'mail' }]);
    expect(await page.textContent('.picker-error')).toBe('Recipes are turned off in Torvel settings.');
    expect(errors).toEqual([]);
  });

  it('tells its window where its rounded card is, for a desktop without a compositor to cut it', async () => {
    const { page } = await openPicker();
    const outline = await page.waitForFunction(() => {
      const sent = (window as unknown as Shell).__fakeShell.sent.filter((call) => call.cmd === 'plugin:window|set_shape');
      const last = sent.at(-1)?.args;
      return last && last.width === 360 && last.height === 330 ? last : null;
    });
    expect(await outline.jsonValue()).toEqual({ x: 0, y: 0, width: 360, height: 330, radius: 14, viewWidth: 360, viewHeight: 330 });
  });

  it('keeps the highlighted row in view', async () => {
    const many = Array.from({ length: 14 }, (_, i) => ({ id: `r${i}`, name: `Recipe ${i + 1}`, description: 'x', prompt: 'p' }));
    const { page } = await pages.open('/recipe_picker.html', {
      shell: { load_fast_setup_snapshot: { ok: { settings: { recipes: many } } } },
    });
    await page.setViewportSize({ width: 360, height: 330 });
    await page.waitForSelector('.picker-item');
    await page.keyboard.press('ArrowUp');
    // The list scrolls the wrapped-around row into view (smoothly or at once).
    await expect
      .poll(() =>
        page.$eval('.picker-item.active', (row) => {
          const list = row.closest('.picker-list')!.getBoundingClientRect();
          const box = row.getBoundingClientRect();
          return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
        }),
      )
      .toBe(true);
  });
});
