// Snapshots written by the real back end: the command dispatcher run headless by the devtool on a
// fresh data folder, so the page fixtures cannot drift from what the program sends.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { SetupSnapshot } from '@/main/store/types';

const devtool = new URL('../../../build/tools/devtool/torvel_devtool', import.meta.url).pathname;

export interface DataFolder {
  dispatch<T = unknown>(command: string, args?: Record<string, unknown>): T;
  recordHistory(entry: Record<string, unknown>): void;
  remove(): void;
}

/** `extraEnv` is added to the back end's environment (the Vulkan driver it may see, say). */
export function freshDataFolder(extraEnv: Record<string, string> = {}): DataFolder {
  if (!existsSync(devtool)) throw new Error(`the devtool is not built: ${devtool}`);
  const home = mkdtempSync(join(tmpdir(), 'torvel-golden-'));
  const env: NodeJS.ProcessEnv = { ...process.env, ...extraEnv, HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
  delete env.APPDATA;
  // A failure's error carries the devtool's own sentence in `stderr`.
  const run = (args: string[], input?: string) =>
    execFileSync(devtool, args, { env, cwd: home, input, encoding: 'utf8', timeout: 240_000, stdio: ['pipe', 'pipe', 'pipe'] });
  return {
    dispatch: <T,>(command: string, args: Record<string, unknown> = {}) =>
      JSON.parse(run(['dispatch', command, JSON.stringify(args)])) as T,
    recordHistory: (entry) => void run(['history-record'], JSON.stringify(entry)),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

/** A real snapshot turned healthy: the recommended model installed and active, dictation idle. */
export function healthy(snapshot: SetupSnapshot): SetupSnapshot {
  const copy = structuredClone(snapshot);
  copy.health.errors = [];
  copy.health.warnings = [];
  copy.controller.state = 'Idle';
  copy.controller.canStart = true;
  for (const preset of copy.models.presets) {
    preset.installed = preset.recommended;
    preset.active = preset.recommended;
  }
  return copy;
}
