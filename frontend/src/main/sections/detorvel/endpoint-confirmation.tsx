// The clean-up endpoints that restored settings named and the user has not confirmed yet. Clean-up
// sends nothing there, neither dictated text nor a key, until the user confirms the address shown.
import { ShieldAlert } from 'lucide-react';
import type { DetorvelSnapshot } from '@/lib/api/bindings';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Button } from '@/components/ui/button';
import type { PageActions } from './page-actions';

interface Pending {
  provider: 'azure' | 'ollama';
  title: string;
  endpoint: string;
  carries: string;
}

export function pendingEndpoints(detorvel: DetorvelSnapshot): Pending[] {
  const pending: Pending[] = [];
  if (typeof detorvel.unconfirmedAzureEndpoint === 'string') {
    pending.push({ provider: 'azure', title: 'Azure OpenAI', endpoint: detorvel.unconfirmedAzureEndpoint, carries: 'your dictation and your API key' });
  }
  if (typeof detorvel.unconfirmedOllamaEndpoint === 'string') {
    pending.push({ provider: 'ollama', title: 'Ollama', endpoint: detorvel.unconfirmedOllamaEndpoint, carries: 'your dictation' });
  }
  return pending;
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
              Restored settings point clean-up at <code className="detorvel-endpoint-address">{item.endpoint}</code>, an address you
              have not confirmed on this computer. {item.title} clean-up stays off until you do.
            </p>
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
