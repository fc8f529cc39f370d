import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { notifyDesktop, resetNotificationPermissionForTests } from '@/main/store/notify';
import { installFakeBridge, removeFakeBridge, type Answers } from '../fake-bridge';

type WebViewPermission = NotificationPermission | 'missing';

function setWebViewPermission(value: WebViewPermission): void {
  const host = globalThis as { Notification?: unknown };
  if (value === 'missing') {
    delete host.Notification;
    return;
  }
  host.Notification = { permission: value };
}

function setVisibility(state: DocumentVisibilityState): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
}

const original = (globalThis as { Notification?: unknown }).Notification;

beforeEach(() => {
  resetNotificationPermissionForTests();
  setVisibility('hidden');
});

afterEach(() => {
  removeFakeBridge();
  (globalThis as { Notification?: unknown }).Notification = original;
});

const SERVICE_YES: Answers = {
  'plugin:notification|is_permission_granted': { ok: true },
  'plugin:notification|request_permission': { ok: 'granted' },
  'plugin:notification|notify': { ok: null },
};

describe('desktop notifications', () => {
  it.each<[string, WebViewPermission, Answers, string[]]>([
    ['undecided web view: the service says yes', 'default', SERVICE_YES, ['is_permission_granted', 'notify']],
    ['no web-view notifications at all: the service decides', 'missing', SERVICE_YES, ['is_permission_granted', 'notify']],
    [
      'undecided web view, service says no, the user agrees',
      'default',
      { ...SERVICE_YES, 'plugin:notification|is_permission_granted': { ok: false } },
      ['is_permission_granted', 'request_permission', 'notify'],
    ],
    [
      'undecided web view, service says no, the user refuses',
      'default',
      {
        ...SERVICE_YES,
        'plugin:notification|is_permission_granted': { ok: false },
        'plugin:notification|request_permission': { ok: 'denied' },
      },
      ['is_permission_granted', 'request_permission'],
    ],
    ['web view already granted', 'granted', SERVICE_YES, ['notify']],
    ['web view denied: the user is asked', 'denied', SERVICE_YES, ['request_permission', 'notify']],
    [
      'a failing service counts as no',
      'default',
      { 'plugin:notification|is_permission_granted': { err: 'no service' } },
      ['is_permission_granted'],
    ],
  ])('%s', async (_name, webView, answers, expected) => {
    setWebViewPermission(webView);
    const bridge = installFakeBridge(answers);
    await notifyDesktop('Transcript ready', 'Open Torvel.', 'torvel-dictation', false, true);
    expect(bridge.commands().map((cmd) => cmd.replace('plugin:notification|', ''))).toEqual(expected);
  });

  it('sends the title, body, group and silent flag, "torvel" when no group is given', async () => {
    setWebViewPermission('granted');
    const bridge = installFakeBridge(SERVICE_YES);
    await notifyDesktop('Model ready', 'Parakeet installed.', undefined, true);
    expect(bridge.sent.at(-1)?.args).toEqual({ title: 'Model ready', body: 'Parakeet installed.', group: 'torvel', silent: true });
  });

  it('keeps a refusal for the page life and asks only once', async () => {
    setWebViewPermission('default');
    const bridge = installFakeBridge({
      'plugin:notification|is_permission_granted': { ok: false },
      'plugin:notification|request_permission': { ok: 'denied' },
    });
    await notifyDesktop('Transcript ready', 'one');
    await notifyDesktop('Transcript ready', 'two');
    expect(bridge.commands()).toEqual(['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']);
  });

  it('stays quiet while the window is visible when asked to', async () => {
    setVisibility('visible');
    setWebViewPermission('granted');
    const bridge = installFakeBridge(SERVICE_YES);
    await notifyDesktop('Transcript ready', 'Open Torvel.', 'torvel-dictation', false, true);
    expect(bridge.commands()).toEqual([]);
    await notifyDesktop('Shown anyway', 'Not only when hidden.');
    expect(bridge.commands()).toEqual(['plugin:notification|notify']);
  });

  it('swallows a refused notification', async () => {
    setWebViewPermission('granted');
    installFakeBridge({ 'plugin:notification|notify': { err: 'The notification service is not running.' } });
    await expect(notifyDesktop('Model ready', 'x')).resolves.toBeUndefined();
  });
});
