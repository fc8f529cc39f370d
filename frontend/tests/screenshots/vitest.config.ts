// Screenshots of the main window for people to look at; not part of the test suite.
import { cpus, loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  resolve: { alias: { '@': fileURLToPath(new URL('../../src', import.meta.url)) } },
  // No limit on a whole file: every step of a shot has its own, which grows with the machine's load
  // (shots.ts); a fixed limit gave up on a busy machine with most shots still to take.
  test: { include: ['tests/screenshots/**/*.shots.ts'], environment: 'node', testTimeout: 0, hookTimeout: Math.round(60_000 * Math.max(1, loadavg()[0]! / Math.max(1, cpus().length)) * 2) },
});
