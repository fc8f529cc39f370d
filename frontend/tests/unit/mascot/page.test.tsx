import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Answers } from '../fake-bridge';
import { cleanup, render } from '../render';
import { MascotPage } from '@/mascot/MascotPage';
import packageManifest from '../../../assets/mascot/torvy/mascot.json';

const manifestText = JSON.stringify(packageManifest);
const payload = (state: string, extra: Record<string, unknown> = {}) => ({
  visible: true,
  state,
  bubbleVisible: false,
  bubbleText: '',
  bubbleTone: 'idle',
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('fetch', vi.fn(async () => new Response(manifestText, { status: 200 })));
});
afterEach(async () => {
  await cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function openMascot(state = 'idle', answers: Answers = {}, random = () => 0.5) {
  const bridge = installFakeBridge({ load_mascot_state: { ok: payload(state) }, log_client_diagnostic: { ok: null }, ...answers });
  const host = await render(<MascotPage random={random} />);
  await settle();
  await settle();
  const sprite = () => host.querySelector<HTMLElement>('.mascot-sprite');
  const shell = host.querySelector<HTMLButtonElement>('.mascot-shell')!;
  const logs = () =>
    bridge.sent.filter((call) => call.cmd === 'log_client_diagnostic').map((call) => call.args.message as string);
  return { bridge, host, sprite, shell, logs };
}

function pointer(target: Element, type: string, x: number, y: number, buttons = 1, button = 0) {
  const event = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, buttons, button });
  act(() => void target.dispatchEvent(event));
}

describe('mascot page', () => {
  it('plays a success once and stays on its last frame', async () => {
    const { sprite } = await openMascot('success');
    expect(sprite()!.dataset.state).toBe('success');
    await advance(152 * 10);
    expect(sprite()!.dataset.frame).toBe('4');
  });

  it('waves after the idle wait and hands back to idle', async () => {
    const { sprite } = await openMascot('idle', {}, () => 0);
    await advance(6_990);
    expect(sprite()!.dataset.state).toBe('idle');
    await advance(20);
    expect(sprite()!.dataset.state).toBe('waving');
    await advance(182 * 4 + 10);
    expect(sprite()!.dataset.state).toBe('idle');
  });

  it.each(['sleeping', 'listening', 'processing'])('never waves while %s', async (state) => {
    const { sprite } = await openMascot(state, {}, () => 0);
    await advance(30_000);
    expect(sprite()!.dataset.state).toBe(state);
  });

  it('runs while the window moves and settles 180 ms after the last move', async () => {
    const { bridge, sprite } = await openMascot('listening');
    const move = (x: number) => act(() => bridge.emit('torvel://move', { x, y: 0 }));
    move(100);
    move(101);
    move(102);
    expect(sprite()!.dataset.state).toBe('listening');
    move(110);
    expect(sprite()!.dataset.state).toBe('running-right');
    await advance(170);
    move(104);
    expect(sprite()!.dataset.state).toBe('running-left');
    await advance(170);
    expect(sprite()!.dataset.state).toBe('running-left');
    await advance(20);
    expect(sprite()!.dataset.state).toBe('listening');
  });

  it.each([
    [5, 'focus_main_window'],
    [6, 'plugin:window|start_dragging'],
  ])('a press moved %i px calls %s', async (distance, command) => {
    const { bridge, shell, logs } = await openMascot('idle', { focus_main_window: { ok: null }, 'plugin:window|start_dragging': { ok: null } });
    pointer(shell, 'pointerdown', 10, 10);
    pointer(shell, 'pointermove', 10 + distance, 10);
    pointer(shell, 'pointerup', 10 + distance, 10, 0);
    await settle();
    expect(bridge.commands()).toContain(command);
    const other = command === 'focus_main_window' ? 'plugin:window|start_dragging' : 'focus_main_window';
    expect(bridge.commands()).not.toContain(other);
    expect(logs()).toContain(distance === 5 ? 'focus-main-window' : 'drag-start');
  });

  it('asks for the menu on a right click with the pointer position', async () => {
    const { bridge, shell, logs } = await openMascot('idle', { show_mascot_context_menu: { ok: null } });
    act(() => void shell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40.6, clientY: 20.2 })));
    await settle();
    expect(bridge.sent.find((call) => call.cmd === 'show_mascot_context_menu')!.args).toEqual({ x: 40.6, y: 20.2 });
    expect(logs()).toContain('context-menu x=41 y=20');
  });

  it('shows the bubble and names the button after it', async () => {
    const { bridge, host, shell } = await openMascot('idle');
    expect(shell.getAttribute('aria-label')).toBe('Torvy is idle');
    expect(host.querySelector('.mascot-bubble')!.getAttribute('aria-hidden')).toBe('true');
    act(() => bridge.emit('mascot-state', payload('listening', { bubbleVisible: true, bubbleText: "I'm listening", bubbleTone: 'listening' })));
    expect(shell.getAttribute('aria-label')).toBe("Torvy says I'm listening");
    const bubble = host.querySelector('.mascot-bubble')!;
    expect(bubble.className).toBe('mascot-bubble visible tone-listening');
    expect(bubble.getAttribute('aria-hidden')).toBe('false');
  });

  it('draws no sprite when the manifest cannot be loaded, and logs why', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('nope', { status: 404 })));
    const { sprite, logs } = await openMascot('idle');
    expect(sprite()).toBeNull();
    expect(logs()).toContain('manifest-error error=HTTP 404');
  });
});
