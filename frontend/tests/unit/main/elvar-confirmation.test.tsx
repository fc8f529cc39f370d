import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ElvarConfirmation, elvarCarries } from '@/main/shell/elvar-confirmation';
import { WorkspaceProvider, useWorkspaceStore } from '@/main/store/workspace-store';
import type { SetupSnapshot } from '@/main/store/types';
import { installFakeBridge, removeFakeBridge, type Answers } from '../fake-bridge';
import { cleanup, render } from '../render';
import { makeSnapshot } from './snapshots';

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function Loaded() {
  return useWorkspaceStore().snapshot ? <ElvarConfirmation /> : null;
}

const ADDRESS = 'https://api.torvel.app';

function turnedOn(change: (snapshot: SetupSnapshot) => void = () => undefined): SetupSnapshot {
  return makeSnapshot((snapshot) => {
    snapshot.settings.transcriptionEngine = 'elvar';
    snapshot.detorvel.unconfirmedElvarService = ADDRESS;
    change(snapshot);
  });
}

async function open(snapshot: SetupSnapshot, answers: Answers = {}) {
  const bridge = installFakeBridge({
    load_fast_setup_snapshot: { ok: snapshot },
    load_setup_snapshot: { ok: snapshot },
    load_controller_snapshot: { ok: snapshot.controller },
    ...answers,
  });
  const host = await render(
    <WorkspaceProvider>
      <Loaded />
    </WorkspaceProvider>,
  );
  await flush();
  return { bridge, host };
}

afterEach(async () => {
  await cleanup();
  removeFakeBridge();
});

describe('what restored settings send to Elvar', () => {
  it.each([
    [{ transcriptionEngine: 'elvar' }, 'your recordings'],
    [{ transcriptionEngine: 'parakeet', aiPostProcessing: { provider: 'elvar' } }, 'your dictated text'],
    [{ transcriptionEngine: 'whisper', aiPostProcessing: { provider: 'ollama', fallbackProvider: 'EL_VAR' } }, 'your dictated text'],
    [{ transcriptionEngine: 'Elvar', aiPostProcessing: { provider: 'elvar' } }, 'your recordings and your dictated text'],
  ])('%j sends %s', (settings, carries) => {
    expect(elvarCarries(settings)).toBe(carries);
  });
});

describe('the Elvar confirmation', { timeout: 60_000 }, () => {
  it('names the service and what goes there, and confirms the address it showed', async () => {
    const confirmed = turnedOn((snapshot) => delete snapshot.detorvel.unconfirmedElvarService);
    let answered = false;
    const { bridge, host } = await open(turnedOn(), {
      confirm_cleanup_endpoint: () => {
        answered = true;
        return { ok: confirmed };
      },
      load_setup_snapshot: () => ({ ok: answered ? confirmed : turnedOn() }),
    });
    const notice = host.querySelector('.elvar-confirmation');
    expect(notice?.textContent).toContain('Confirm the Elvar cloud service');
    expect(notice?.textContent).toContain(`Restored settings send your recordings to the Elvar cloud service at ${ADDRESS}`);
    expect(notice?.textContent).toContain('Nothing is sent there until you confirm.');
    expect(bridge.commands()).not.toContain('confirm_cleanup_endpoint');

    const button = [...host.querySelectorAll('button')].find((node) => node.textContent === 'Confirm Elvar')!;
    await act(async () => button.click());
    await flush();
    expect(bridge.sent.filter((call) => call.cmd === 'confirm_cleanup_endpoint').map((call) => call.args)).toEqual([
      { provider: 'elvar', endpoint: ADDRESS },
    ]);
    expect(host.querySelector('.elvar-confirmation')).toBeNull();
  });

  it('shows nothing while Elvar is the user\u2019s own or off', async () => {
    const { host } = await open(makeSnapshot((snapshot) => (snapshot.settings.transcriptionEngine = 'elvar')));
    expect(host.querySelector('.elvar-confirmation')).toBeNull();
  });
});
