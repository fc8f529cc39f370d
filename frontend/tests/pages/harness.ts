// Serves the built pages on 127.0.0.1 and drives Debian's Chromium against them.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, relative } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type BrowserContext } from 'playwright-core';

export const distDir = new URL('../../dist/', import.meta.url).pathname;

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.ico': 'image/vnd.microsoft.icon',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
};

export interface StaticServer {
  origin: string;
  requests: string[];
  close(): Promise<void>;
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** Answers like the program's asset protocol: the path, then `.html`, `/index.html`, the main page. */
async function resolvePath(root: string, urlPath: string): Promise<string> {
  const clean = normalize(decodeURIComponent(urlPath)).replace(/^(\.\.[/\\])+/, '');
  for (const candidate of [clean, `${clean}.html`, join(clean, 'index.html')]) {
    const full = join(root, candidate);
    if (!relative(root, full).startsWith('..') && (await isFile(full))) return full;
  }
  return join(root, 'index.html');
}

export async function startStaticServer(root: string | null): Promise<StaticServer> {
  const requests: string[] = [];
  const server: Server = createServer(async (request: IncomingMessage, response: ServerResponse) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    requests.push(path);
    if (root === null) {
      response.writeHead(200, { 'content-type': 'text/plain' }).end('reached');
      return;
    }
    const file = await resolvePath(root, path);
    const body = await readFile(file);
    response
      .writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' })
      .end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Debian's launcher script starts this binary; going to it directly skips the script's own
// flags and checks.
function chromiumBinary(): string {
  for (const path of ['/usr/lib/chromium/chromium', '/usr/bin/chromium']) {
    if (existsSync(path)) return path;
  }
  throw new Error('Debian\'s chromium is not installed (scripts/setup.sh installs it).');
}

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/** `extraArgs`: further Chromium switches, such as the fake media device of the microphone test. */
export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  const userDataDir = await mkdtemp(join(tmpdir(), 'torvel-pages-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumBinary(),
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...extraArgs,
    ],
  });
  // Page actions wait for their conditions as long as a test may run; a loaded machine can take
  // far longer than Playwright's 30 s default for a first page.
  context.setDefaultTimeout(240_000);
  context.setDefaultNavigationTimeout(240_000);
  return {
    context,
    close: async () => {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

/** Every file of the build output, as served paths ("/assets/main-xxxx.js"). */
export async function builtFiles(): Promise<string[]> {
  const entries = await readdir(distDir, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => `/${relative(distDir, join(entry.parentPath, entry.name))}`)
    .sort();
}

/**
 * `echoSettings`: the snapshot given, carrying the settings the page sent (a stored save).
 * `held`: no answer until the test gives one with `__fakeShell.answer(id, value)`.
 */
export type FixtureAnswer = { ok: unknown } | { err: unknown } | { echoSettings: unknown } | { held: true };

/**
 * Runs in the page before its scripts: a stand-in for the shell's half of the bridge that
 * answers each command from the fixtures (an unknown command fails as the shell's does) and
 * records what the page sent, plus the facts the shell places in every page.
 */
export function fakeShell(fixtures: Record<string, FixtureAnswer>): void {
  type Call = { id: number; cmd: string; args: unknown };
  type Host = Window & {
    __TORVEL__?: { resolve(id: number, v: unknown): void; reject(id: number, e: unknown): void; emit(n: string, p: unknown): void };
    __fakeShell?: { sent: Call[]; emit(name: string, payload: unknown): void; answer(id: number, value: unknown): void };
    webkit?: unknown;
    __TORVEL_OS__?: unknown;
  };
  const host = window as Host;
  const sent: Call[] = [];
  host.__fakeShell = {
    sent,
    emit: (name, payload) => host.__TORVEL__?.emit(name, payload),
    answer: (id, value) => host.__TORVEL__?.resolve(id, value),
  };
  Object.defineProperty(host, '__TORVEL_OS__', {
    value: Object.freeze({
      platform: 'linux',
      type: 'linux',
      family: 'unix',
      version: '6.1.0-test',
      arch: 'x86_64',
      exeExtension: '',
      hostname: 'page-test',
      locale: 'en-GB',
    }),
  });
  host.webkit = {
    messageHandlers: {
      torvel: {
        postMessage(text: string) {
          const call = JSON.parse(text) as Call;
          sent.push(call);
          const answer = fixtures[call.cmd];
          if (answer && 'held' in answer) return;
          setTimeout(() => {
            const bridge = host.__TORVEL__!;
            if (!answer) bridge.reject(call.id, `command ${call.cmd} not found`);
            else if ('ok' in answer) bridge.resolve(call.id, answer.ok);
            else if ('echoSettings' in answer) {
              const settings = (call.args as { settings?: unknown }).settings;
              bridge.resolve(call.id, { ...(answer.echoSettings as object), settings });
            }
            else bridge.reject(call.id, answer.err);
          }, 0);
        },
      },
    },
  };
}
