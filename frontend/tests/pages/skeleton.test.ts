import { afterEach, describe, expect, it } from 'vitest';
import { contentSecurityPolicy } from '../../vite.config';
import { builtFiles } from './harness';
import { usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

const PAGES = [
  { path: '/index.html', title: 'Torvel Setup', script: 'main', page: 'main' },
  { path: '/overlay.html', title: 'Torvel Overlay', script: 'overlay', page: 'overlay' },
  { path: '/mascot.html', title: 'Torvy', script: 'mascot', page: 'mascot' },
  { path: '/recipe_picker.html', title: 'Torvel Recipes', script: 'recipe_picker', page: 'recipe_picker' },
];

describe.each(PAGES)('$path', ({ path, title, script, page: pageName }) => {
  it('has the shared document skeleton and starts without errors', async () => {
    const { page, errors, requested, violations } = await pages.open(path);
    await page.waitForSelector(`#root > [data-page="${pageName}"]`, { state: 'attached' });

    const skeleton = await page.evaluate(() => {
      const attr = (selector: string, name: string) =>
        [...document.querySelectorAll(selector)].map((element) => element.getAttribute(name));
      return {
        doctype: document.doctype?.name,
        lang: document.documentElement.lang,
        title: document.title,
        charset: document.characterSet,
        charsetMeta: attr('meta[charset]', 'charset'),
        viewport: attr('meta[name=viewport]', 'content'),
        policy: attr('meta[http-equiv=Content-Security-Policy]', 'content'),
        scripts: [...document.querySelectorAll('head script')].map((s) => ({
          type: s.getAttribute('type'),
          crossorigin: s.hasAttribute('crossorigin'),
          src: s.getAttribute('src'),
        })),
        preloads: [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => ({
          crossorigin: l.hasAttribute('crossorigin'),
          href: l.getAttribute('href'),
        })),
        styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => ({
          crossorigin: l.hasAttribute('crossorigin'),
          href: l.getAttribute('href'),
        })),
        roots: document.querySelectorAll('body > #root').length,
        bodyChildren: [...document.body.children].map((child) => child.tagName.toLowerCase()),
      };
    });

    expect(skeleton).toMatchObject({
      doctype: 'html',
      lang: 'en',
      title,
      charset: 'UTF-8',
      charsetMeta: ['UTF-8'],
      viewport: ['width=device-width, initial-scale=1.0'],
      policy: [contentSecurityPolicy],
      roots: 1,
    });
    expect(skeleton.scripts).toEqual([
      { type: 'module', crossorigin: true, src: expect.stringMatching(new RegExp(`^/assets/${script}-[\\w-]{8}\\.js$`)) },
    ]);
    expect(skeleton.styles).toEqual([
      { crossorigin: true, href: expect.stringMatching(new RegExp(`^/assets/${script}-[\\w-]{8}\\.css$`)) },
    ]);
    const preloaded = skeleton.preloads.map(({ href }) => href!.replace(/^\/assets\/(.+)-[\w-]{8}\.js$/, '$1'));
    expect(preloaded).toEqual(expect.arrayContaining(['event', 'api']));
    expect(skeleton.preloads.every(({ crossorigin }) => crossorigin)).toBe(true);
    // The window interface is fetched only when a title bar first needs it.
    if (script === 'main') expect(preloaded).not.toContain('window');

    expect(errors).toEqual([]);
    expect(await violations()).toEqual([]);
    expect(requested.every((url) => url.startsWith(pages.origin()))).toBe(true);

    // Only the main page carries web fonts; the small windows use the system's face.
    if (script !== 'main') {
      const faces = await page.evaluate(async () => {
        document.body.append(Object.assign(document.createElement('p'), { textContent: 'Listening…' }));
        await document.fonts.ready;
        return [...document.styleSheets]
          .flatMap((sheet) => [...sheet.cssRules])
          .filter((rule) => rule instanceof CSSFontFaceRule).length;
      });
      expect(faces).toBe(0);
      expect(requested.filter((url) => url.endsWith('.woff2'))).toEqual([]);
    }
  });
});

describe('fonts', () => {
  it('declares exactly the embedded font files, all from the program\'s own assets', async () => {
    const { page } = await pages.open('/index.html');
    const faces = await page.evaluate(() =>
      [...document.styleSheets].flatMap((sheet) =>
        [...sheet.cssRules]
          .filter((rule): rule is CSSFontFaceRule => rule instanceof CSSFontFaceRule)
          .map((rule) => ({
            family: rule.style.getPropertyValue('font-family').replaceAll(/["']/g, ''),
            style: rule.style.getPropertyValue('font-style'),
            display: rule.style.getPropertyValue('font-display'),
            src: rule.style.getPropertyValue('src'),
          })),
      ),
    );
    const fontFiles = (await builtFiles()).filter((file) => file.endsWith('.woff2'));
    const sources = faces.map(({ src }) => {
      const match = /^url\("?([^")]+)"?\) format\("woff2-variations"\)$/.exec(src);
      expect(match, src).not.toBeNull();
      return new URL(match![1]!, pages.origin()).pathname;
    });

    expect(sources.sort()).toEqual(fontFiles);
    expect(faces.every(({ display }) => display === 'swap')).toBe(true);
    const count = (family: string, style?: string) =>
      faces.filter((face) => face.family === family && (!style || face.style === style)).length;
    expect(count('Inter Variable', 'normal')).toBe(7);
    expect(count('Source Serif 4 Variable', 'normal')).toBe(6);
    expect(count('Source Serif 4 Variable', 'italic')).toBe(6);
    expect(fontFiles).toHaveLength(19);
    for (const file of fontFiles) {
      expect(file).toMatch(
        /^\/assets\/(inter-[a-z-]+-wght-normal|source-serif-4-[a-z-]+-opsz-(normal|italic))-[\w-]{8}\.woff2$/,
      );
    }
  });

  it.each([
    ['Latin text', 'Dictation ready', ['inter-latin-wght-normal', 'source-serif-4-latin-opsz-normal']],
    // The spaces between the words come from the latin files.
    ['Cyrillic text', 'Диктовка готова', ['inter-cyrillic-wght-normal', 'source-serif-4-cyrillic-opsz-normal', 'inter-latin-wght-normal', 'source-serif-4-latin-opsz-normal']],
    ['Greek text', 'Η υπαγόρευση είναι έτοιμη', ['inter-greek-wght-normal', 'source-serif-4-greek-opsz-normal', 'inter-latin-wght-normal', 'source-serif-4-latin-opsz-normal']],
    // The main window's own loading view is Latin text, so the latin files load with any sample.
    ['one Cyrillic word', 'Диктовка', ['inter-cyrillic-wght-normal', 'source-serif-4-cyrillic-opsz-normal', 'inter-latin-wght-normal', 'source-serif-4-latin-opsz-normal']],
  ])('loads only the subsets that %s needs', async (_, text, expected) => {
    const { page, requested } = await pages.open('/index.html');
    await page.evaluate(async (sample) => {
      const body = document.createElement('p');
      body.textContent = sample;
      const heading = document.createElement('h1');
      heading.textContent = sample;
      document.body.append(body, heading);
      await document.fonts.ready;
    }, text);
    const loaded = requested
      .filter((url) => url.endsWith('.woff2'))
      .map((url) => new URL(url).pathname.replace(/^\/assets\/(.+)-[\w-]{8}\.woff2$/, '$1'))
      .sort();
    expect(loaded).toEqual(expected.sort());
  });

});
