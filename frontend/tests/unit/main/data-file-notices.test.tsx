import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { DataFileIssue } from '@/lib/api/bindings';
import { DataFileNotices } from '@/main/shell/data-file-notices';
import { dataFileIssues, featureUnavailable, issueTitle } from '@/main/shell/data-file-rules';
import { WorkspaceProvider, useWorkspaceStore } from '@/main/store/workspace-store';
import type { SetupSnapshot } from '@/main/store/types';
import { installFakeBridge, removeFakeBridge } from '../fake-bridge';
import { cleanup, render } from '../render';
import { makeSnapshot } from './snapshots';

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

const historyOff: DataFileIssue = {
  feature: 'history',
  kind: 'unavailable',
  file: 'history.db',
  path: '/home/ann/.config/Torvel/history.db',
  reason: 'history.db-wal is owned by another user (root), so ann cannot open it (unable to open database file).',
  advice: 'Give it back to you: run `sudo chown ann:ann /home/ann/.config/Torvel/history.db-wal`, then try again.',
};
const setAside: DataFileIssue = {
  feature: 'userData',
  kind: 'setAside',
  file: 'torvel.db',
  path: '/home/ann/.config/Torvel/torvel.db',
  reason: 'torvel.db was damaged (file is not a database). It is kept as /home/ann/.config/Torvel/torvel.db.damaged-1.',
  advice: 'Your dictionary, phrases and recipes start empty.',
};

function withIssues(issues: DataFileIssue[]): SetupSnapshot {
  return makeSnapshot((snapshot) => {
    snapshot.dataFileIssues = issues;
  });
}

function Loaded() {
  return useWorkspaceStore().snapshot ? <DataFileNotices /> : null;
}

afterEach(async () => {
  await cleanup();
  removeFakeBridge();
});

describe('data file rules', () => {
  it.each([
    [historyOff, 'History is unavailable'],
    [{ ...historyOff, feature: 'userData', file: 'torvel.db' }, 'Dictionary, phrases and recipes are unavailable'],
    [{ ...historyOff, feature: 'settings', file: 'settings.json' }, 'Your settings could not be read; Torvel uses its defaults'],
    [setAside, 'torvel.db was damaged and set aside'],
  ])('titles %#', (issue, title) => {
    expect(issueTitle(issue)).toBe(title);
  });

  it('puts what is out of use before what was set aside and tells which features are off', () => {
    const snapshot = withIssues([setAside, historyOff]);
    expect(dataFileIssues(snapshot).map((issue) => issue.kind)).toEqual(['unavailable', 'setAside']);
    expect(featureUnavailable(snapshot, 'history')).toBe(true);
    expect(featureUnavailable(snapshot, 'userData')).toBe(false);
    expect(dataFileIssues(makeSnapshot())).toEqual([]);
  });
});

describe('data file notices', () => {
  it('show the reason and the advice, and Try again loads the snapshot anew until the file is mended', async () => {
    let mended = false;
    const bridge = installFakeBridge({
      load_fast_setup_snapshot: { ok: withIssues([historyOff, setAside]) },
      load_setup_snapshot: () => ({ ok: withIssues(mended ? [setAside] : [historyOff, setAside]) }),
      load_controller_snapshot: { ok: makeSnapshot().controller },
      log_client_diagnostic: { ok: null },
    });
    const host = await render(
      <WorkspaceProvider>
        <Loaded />
      </WorkspaceProvider>,
    );
    // The first full load comes 250 ms after the fast one.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 400)));
    const notices = () => [...host.querySelectorAll('.data-file-notice')];
    expect(notices().map((node) => node.getAttribute('data-file'))).toEqual(['history.db', 'torvel.db']);
    expect(host.textContent).toContain(historyOff.reason);
    expect(host.textContent).toContain('sudo chown ann:ann /home/ann/.config/Torvel/history.db-wal');
    expect(host.textContent).toContain(setAside.advice);
    const logged = bridge.sent.filter((call) => call.cmd === 'log_client_diagnostic').map((call) => call.args);
    expect(logged).toContainEqual({
      source: 'main',
      message: 'data file notice shown kind=unavailable feature=history file=history.db',
    });

    const button = (label: string) =>
      [...host.querySelectorAll('button')].find((node) => node.textContent === label) as HTMLButtonElement;
    const loads = () => bridge.commands().filter((cmd) => cmd === 'load_setup_snapshot').length;
    const before = loads();
    mended = true;
    await act(async () => button('Try again').click());
    await flush();
    expect(loads()).toBe(before + 1);
    expect(notices().map((node) => node.getAttribute('data-file'))).toEqual(['torvel.db']);

    await act(async () => button('Dismiss').click());
    expect(notices()).toEqual([]);
  });
});
