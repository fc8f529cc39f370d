import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  chooseModelPath,
  classifyAddress,
  events,
  exportBackupToFile,
  exportHistoryToFile,
  getSystemInfo,
  onSetupChanged,
  openPath,
  restoreBackupFromFile,
} from '@/lib/api';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

type OsHost = typeof globalThis & { __TORVEL_OS__?: unknown };

afterEach(() => {
  removeFakeBridge();
  delete (globalThis as OsHost).__TORVEL_OS__;
});

describe('typed events', () => {
  it('hands subscribers the payload, not the envelope, until they unsubscribe', async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const unsubscribe = await onSetupChanged((payload) => seen.push(payload));
    bridge.emit('setup-changed-event', { snapshot: { a: 1 } });
    unsubscribe();
    bridge.emit('setup-changed-event', { snapshot: { a: 2 } });
    expect(seen).toEqual([{ snapshot: { a: 1 } }]);
  });

  it('emits to every window, or to one window through a handle', async () => {
    const bridge = installFakeBridge({ 'plugin:event|emit': { ok: null }, 'plugin:event|emit_to': { ok: null } });
    await events.controllerChangedEvent.emit({ controller: {} });
    await events.debugChangedEvent({ label: 'main' }).emit({ debug: {} });
    expect(bridge.sent.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['plugin:event|emit', { event: 'controller-changed-event', payload: { controller: {} } }],
      ['plugin:event|emit_to', { target: 'main', event: 'debug-changed-event', payload: { debug: {} } }],
    ]);
  });

  it('gives table listeners the envelope', async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    await events.setupChangedEvent.once(handler);
    bridge.emit('setup-changed-event', { snapshot: {} });
    expect(handler).toHaveBeenCalledWith(expect.objectContaining({ payload: { snapshot: {} } }));
  });
});

describe('file dialogs', () => {
  it.each([
    ['Parakeet', { title: 'Choose Parakeet model directory', directory: true, filters: [] }],
    ['PARAKEET', { title: 'Choose Parakeet model directory', directory: true }],
    ['whisper', { title: 'Choose Whisper model', directory: false, filters: [{ name: 'Model files', extensions: ['bin', 'gguf', 'onnx'] }] }],
  ])('chooses a model for the engine %s', async (engine, expected) => {
    const bridge = installFakeBridge({ 'plugin:dialog|open': { ok: '/models/m' } });
    await expect(chooseModelPath('/models', engine)).resolves.toBe('/models/m');
    expect(bridge.sent[0]?.args).toMatchObject({ ...expected, multiple: false, defaultPath: '/models' });
  });

  it('starts the model chooser nowhere in particular without a current path, and gives null when cancelled', async () => {
    const bridge = installFakeBridge({ 'plugin:dialog|open': { ok: null } });
    await expect(chooseModelPath('', 'whisper')).resolves.toBeNull();
    expect(bridge.sent[0]?.args).not.toHaveProperty('defaultPath');
  });

  it.each([
    ['csv', 'torvel-history.csv', 'CSV'],
    ['json', 'torvel-history.json', 'JSON'],
    ['txt', 'torvel-history.txt', 'JSON'],
  ])('exports history as %s', async (format, fileName, filterName) => {
    const bridge = installFakeBridge({
      'plugin:dialog|save': { ok: `/tmp/${fileName}` },
      export_history: { ok: 2 },
    });
    await expect(exportHistoryToFile(format, [{ id: 'a' }, { id: 'b' }])).resolves.toBe(2);
    expect(bridge.sent[0]?.args).toEqual({
      title: 'Export Torvel history',
      defaultPath: fileName,
      filters: [{ name: filterName, extensions: [format] }],
    });
    expect(bridge.sent[1]).toMatchObject({
      cmd: 'export_history',
      args: { path: `/tmp/${fileName}`, format, entries: [{ id: 'a' }, { id: 'b' }] },
    });
  });

  it('calls no command when a dialog is cancelled', async () => {
    const bridge = installFakeBridge({ 'plugin:dialog|save': { ok: null }, 'plugin:dialog|open': { ok: null } });
    await expect(exportHistoryToFile('csv', [])).resolves.toBeNull();
    await expect(exportBackupToFile(true)).resolves.toBe(false);
    await expect(restoreBackupFromFile(true)).resolves.toBeNull();
    expect(bridge.commands()).toEqual(['plugin:dialog|save', 'plugin:dialog|save', 'plugin:dialog|open']);
  });

  it('backs up and restores through the chosen file', async () => {
    const bridge = installFakeBridge({
      'plugin:dialog|save': { ok: '/home/u/torvel-backup.json' },
      'plugin:dialog|open': { ok: '/home/u/old.json' },
      export_backup: { ok: null },
      restore_backup: { ok: { restored: true } },
    });
    await expect(exportBackupToFile(false)).resolves.toBe(true);
    await expect(restoreBackupFromFile(true)).resolves.toEqual({ restored: true });
    expect(bridge.sent[0]?.args).toMatchObject({ title: 'Back up Torvel', defaultPath: 'torvel-backup.json' });
    expect(bridge.sent[1]?.args).toEqual({ path: '/home/u/torvel-backup.json', includeHistory: false });
    expect(bridge.sent[2]?.args).toMatchObject({ title: 'Restore Torvel backup', directory: false, multiple: false });
    expect(bridge.sent[3]?.args).toEqual({ path: '/home/u/old.json', restoreHistory: true });
  });

  it('reports a failed export as the command\'s error', async () => {
    installFakeBridge({ 'plugin:dialog|save': { ok: '/x.csv' }, export_history: { err: 'Disk is full.' } });
    await expect(exportHistoryToFile('csv', [])).rejects.toMatchObject({
      message: 'Disk is full.',
      code: 'command.export_history.failed',
    });
  });
});

describe('opener and system facts', () => {
  it.each([
    ['folder', 'plugin:opener|open_path'],
    ['file', 'plugin:opener|reveal_item_in_dir'],
    ['log', 'plugin:opener|reveal_item_in_dir'],
  ])('opens a %s path', async (kind, command) => {
    const bridge = installFakeBridge({ [command]: { ok: null } });
    await openPath('/data/logs', kind);
    expect(bridge.sent[0]).toMatchObject({ cmd: command, args: { path: '/data/logs' } });
  });

  it('reads the facts the shell placed in the page', async () => {
    (globalThis as OsHost).__TORVEL_OS__ = Object.freeze({
      platform: 'linux',
      type: 'linux',
      family: 'unix',
      version: '6.1.0',
      arch: 'x86_64',
      exeExtension: '',
      hostname: 'desk',
      locale: 'en-GB',
    });
    await expect(getSystemInfo()).resolves.toEqual({
      platform: 'linux',
      type: 'linux',
      family: 'unix',
      version: '6.1.0',
      arch: 'x86_64',
      hostname: 'desk',
      locale: 'en-GB',
    });
  });

  it.each([undefined, null, 'not an object', { platform: 7, hostname: '' }])(
    'never fails: missing facts take their fallbacks (%j)',
    async (facts) => {
      (globalThis as OsHost).__TORVEL_OS__ = facts;
      await expect(getSystemInfo()).resolves.toEqual({
        platform: 'unknown',
        type: 'unknown',
        family: 'unix',
        version: '',
        arch: 'unknown',
        hostname: null,
        locale: null,
      });
    },
  );
});

describe('leaving the program\'s pages', () => {
  const page = 'torvel://app/index.html';
  it.each([
    ['/overlay.html', { kind: 'internal' }],
    ['#section', { kind: 'internal' }],
    ['https://example.org/roadmap', { kind: 'open', url: 'https://example.org/roadmap' }],
    ['http://example.org/', { kind: 'open', url: 'http://example.org/' }],
    ['mailto:help@example.org', { kind: 'open', url: 'mailto:help@example.org' }],
    ['tel:+441234', { kind: 'open', url: 'tel:+441234' }],
    ['file:///etc/passwd', { kind: 'blocked' }],
    ['javascript:alert(1)', { kind: 'blocked' }],
    ['torvel://other/index.html', { kind: 'blocked' }],
    ['http://[broken', { kind: 'blocked' }],
  ])('%s', (href, expected) => {
    expect(classifyAddress(href, page)).toEqual(expected);
  });

  it('sends a clicked outside link to the opener instead of navigating', async () => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': { ok: null } });
    const anchor = document.createElement('a');
    anchor.href = 'https://example.org/feedback';
    anchor.innerHTML = '<span>Feedback</span>';
    document.body.append(anchor);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    anchor.querySelector('span')!.dispatchEvent(click);
    anchor.remove();
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(bridge.commands()).toEqual(['plugin:opener|open_url']));
    expect(bridge.sent[0]?.args).toEqual({ url: 'https://example.org/feedback' });
  });

  it('opens no window: window.open goes to the opener too', async () => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': { ok: null } });
    expect(window.open('https://example.org/')).toBeNull();
    expect(window.open('file:///tmp/x')).toBeNull();
    await vi.waitFor(() => expect(bridge.commands()).toEqual(['plugin:opener|open_url']));
  });
});
