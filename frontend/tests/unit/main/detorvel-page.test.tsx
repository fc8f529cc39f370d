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
