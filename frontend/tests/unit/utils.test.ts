import { describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { act } from 'react';
import { cn, displayPath, formatBytes, submitOnModifiedEnter } from '@/lib/utils';

describe('cn', () => {
  it.each([
    [['px-2', 'px-4'], 'px-4'],
    [['bg-surface', false, null, undefined, '', 'bg-bad'], 'bg-bad'],
    [['text-[14px] text-muted', 'text-bad'], 'text-[14px] text-bad'],
    [['h-10 px-4', { 'h-12': true, hidden: false }], 'px-4 h-12'],
  ])('%j gives %s', (input, expected) => {
    expect(cn(...input)).toBe(expected);
  });
});

describe('formatBytes', () => {
  it.each([
    [undefined, '0 B'],
    [null, '0 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10_240, '10 KB'],
    [12 * 1024 ** 2, '12 MB'],
    [3.2 * 1024 ** 3, '3.2 GB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('keyboard submit', () => {
  it.each([
    [{ ctrlKey: true }, true],
    [{ metaKey: true }, true],
    [{}, false],
    [{ shiftKey: true }, false],
  ])('Enter with %j submits: %s', async (modifiers, submits) => {
    const onSubmit = vi.fn((event: Event) => event.preventDefault());
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => {
      root.render(
        createElement(
          'form',
          { onSubmit },
          createElement('textarea', { onKeyDown: submitOnModifiedEnter }),
        ),
      );
    });
    const textarea = host.querySelector('textarea')!;
    const key = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...modifiers });
    await act(async () => {
      textarea.dispatchEvent(key);
    });
    expect(onSubmit).toHaveBeenCalledTimes(submits ? 1 : 0);
    expect(key.defaultPrevented).toBe(submits);
    await act(async () => root.unmount());
    host.remove();
  });
});

describe('displayPath', () => {
  it.each([
    ['models\\ggml-base.en.bin', 'models/ggml-base.en.bin'],
    ['llm\\Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'llm/Qwen3-4B-Instruct-2507-Q4_K_M.gguf'],
    ['/home/ada/models/ggml-medium.bin', '/home/ada/models/ggml-medium.bin'],
    ['', ''],
  ])('shows %j as %j', (stored, shown) => expect(displayPath(stored)).toBe(shown));
});
