// The clean-up providers' icons: our own neutral glyphs for Ollama and Azure OpenAI, line icons
// for the others. Drawn in the current colour, so they follow the theme.
import { CloudLightning, HardDrive, KeyRound } from 'lucide-react';
import { cn } from '@/lib/utils';
import type { DetorvelProvider } from './model-options';

export function OllamaGlyph({ className }: { className?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={cn('ollama-glyph', className)}
      aria-hidden="true"
    >
      <path d="M8.5 8.2V4.6a1.6 1.6 0 0 1 3.2 0v2.6M12.3 7.2V4.6a1.6 1.6 0 0 1 3.2 0v3.6" />
      <rect x="6" y="7.4" width="12" height="13.2" rx="6" />
      <ellipse cx="12" cy="16.2" rx="2.6" ry="1.9" />
      <path d="M9.6 12.2h.01M14.4 12.2h.01" strokeWidth={2.4} />
    </svg>
  );
}

export function AzureGlyph({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 24 24" className={cn('azure-glyph', className)} aria-hidden="true">
      <path d="M10.2 4h3.4L7.6 20H3.8z" fill="currentColor" />
      <path d="M13.6 9.6 20.2 20H9.4l5.2-1.6-2.8-4.4z" fill="currentColor" opacity="0.62" />
    </svg>
  );
}

export function ProviderIcon({ provider, className }: { provider: DetorvelProvider; className?: string }) {
  if (provider === 'ollama') return <OllamaGlyph className={className} />;
  if (provider === 'elvar') return <CloudLightning className={className} aria-hidden="true" />;
  if (provider === 'azure') return <KeyRound className={className} aria-hidden="true" />;
  return <HardDrive className={className} aria-hidden="true" />;
}
