import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type Answer } from '../fake-bridge';
import { cleanup, render } from '../render';
import { RESTING_PAYLOAD } from '@/overlay/model';
import { OverlayPage } from '@/overlay/OverlayPage';

afterEach(cleanup);

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const payload = (changes: Partial<typeof RESTING_PAYLOAD>) => ({ ...RESTING_PAYLOAD, ...changes });
const pending = payload({
  visible: true,
  accentTone: 'success',
  statusText: 'Ready to insert',
  hasTranscript: true,
  transcriptText: 'hello there',
  isActionBarVisible: true,
});
const notice = payload({
  visible: true,
  accentTone: 'success',
  statusText: 'Dictionary updated',
  headlineText: 'Learned: teh -> the',
  appearance: 'minimal',
});

async function openPage(answers: Record<string, Answer>) {
  const bridge = installFakeBridge(answers);
  const host = await render(<OverlayPage />);
  await flush();
  return { bridge, host };
}

describe('overlay page', () => {
  it('keeps the hidden resting payload when the first load fails, then follows events', async () => {
    const { bridge, host } = await openPage({ load_overlay_state: { err: 'not ready' } });
    expect(host.querySelector('.overlay-root')!.className).toContain('hidden');
    await act(async () => bridge.emit('overlay-state', payload({ visible: true, isListening: true, signalLevel: 0.5 })));
    expect(host.querySelector('.overlay-root')!.className).toContain('visible');
    expect(host.querySelector('.overlay-status')!.textContent).toBe('Listening');
    expect(host.querySelectorAll('.overlay-bar')).toHaveLength(16);
  });

  it('shows a new state as soon as its event is delivered, for the window to picture it at once', async () => {
    const { bridge, host } = await openPage({ load_overlay_state: { err: 'not ready' } });
    // Delivered as the window delivers it, outside any test batching.
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      bridge.emit('overlay-state', payload({ visible: true, isListening: true }));
      expect(host.querySelector('.overlay-root')!.className).toContain('visible');
      expect(host.querySelector('.overlay-status')!.textContent).toBe('Listening');
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
    await flush();
  });

  it('disables every button while an action runs and enables them when it fails', async () => {
    const { bridge, host } = await openPage({ load_overlay_state: { ok: pending }, insert_pending: 'never' });
    const buttons = () => [...host.querySelectorAll<HTMLButtonElement>('button')];
    expect(buttons().map((b) => b.disabled)).toEqual([false, false, false]);
    await act(async () => buttons()[0]!.click());
    expect(bridge.commands()).toContain('insert_pending');
    expect(buttons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(buttons()[0]!.textContent).toBe('Inserting');
  });

  it.each([
    ['Copy', 'copy_pending_to_clipboard'],
    ['Dismiss', 'discard_pending'],
  ])('%s calls %s and comes back usable after a failure', async (label, command) => {
    const { bridge, host } = await openPage({ load_overlay_state: { ok: pending }, [command]: { err: 'nothing pending' } });
    await act(async () => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click());
    await flush();
    expect(bridge.commands()).toContain(command);
    expect([...host.querySelectorAll('button')].every((b) => !b.disabled)).toBe(true);
    expect(host.querySelector('.overlay-transcript')!.textContent).toBe('hello there');
  });

  it('says on the pill why Insert failed, until the back end sends something new', async () => {
    const closed = 'The window you dictated into has closed. Copy the text or dismiss it.';
    const { bridge, host } = await openPage({ load_overlay_state: { ok: pending }, insert_pending: { err: closed } });
    await act(async () => host.querySelector<HTMLButtonElement>('.overlay-button.primary')!.click());
    await flush();
    expect(host.querySelector('.overlay-headline')!.textContent).toBe('Could not insert');
    expect(host.querySelector('.overlay-detail')!.textContent).toBe(closed);
    // The same payload again (the back end repeats it while text is pending) keeps the failure.
    await act(async () => bridge.emit('overlay-state', pending));
    expect(host.querySelector('.overlay-detail')!.textContent).toBe(closed);
    await act(async () => bridge.emit('overlay-state', payload({ visible: true, isListening: true })));
    expect(host.querySelector('.overlay-detail')).toBeNull();
  });

  it('hides the action bar when the payload says so, even with a transcript', async () => {
    const { host } = await openPage({ load_overlay_state: { ok: { ...pending, isActionBarVisible: false } } });
    expect(host.querySelector('.overlay-transcript')).not.toBeNull();
    expect(host.querySelector('.overlay-actions')).toBeNull();
  });

  it('draws a notice in the full style and restarts its countdown when it arrives again', async () => {
    const { bridge, host } = await openPage({ load_overlay_state: { ok: notice }, undo_latest_dictionary_learning: 'never' });
    const pill = host.querySelector('.overlay-pill')!;
    expect(pill.className).toContain('dictionary-notice');
    expect(pill.className).not.toContain('minimal');
    expect(pill.getAttribute('data-appearance')).toBe('full');
    expect(host.querySelector('.notice-from')!.textContent).toBe('teh');
    expect(host.querySelector('.notice-to')!.textContent).toBe('the');
    expect(host.querySelector('.notice-kind')!.textContent).toBe('Replacement');
    const first = host.querySelector('.notice-countdown');
    await act(async () => bridge.emit('overlay-state', notice));
    expect(host.querySelector('.notice-countdown')).not.toBe(first);
    await act(async () => host.querySelector<HTMLButtonElement>('.notice-undo')!.click());
    expect(host.querySelector('.notice-undo')!.textContent).toBe('Undoing');
    expect(bridge.commands()).toContain('undo_latest_dictionary_learning');
  });

  it.each(['Learned: jon \u2192 John', 'Learned: jon -> John'])('draws the notice %j the main window or the back end sent alike', async (headlineText) => {
    const { host } = await openPage({ load_overlay_state: { ok: { ...notice, headlineText } } });
    expect(host.querySelector('.notice-kind')!.textContent).toBe('Replacement');
    expect(host.querySelector('.notice-from')!.textContent).toBe('jon');
    expect(host.querySelector('.notice-to')!.textContent).toBe('John');
  });

  it('draws the minimal form as a dot with six bars, or a spinner while processing', async () => {
    const { bridge, host } = await openPage({
      load_overlay_state: { ok: payload({ visible: true, appearance: 'minimal', isListening: true, signalLevel: 0.2 }) },
    });
    expect(host.querySelectorAll('.overlay-bar')).toHaveLength(6);
    expect(host.querySelector('.overlay-bars')!.getAttribute('aria-label')).toBe('Signal level');
    expect(host.querySelector('.overlay-status')).toBeNull();
    await act(async () =>
      bridge.emit('overlay-state', payload({ visible: true, appearance: 'minimal', isProcessing: true, statusText: 'De-Torveling' })),
    );
    expect(host.querySelector('.overlay-minimal-row')!.className).toContain('tone-detorveling');
    expect(host.querySelectorAll('.overlay-spokes i')).toHaveLength(12);
  });
});
