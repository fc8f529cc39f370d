import { afterEach, describe, expect, it } from 'vitest';
import { startStaticServer } from './harness';
import { usePages } from './session';

const pages = usePages();
afterEach(() => pages.closeAll());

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
