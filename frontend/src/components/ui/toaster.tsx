import type { CSSProperties, ReactNode } from 'react';
import { toast as sonnerToast, Toaster as SonnerToaster } from 'sonner';
import { CircleCheck, Info, OctagonX } from 'lucide-react';
import { LoaderCircle, TriangleAlert } from '@/lib/icons';

// Every colour is a design token with the light theme's value behind it, so the list still
// reads well where the tokens are missing.
const toastColours = {
  '--normal-bg': 'var(--surface-strong, #ffffff)',
  '--normal-bg-hover': 'var(--surface-soft, #faf8f4)',
  '--normal-text': 'var(--bg-ink, #1a1a1a)',
  '--normal-border': 'var(--line-strong, rgba(20, 18, 16, 0.16))',
  '--success-bg': 'var(--good-soft, rgba(31, 122, 82, 0.1))',
  '--success-border': 'rgba(31, 122, 82, 0.22)',
  '--success-text': 'var(--good, #1f7a52)',
  '--info-bg': 'var(--info-soft, rgba(45, 90, 135, 0.1))',
  '--info-border': 'rgba(45, 90, 135, 0.22)',
  '--info-text': 'var(--info, #2d5a87)',
  '--warning-bg': 'var(--warn-soft, rgba(138, 90, 20, 0.1))',
  '--warning-border': 'rgba(138, 90, 20, 0.22)',
  '--warning-text': 'var(--warn, #8a5a14)',
  '--error-bg': 'var(--bad-soft, rgba(153, 51, 65, 0.1))',
  '--error-border': 'rgba(153, 51, 65, 0.22)',
  '--error-text': 'var(--bad, #993341)',
  '--border-radius': '8px',
  zIndex: 100,
} as CSSProperties;

/** The page's toast list, bottom-right. */
export function Toaster() {
  return (
    <SonnerToaster
      theme="light"
      position="bottom-right"
      richColors
      className="toaster group"
      style={toastColours}
      icons={{
        success: <CircleCheck className="size-4" />,
        info: <Info className="size-4" />,
        warning: <TriangleAlert className="size-4" />,
        error: <OctagonX className="size-4" />,
        loading: <LoaderCircle className="size-4 animate-spin" />,
      }}
    />
  );
}

export interface ToastOptions {
  description?: ReactNode;
  /** A toast with the same id is replaced instead of a new one added. */
  id?: string | number;
  /** One button in the toast, such as "Undo". */
  action?: { label: string; onClick: () => void };
}

/** The toasts pages show. */
export const toast = {
  success: (title: ReactNode, options?: ToastOptions) => sonnerToast.success(title, options),
  error: (title: ReactNode, options?: ToastOptions) => sonnerToast.error(title, options),
  info: (title: ReactNode, options?: ToastOptions) => sonnerToast.info(title, options),
};
