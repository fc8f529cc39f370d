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
});
