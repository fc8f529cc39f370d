import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';

// The cores this run may use (a CI run confined to two sees two). Each page-test file starts its
// own browser: more browsers than cores only make every one of them slower.
const workers = Math.max(1, availableParallelism());

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: ['tests/unit/**/*.test.{ts,tsx}'],
          environment: 'jsdom',
          setupFiles: ['tests/unit/setup.ts'],
          // The default 5 s is too tight while the machine also builds and runs the C++ tests.
          testTimeout: 120_000,
          // Both projects run in one group, which vitest allows only with one worker count.
          maxWorkers: workers,
        },
      },
      {
        extends: true,
        test: {
          name: 'pages',
          include: ['tests/pages/**/*.test.ts'],
          environment: 'node',
          // Tests wait on conditions; these bounds only catch a test that hangs. A small machine
          // that also builds and runs the C++ tests can take minutes for a browser's first page.
          testTimeout: 300_000,
          hookTimeout: 300_000,
          // Each file starts its own browser and server, so the files run side by side, as many as
          // there are cores.
          fileParallelism: true,
          maxWorkers: workers,
          // expect.poll waits for its condition up to this bound (the default is one second).
          expect: { poll: { timeout: 120_000 } },
        },
      },
    ],
  },
});
