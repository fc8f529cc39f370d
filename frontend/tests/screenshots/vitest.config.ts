// Screenshots of the main window for people to look at; not part of the test suite.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  resolve: { alias: { '@': fileURLToPath(new URL('../../src', import.meta.url)) } },
  test: { include: ['tests/screenshots/**/*.shots.ts'], environment: 'node', testTimeout: 120_000, hookTimeout: 60_000 },
});
