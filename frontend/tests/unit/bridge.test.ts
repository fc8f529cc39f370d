import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING_MESSAGE, invoke, listen, once } from '@/lib/bridge';
import { installFakeBridge, removeFakeBridge, torvelGlobal } from './fake-bridge';

afterEach(removeFakeBridge);

describe('calls', () => {
  it('posts one JSON message with id, command and arguments, and resolves with the answer', async () => {
    const bridge = installFakeBridge({ load_setup_snapshot: { ok: { settings: { theme: 'x' } } } });
    await expect(invoke('load_setup_snapshot')).resolves.toEqual({ settings: { theme: 'x' } });
    await expect(invoke('load_setup_snapshot', { a: 1 })).resolves.toBeDefined();
    expect(bridge.sent[0]).toEqual({ id: expect.any(Number), cmd: 'load_setup_snapshot', args: {} });
    expect(bridge.sent[1]?.args).toEqual({ a: 1 });
    expect(bridge.sent[1]!.id).not.toBe(bridge.sent[0]!.id);
  });

  it('settles each call exactly once, whatever the shell sends later', async () => {
    const bridge = installFakeBridge({ slow: 'never' });
    const call = invoke('slow');
    const id = bridge.sent[0]!.id;
    torvelGlobal().resolve(id, 'first');
    torvelGlobal().reject(id, 'late failure');
    torvelGlobal().resolve(id, 'second');
    await expect(call).resolves.toBe('first');
  });

  it('ignores answers for ids it never sent', () => {
    installFakeBridge();
    expect(() => torvelGlobal().resolve(987654, 1)).not.toThrow();
    expect(() => torvelGlobal().reject('7' as unknown as number, 'x')).not.toThrow();
  });

  it('keeps parallel calls apart', async () => {
    const bridge = installFakeBridge({ a: 'never', b: 'never' });
    const first = invoke('a');
    const second = invoke('b');
    const [callA, callB] = bridge.sent;
    torvelGlobal().resolve(callB!.id, 'for b');
    torvelGlobal().resolve(callA!.id, 'for a');
    await expect(Promise.all([first, second])).resolves.toEqual(['for a', 'for b']);
  });

  it('fails when the page runs outside the program', async () => {
    await expect(invoke('anything')).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
  });

  it('fails without posting when the arguments cannot be written as JSON', async () => {
    const bridge = installFakeBridge();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invoke('save_settings', cyclic)).rejects.toThrow();
    expect(bridge.sent).toHaveLength(0);
  });
});

describe('events', () => {
  it('delivers the envelope to every listener of the event until it unlistens', async () => {
    const bridge = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await listen('setup-changed-event', first);
    await listen('setup-changed-event', second);
    bridge.emit('setup-changed-event', { snapshot: 1 });
    bridge.emit('other-event', { snapshot: 2 });
    unlistenFirst();
    bridge.emit('setup-changed-event', { snapshot: 3 });
    expect(first.mock.calls.map(([e]) => e.payload)).toEqual([{ snapshot: 1 }]);
    expect(second.mock.calls.map(([e]) => e.payload)).toEqual([{ snapshot: 1 }, { snapshot: 3 }]);
    expect(second.mock.calls[0]?.[0]).toMatchObject({ event: 'setup-changed-event' });
  });

  it('goes on delivering when one listener throws', async () => {
    const bridge = installFakeBridge();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('controller-changed-event', () => {
      throw new Error('boom');
    });
    await listen('controller-changed-event', after);
    bridge.emit('controller-changed-event', {});
    expect(after).toHaveBeenCalledOnce();
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  it('delivers a once listener a single time, even when the event arrives twice at once', async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    await once('overlay-state', handler);
    bridge.emit('overlay-state', 1);
    bridge.emit('overlay-state', 2);
    expect(handler.mock.calls.map(([e]) => e.payload)).toEqual([1]);
  });

  it('lets a listener remove itself while the event is delivered', async () => {
    const bridge = installFakeBridge();
    const later = vi.fn();
    const unlisten = await listen('mascot-state', () => unlisten());
    await listen('mascot-state', later);
    bridge.emit('mascot-state', {});
    bridge.emit('mascot-state', {});
    expect(later).toHaveBeenCalledTimes(2);
  });
});
