import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { Toaster, toast } from '@/components/ui/toaster';
import { cleanup, render } from './render';

afterEach(cleanup);

const shown = () => [...document.querySelectorAll('[data-sonner-toast]')];

// The list takes new toasts on its next turn.
async function settled(count: number): Promise<void> {
  await act(async () => {
    await vi.waitFor(() => expect(shown()).toHaveLength(count));
  });
}

describe('toast list', () => {
  it('shows typed toasts bottom-right in the light theme above the page', async () => {
    await render(<Toaster />);
    await act(async () => {
      toast.success('Saved', { description: 'Settings are stored.' });
      toast.error('Action failed');
      toast.info('Model ready');
    });
    await settled(3);
    const list = document.querySelector<HTMLElement>('[data-sonner-toaster]')!;
    expect(list.className).toBe('toaster group');
    expect(list.dataset.sonnerTheme).toBe('light');
    expect(list.dataset.yPosition).toBe('bottom');
    expect(list.dataset.xPosition).toBe('right');
    expect(list.style.zIndex).toBe('100');
    expect(list.style.getPropertyValue('--normal-bg')).toBe('var(--surface-strong, #ffffff)');
    expect(shown().map((element) => element.getAttribute('data-type')).sort()).toEqual(['error', 'info', 'success']);
    expect(document.body.textContent).toContain('Settings are stored.');
  });

  it('replaces a toast that has the same id instead of adding one', async () => {
    await render(<Toaster />);
    await act(async () => {
      toast.info('Downloading 10 %', { id: 'download' });
    });
    // Toasts of the earlier test may still be on their way out.
    const downloads = () => shown().filter((element) => element.textContent?.includes('Download'));
    await act(async () => {
      await vi.waitFor(() => expect(downloads()).toHaveLength(1));
    });
    await act(async () => {
      toast.success('Downloaded', { id: 'download' });
    });
    await act(async () => {
      await vi.waitFor(() => expect(downloads()[0]?.textContent).toContain('Downloaded'));
    });
    expect(downloads()).toHaveLength(1);
  });
});
