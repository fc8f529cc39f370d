import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';
import { iconPackage } from './assets/icon/render';
import { mascotPackage } from './assets/mascot/art';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The pages are served only from the program's own scheme. Everything a page loads must come
// from there; inline styles stay allowed because the primitives and the toast list position and
// animate their elements with style attributes and one injected style element.
export const contentSecurityPolicy = [
  "default-src 'self' torvel:",
  "script-src 'self' torvel:",
  "style-src 'self' torvel: 'unsafe-inline'",
  "font-src 'self' torvel:",
  "img-src 'self' torvel:",
  "media-src 'self' torvel:",
  "connect-src 'self' torvel:",
  "object-src 'none'",
  "frame-src 'none'",
  "worker-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

function contentSecurityPolicyMeta(): Plugin {
  return {
    name: 'torvel-content-security-policy',
    // The development server injects inline scripts of its own, so the policy goes into the
    // built pages only.
    apply: 'build',
    transformIndexHtml: () => [
      {
        tag: 'meta',
        attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy },
        injectTo: 'head-prepend',
      },
    ],
  };
}

// Icons of the shared icon module: the factory and the seven icons the small pages use too.
const sharedIcons = ['arrow-right', 'check', 'copy', 'loader-circle', 'mic', 'triangle-alert', 'x'];
const lucideShared = new RegExp(
  `node_modules[\\\\/]lucide-react[\\\\/]dist[\\\\/]esm[\\\\/](?:(?:createLucideIcon|Icon|defaultAttributes|context)\\.mjs|shared[\\\\/]|icons[\\\\/](?:${sharedIcons.join('|')})\\.mjs)`,
);

export default defineConfig({
  plugins: [react(), tailwindcss(), contentSecurityPolicyMeta(), mascotPackage(here('./assets/mascot/torvy')), iconPackage(here('./assets/icon/torvel.svg'))],
  resolve: { alias: { '@': here('./src') } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything is a file of its own: the policy admits no data: addresses.
    assetsInlineLimit: 0,
    // The web views load module preloads natively.
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: false,
    rolldownOptions: {
      input: {
        main: here('./index.html'),
        overlay: here('./overlay.html'),
        mascot: here('./mascot.html'),
        recipe_picker: here('./recipe_picker.html'),
        // The shared module every page loads: the interface runtime, the command bindings and
        // the typed events. An entry of its own so that it keeps its export names.
        api: here('./src/lib/api/index.ts'),
      },
      preserveEntrySignatures: 'allow-extension',
      output: {
        codeSplitting: {
          // A group holds exactly the modules it names; whatever they import stays shared
          // through the module that owns it (the interface runtime lives in `api`).
          includeDependenciesRecursively: false,
          groups: [
            { name: 'event', test: /[\\/]src[\\/]lib[\\/]bridge\.ts$/, priority: 40 },
            { name: 'window', test: /[\\/]src[\\/]lib[\\/]window\.ts$/, priority: 40 },
            { name: 'x', test: lucideShared, priority: 30 },
            { name: 'x', test: /[\\/]src[\\/]lib[\\/]icons\.ts$/, priority: 30 },
          ],
        },
      },
    },
  },
});
