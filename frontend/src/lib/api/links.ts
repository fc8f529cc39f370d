import { openExternalUrl } from './services';

// Web views never leave the program's own pages: a link to anywhere else goes to the user's
// default program through the opener, and only for the kinds of address it admits.
const OPENABLE_PROTOCOLS = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export type ExternalTarget = { kind: 'internal' } | { kind: 'open'; url: string } | { kind: 'blocked' };

/** Decides what following an address from this page does. */
export function classifyAddress(href: string, base: string): ExternalTarget {
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return { kind: 'blocked' };
  }
  const page = new URL(base);
  if (url.protocol === page.protocol && url.host === page.host) return { kind: 'internal' };
  if (OPENABLE_PROTOCOLS.has(url.protocol)) return { kind: 'open', url: url.href };
  return { kind: 'blocked' };
}

function follow(target: ExternalTarget): void {
  if (target.kind === 'open') {
    openExternalUrl(target.url).catch((error: unknown) => {
      console.error('opening an address failed', error);
    });
  }
}

function onLinkActivated(event: MouseEvent): void {
  if (event.defaultPrevented) return;
  const start = event.target instanceof Element ? event.target : null;
  const anchor = start?.closest('a[href], area[href]') as HTMLAnchorElement | HTMLAreaElement | null;
  if (!anchor) return;
  const target = classifyAddress(anchor.getAttribute('href') ?? '', document.baseURI);
  if (target.kind === 'internal' && anchor.target !== '_blank') return;
  event.preventDefault();
  if (target.kind !== 'internal') follow(target);
}

let installed = false;

/** Sends links and `window.open` calls that leave the program's pages to the opener. */
export function installExternalLinkGuard(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('click', onLinkActivated);
  document.addEventListener('auxclick', onLinkActivated);
  window.open = (href?: string | URL) => {
    if (href !== undefined) {
      const target = classifyAddress(String(href), document.baseURI);
      if (target.kind !== 'internal') follow(target);
    }
    return null;
  };
}
