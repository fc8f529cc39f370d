import { afterEach, describe, expect, it } from 'vitest';
import { contentSecurityPolicy } from '../../vite.config';
import { builtFiles, startStaticServer } from './harness';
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
    ['one Cyrillic word', 'Диктовка', ['inter-cyrillic-wght-normal', 'source-serif-4-cyrillic-opsz-normal']],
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

describe('design tokens', () => {
  it('switches every token with the dark class, tints included', async () => {
    const { page } = await pages.open('/index.html');
    const read = () =>
      page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.cssText =
          'background: var(--accent); color: var(--on-accent); border: 1px solid var(--line); outline: 1px solid var(--good-soft)';
        document.body.append(probe);
        const style = getComputedStyle(probe);
        const result = {
          accent: style.backgroundColor,
          onAccent: style.color,
          line: style.borderTopColor,
          goodSoft: style.outlineColor,
          scheme: getComputedStyle(document.documentElement).colorScheme,
        };
        probe.remove();
        return result;
      });

    expect(await read()).toEqual({
      accent: 'rgb(26, 26, 26)',
      onAccent: 'rgb(255, 255, 255)',
      line: 'rgba(20, 18, 16, 0.08)',
      goodSoft: 'rgba(31, 122, 82, 0.1)',
      scheme: 'light',
    });
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    expect(await read()).toEqual({
      accent: 'rgb(244, 241, 236)',
      onAccent: 'rgb(22, 21, 15)',
      line: 'rgba(240, 236, 229, 0.12)',
      goodSoft: 'rgba(79, 191, 139, 0.1)',
      scheme: 'dark',
    });
  });

  it('keeps the overlay\'s light ink inside the miniature overlays, in either theme', async () => {
    const { page } = await pages.open('/index.html');
    const lines = await page.evaluate(() => {
      const preview = document.createElement('div');
      preview.className = 'overlay-preview';
      const probe = document.createElement('div');
      probe.style.border = '1px solid var(--line)';
      preview.append(probe);
      document.body.append(preview);
      const light = getComputedStyle(probe).borderTopColor;
      document.documentElement.classList.add('dark');
      return { light, dark: getComputedStyle(probe).borderTopColor };
    });
    expect(lines).toEqual({ light: 'rgba(244, 240, 234, 0.08)', dark: 'rgba(244, 240, 234, 0.12)' });
  });

  it('sets the body face, the display face on headings, and the page colours on the root', async () => {
    const { page } = await pages.open('/index.html');
    const faces = await page.evaluate(() => {
      const heading = document.body.appendChild(document.createElement('h2'));
      const root = getComputedStyle(document.documentElement);
      return {
        body: root.fontFamily,
        colour: root.color,
        background: root.backgroundColor,
        heading: getComputedStyle(heading).fontFamily,
      };
    });
    expect(faces.body.startsWith('"Inter Variable"')).toBe(true);
    expect(faces.heading.startsWith('"Source Serif 4 Variable"')).toBe(true);
    expect(faces.colour).toBe('rgb(26, 26, 26)');
    expect(faces.background).toBe('rgb(244, 240, 234)');
  });
});

describe('content-security policy', () => {
  it('lets nothing load from anywhere but the program\'s own pages', async () => {
    const elsewhere = await startStaticServer(null);
    try {
      const { page, violations } = await pages.open('/index.html');
      const outcome = await page.evaluate(async (remote) => {
        // Listeners go on before the address is set: an image starts loading at once.
        const settle = (tag: string, address: Record<string, string>) =>
          new Promise<string>((resolve) => {
            const element = document.createElement(tag);
            element.addEventListener('load', () => resolve('loaded'));
            element.addEventListener('error', () => resolve('blocked'));
            Object.assign(element, address);
            document.head.append(element);
          });
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true';
        document.head.append(inline);
        const fetched = await fetch(`${remote}/data.json`).then(
          () => 'loaded',
          () => 'blocked',
        );
        return {
          script: await settle('script', { src: `${remote}/x.js` }),
          image: await settle('img', { src: `${remote}/x.png` }),
          sheet: await settle('link', { rel: 'stylesheet', href: `${remote}/x.css` }),
          fetched,
          inlineRan: (window as unknown as { __inlineRan?: boolean }).__inlineRan === true,
        };
      }, elsewhere.origin);
      expect(outcome).toEqual({ script: 'blocked', image: 'blocked', sheet: 'blocked', fetched: 'blocked', inlineRan: false });
      expect(elsewhere.requests).toEqual([]);
      expect((await violations()).length).toBeGreaterThanOrEqual(5);
    } finally {
      await elsewhere.close();
    }
  });

  it('still allows the inline styles the kit relies on', async () => {
    const { page } = await pages.open('/index.html');
    const applied = await page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = '.probe-inline { width: 123px }';
      document.head.append(style);
      const probe = document.body.appendChild(document.createElement('div'));
      probe.className = 'probe-inline';
      const attributed = document.body.appendChild(document.createElement('div'));
      attributed.setAttribute('style', 'height: 45px');
      return [getComputedStyle(probe).width, getComputedStyle(attributed).height];
    });
    expect(applied).toEqual(['123px', '45px']);
  });
});
