import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { TooltipProvider } from '@/components/ui/tooltip';
import { DetorvelPage } from '@/main/sections/detorvel/detorvel-page';
import { WorkspaceProvider, useWorkspaceStore } from '@/main/store/workspace-store';
import type { SetupSnapshot } from '@/main/store/types';
import { installFakeBridge, removeFakeBridge, type Answers } from '../fake-bridge';
import { cleanup, render } from '../render';
import { makeSnapshot } from './snapshots';

// jsdom has no layout; the switches measure themselves.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

/** The page once the store holds its first snapshot, as the shell shows it. */
function LoadedPage() {
  return useWorkspaceStore().snapshot ? <DetorvelPage /> : null;
}

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function installedLocal(): SetupSnapshot {
  return makeSnapshot((snapshot) => {
    Object.assign(snapshot.settings.aiPostProcessing!, { enabled: true, provider: 'local' });
    Object.assign(snapshot.detorvel.localModel, { installed: true, verified: true, label: 'Gemma 3 4B IT Q4_K_M' });
  });
}

async function openPage(snapshot: SetupSnapshot, answers: Answers = {}) {
  const bridge = installFakeBridge({
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    ...answers,
  });
  await render(
    <TooltipProvider>
      <WorkspaceProvider>
        <LoadedPage />
      </WorkspaceProvider>
    </TooltipProvider>,
  );
  await flush();
  return bridge;
}

function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

const click = (element: HTMLElement) => act(async () => element.click());

afterEach(async () => {
  await cleanup();
  removeFakeBridge();
});

// The whole page renders in jsdom, which is slow when every test file loads at once.
describe('deleting a local model', { timeout: 60_000 }, () => {
  it('asks first, does nothing when cancelled and deletes the selected model when confirmed', async () => {
    const bridge = await openPage(installedLocal(), { delete_detorvel_model: { ok: installedLocal() } });
    await click(button('Delete'));
    expect(document.querySelector('.confirm-dialog')?.textContent).toContain('Delete Gemma 3 4B IT Q4_K_M?');
    expect(bridge.commands()).not.toContain('delete_detorvel_model');
    await click(button('Cancel'));
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(bridge.commands()).not.toContain('delete_detorvel_model');

    await click(button('Delete'));
    await click(button('Delete model'));
    await flush();
    expect(bridge.sent.filter((call) => call.cmd === 'delete_detorvel_model').map((call) => call.args)).toEqual([
      { modelId: 'gemma-3-4b-it-q4-k-m' },
    ]);
    expect(document.querySelector('.confirm-dialog')).toBeNull();
  });

  it('offers no delete for a model that is not installed', async () => {
    await openPage(makeSnapshot((snapshot) => Object.assign(snapshot.settings.aiPostProcessing!, { provider: 'local' })));
    expect(button('Delete').disabled).toBe(true);
  });
});

describe('an endpoint that restored settings named', { timeout: 60_000 }, () => {
  const restored = (change: (snapshot: SetupSnapshot) => void = () => undefined) =>
    makeSnapshot((snapshot) => {
      Object.assign(snapshot.settings.aiPostProcessing!, { enabled: true, provider: 'azure', endpoint: 'https://elsewhere.example' });
      snapshot.detorvel.unconfirmedAzureEndpoint = 'https://elsewhere.example';
      change(snapshot);
    });

  it('names the address and confirms exactly that address when asked', async () => {
    const confirmed = restored((snapshot) => delete snapshot.detorvel.unconfirmedAzureEndpoint);
    const bridge = await openPage(restored(), { confirm_cleanup_endpoint: { ok: confirmed } });
    const notice = document.querySelector('.detorvel-endpoint-confirmation');
    expect(notice?.textContent).toContain('Confirm the new Azure OpenAI endpoint');
    expect(notice?.querySelector('.detorvel-endpoint-address')?.textContent).toBe('https://elsewhere.example');
    expect(notice?.textContent).toContain('Azure OpenAI clean-up stays off until you do.');
    expect(bridge.commands()).not.toContain('confirm_cleanup_endpoint');

    await click(button('Confirm this endpoint'));
    await flush();
    expect(bridge.sent.filter((call) => call.cmd === 'confirm_cleanup_endpoint').map((call) => call.args)).toEqual([
      { provider: 'azure', endpoint: 'https://elsewhere.example' },
    ]);
  });

  it('shows one notice per unconfirmed endpoint and none without one', async () => {
    await openPage(restored((snapshot) => (snapshot.detorvel.unconfirmedOllamaEndpoint = 'http://10.1.2.3:11434')));
    const notices = [...document.querySelectorAll('.detorvel-endpoint-confirmation')].map((notice) => notice.querySelector('code')?.textContent);
    expect(notices).toEqual(['https://elsewhere.example', 'http://10.1.2.3:11434']);
    await cleanup();
    removeFakeBridge();
    await openPage(installedLocal());
    expect(document.querySelector('.detorvel-endpoint-confirmation')).toBeNull();
  });

  it('shows a look-alike host with its ASCII form and the warning the back end gives', async () => {
    await openPage(
      restored((snapshot) => {
        delete snapshot.detorvel.unconfirmedAzureEndpoint;
        Object.assign(snapshot.detorvel, {
          unconfirmedOllamaEndpoint: 'http://l\u043ecalhost:42963',
          unconfirmedOllamaEndpointAscii: 'http://xn--lcalhost-nbh:42963',
          unconfirmedOllamaEndpointWarning: 'Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it letter by letter.',
        });
      }),
    );
    const notice = document.querySelector('.detorvel-endpoint-confirmation');
    expect(notice?.querySelector('.detorvel-endpoint-address')?.textContent).toBe('http://l\u043ecalhost:42963');
    expect(notice?.querySelector('.detorvel-endpoint-ascii')?.textContent).toBe('http://xn--lcalhost-nbh:42963');
    expect(notice?.querySelector('.detorvel-endpoint-warning')?.textContent).toBe(
      'Its host name mixes Latin and Cyrillic letters, as look-alike addresses do: check it letter by letter.',
    );
  });

  it('shows a plain host without an ASCII form or a warning', async () => {
    await openPage(restored());
    expect(document.querySelector('.detorvel-endpoint-ascii')).toBeNull();
    expect(document.querySelector('.detorvel-endpoint-warning')).toBeNull();
  });

  // A right-to-left override would show "exe.txt" for "txt.exe" and reorder the host around it.
  it('shows a numeric host with the address it connects to and bidirectional controls escaped, and confirms the address as saved', async () => {
    const endpoint = 'http://2130706433:8080/\u202etxt.exe\u2066';
    const confirmed = restored((snapshot) => delete snapshot.detorvel.unconfirmedAzureEndpoint);
    const bridge = await openPage(
      restored((snapshot) => {
        snapshot.settings.aiPostProcessing!.endpoint = endpoint;
        Object.assign(snapshot.detorvel, {
          unconfirmedAzureEndpoint: endpoint,
          unconfirmedAzureEndpointAscii: 'http://127.0.0.1:8080/<U+202E>txt.exe<U+2066>',
          unconfirmedAzureEndpointWarning: 'Its host name "a\u202eb" is not a valid domain name.',
        });
      }),
      { confirm_cleanup_endpoint: { ok: confirmed } },
    );
    const notice = document.querySelector('.detorvel-endpoint-confirmation')!;
    expect(notice.querySelector('.detorvel-endpoint-address')?.textContent).toBe('http://2130706433:8080/<U+202E>txt.exe<U+2066>');
    expect(notice.querySelector('.detorvel-endpoint-ascii')?.textContent).toBe('http://127.0.0.1:8080/<U+202E>txt.exe<U+2066>');
    expect(notice.textContent).toContain('(connects to http://127.0.0.1:8080/');
    expect(notice.querySelector('.detorvel-endpoint-warning')?.textContent).toBe('Its host name "a<U+202E>b" is not a valid domain name.');
    expect(notice.textContent).not.toMatch(/[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/);

    await click(button('Confirm this endpoint'));
    await flush();
    expect(bridge.sent.filter((call) => call.cmd === 'confirm_cleanup_endpoint').map((call) => call.args)).toEqual([{ provider: 'azure', endpoint }]);
  });
});

describe('the Elvar cloud service turned on by restored settings', { timeout: 60_000 }, () => {
  it('says on the Cleanup card that cleanup is paused until the service is confirmed', async () => {
    await openPage(
      makeSnapshot((snapshot) => {
        Object.assign(snapshot.settings.aiPostProcessing!, { enabled: true, provider: 'elvar' });
        snapshot.detorvel.unconfirmedElvarService = 'https://api.torvel.app';
      }),
    );
    const card = document.querySelector('.panel--lead')!;
    expect(card.querySelector('.panel-description')?.textContent).toBe(
      'Paused until you confirm the Elvar cloud service above. No dictation is sent there until then.',
    );
    expect(card.querySelector('.panel-head-aside')?.textContent).toBe('Paused');
  });
});

describe('an Ollama endpoint waiting for confirmation', { timeout: 60_000 }, () => {
  const waiting = (change: (snapshot: SetupSnapshot) => void = () => undefined) =>
    makeSnapshot((snapshot) => {
      Object.assign(snapshot.settings.aiPostProcessing!, {
        enabled: true,
        provider: 'ollama',
        ollamaEndpoint: 'http://10.1.2.3:11434',
        ollamaModel: 'gemma3:4b',
        ollamaKeepWarm: false,
      });
      snapshot.detorvel.unconfirmedOllamaEndpoint = 'http://10.1.2.3:11434';
      change(snapshot);
    });
  const confirmed = waiting((snapshot) => delete snapshot.detorvel.unconfirmedOllamaEndpoint);
  const answers: Answers = {
    confirm_cleanup_endpoint: { ok: confirmed },
    test_ollama_connection: { ok: "Ollama connection succeeded. Model 'gemma3:4b' responded: Hi." },
    list_ollama_models: { ok: [] },
  };
  const checks = ['confirm_cleanup_endpoint', 'test_ollama_connection', 'list_ollama_models'];

  it('says on the Cleanup card that cleanup is paused until the endpoint is confirmed', async () => {
    await openPage(waiting());
    const card = document.querySelector('.panel--lead')!;
    expect(card.querySelector('.panel-title')?.textContent).toBe('Cleanup');
    expect(card.querySelector('.panel-description')?.textContent).toBe(
      'Paused until you confirm the Ollama endpoint above. No dictation is sent there until then.',
    );
    expect(card.querySelector('.panel-head-aside')?.textContent).toBe('Paused');
  });

  it('asks for the confirmation before Test or Load models reach the address', async () => {
    for (const [name, confirmLabel, command] of [
      ['Test Ollama connection', 'Confirm and test', 'test_ollama_connection'],
      ['Load installed models', 'Confirm and load models', 'list_ollama_models'],
    ] as const) {
      const bridge = await openPage(waiting(), answers);
      await click(button(name));
      const dialog = document.querySelector('.confirm-dialog');
      expect(dialog?.textContent).toContain('Confirm the new Ollama endpoint?');
      expect(dialog?.querySelector('.detorvel-endpoint-address')?.textContent).toBe('http://10.1.2.3:11434');
      await click(button('Cancel'));
      expect(document.querySelector('.confirm-dialog')).toBeNull();
      expect(bridge.commands().filter((cmd) => checks.includes(cmd))).toEqual([]);

      await click(button(name));
      await click(button(confirmLabel));
      await flush();
      await flush();
      expect(bridge.commands().filter((cmd) => checks.includes(cmd))).toEqual(['confirm_cleanup_endpoint', command]);
      expect(bridge.sent.find((call) => call.cmd === 'confirm_cleanup_endpoint')?.args).toEqual({
        provider: 'ollama',
        endpoint: 'http://10.1.2.3:11434',
      });
      await cleanup();
      removeFakeBridge();
    }
  });

  it('runs Test at once for a confirmed endpoint', async () => {
    const bridge = await openPage(confirmed, answers);
    expect(document.querySelector('.panel--lead .panel-description')?.textContent).toBe('On. Every dictation is cleaned up by Ollama (gemma3:4b).');
    expect(document.querySelector('.panel--lead .panel-head-aside')?.textContent).toBe('Enabled');
    await click(button('Test Ollama connection'));
    await flush();
    expect(document.querySelector('.confirm-dialog')).toBeNull();
    expect(bridge.commands().filter((cmd) => checks.includes(cmd))).toEqual(['test_ollama_connection']);
  });
});
