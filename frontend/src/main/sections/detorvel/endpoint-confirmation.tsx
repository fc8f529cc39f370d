// The clean-up endpoints that restored settings named and the user has not confirmed yet. Clean-up
// sends nothing there, neither dictated text nor a key, until the user confirms the address shown.
// A host written in look-alike letters, with escapes or as a number is shown with the address it
// connects to, and a warning from the back end. Bidirectional control characters, which would
// reorder what is shown, are shown escaped.
import { ShieldAlert, TriangleAlert } from 'lucide-react';
import type { DetorvelSnapshot } from '@/lib/api/bindings';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Button } from '@/components/ui/button';
import type { PageActions } from './page-actions';

export interface Pending {
  provider: 'azure' | 'ollama';
  title: string;
  endpoint: string;
  /** The address with its host as the connection reaches it, when that differs from the host as written. */
  ascii?: string;
  /** Why the host name needs a closer look (mixed scripts, not a valid name). */
  warning?: string;
  carries: string;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

export function pendingEndpoints(detorvel: DetorvelSnapshot): Pending[] {
  const pending: Pending[] = [];
  if (typeof detorvel.unconfirmedAzureEndpoint === 'string') {
    pending.push({
      provider: 'azure',
      title: 'Azure OpenAI',
      endpoint: detorvel.unconfirmedAzureEndpoint,
      ascii: text(detorvel.unconfirmedAzureEndpointAscii),
      warning: text(detorvel.unconfirmedAzureEndpointWarning),
      carries: 'your dictation and your API key',
    });
  }
  if (typeof detorvel.unconfirmedOllamaEndpoint === 'string') {
    pending.push({
      provider: 'ollama',
      title: 'Ollama',
      endpoint: detorvel.unconfirmedOllamaEndpoint,
      ascii: text(detorvel.unconfirmedOllamaEndpointAscii),
      warning: text(detorvel.unconfirmedOllamaEndpointWarning),
      carries: 'your dictation',
    });
  }
  return pending;
}

/** The endpoint as the page field holds it, compared as the back end compares: trimmed, no trailing "/". */
export function sameEndpoint(field: string, pending: string): boolean {
  return field.trim().replace(/\/+$/, '') === pending;
}

const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** The text with each bidirectional control character written as "<U+202E>", so that it reorders nothing. */
export function shownText(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `<U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
}

/** The address, the one it connects to beside it when that differs, and the warning about its host. */
export function EndpointAddress({ item }: { item: Pending }) {
  return (
    <>
      <code className="detorvel-endpoint-address">{shownText(item.endpoint)}</code>
      {item.ascii !== undefined && (
        <>
          {' '}
          (connects to <code className="detorvel-endpoint-ascii">{shownText(item.ascii)}</code>)
        </>
      )}
    </>
  );
}

export function EndpointWarning({ item }: { item: Pending }) {
  if (item.warning === undefined) return null;
  return (
    <p className="detorvel-endpoint-warning">
      <TriangleAlert aria-hidden="true" className="detorvel-endpoint-warning-icon" />
      {shownText(item.warning)}
    </p>
  );
}

export function EndpointConfirmations({ detorvel, actions }: { detorvel: DetorvelSnapshot; actions: PageActions }) {
  const pending = pendingEndpoints(detorvel);
  if (pending.length === 0) return null;
  return (
    <div className="detorvel-endpoint-confirmations">
      {pending.map((item) => (
        <Alert key={item.provider} className="detorvel-endpoint-confirmation">
          <ShieldAlert aria-hidden="true" />
          <AlertTitle>{`Confirm the new ${item.title} endpoint`}</AlertTitle>
          <AlertDescription>
            <p>
              Restored settings point clean-up at <EndpointAddress item={item} />, an address you have not confirmed on this computer.{' '}
              {item.title} clean-up stays off until you do.
            </p>
            <EndpointWarning item={item} />
            <p>{`Confirm only if you trust this address with ${item.carries}.`}</p>
            <Button
              size="sm"
              disabled={actions.action !== null}
              onClick={() =>
                void actions.run(
                  'confirm-endpoint',
                  'confirm_cleanup_endpoint',
                  { provider: item.provider, endpoint: item.endpoint },
                  { toast: `${item.title} endpoint confirmed`, full: true },
                )
              }
            >
              Confirm this endpoint
            </Button>
          </AlertDescription>
        </Alert>
      ))}
    </div>
  );
}
