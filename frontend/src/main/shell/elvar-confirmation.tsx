import { useState } from 'react';
import type { AppSettings } from '@/lib/api/bindings';
import { errorText, invokeCommand } from '@/lib/api';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { shownText } from '@/main/sections/detorvel/endpoint-confirmation';

const isElvar = (value: unknown): boolean => typeof value === 'string' && ['elvar', 'el_var'].includes(value.toLowerCase());

/** What the saved settings send to Elvar: "your recordings", "your dictated text", or both. */
export function elvarCarries(settings: Partial<AppSettings>): string {
  const ai = settings.aiPostProcessing;
  const recordings = isElvar(settings.transcriptionEngine);
  const text = ai !== undefined && (isElvar(ai.provider) || isElvar(ai.fallbackProvider));
  if (recordings && text) return 'your recordings and your dictated text';
  return recordings ? 'your recordings' : 'your dictated text';
}

/**
 * Restored settings that turned the Elvar cloud service on: nothing goes there, neither a
 * recording nor a text, until the user confirms the service. Shown on every section, since both
 * transcription and clean-up can use it.
 */
export function ElvarConfirmation() {
  const store = useLoadedWorkspace();
  const address = store.snapshot.detorvel.unconfirmedElvarService;
  const [confirming, setConfirming] = useState(false);
  if (typeof address !== 'string') return null;
  const carries = elvarCarries(store.snapshot.settings);
  const confirm = async () => {
    setConfirming(true);
    try {
      await invokeCommand<unknown>('confirm_cleanup_endpoint', { provider: 'elvar', endpoint: address });
      await store.refresh(false);
      toast.success('Elvar cloud service confirmed');
    } catch (reason) {
      toast.error(errorText(reason));
      void store.refresh(true);
    } finally {
      setConfirming(false);
    }
  };
  return (
    <section className="priority-banner warn elvar-confirmation" role="alert" aria-label="Confirm the Elvar cloud service">
      <div className="priority-banner-copy">
        <p className="priority-banner-title">Confirm the Elvar cloud service</p>
        <p className="priority-banner-text">
          Restored settings send {carries} to the Elvar cloud service at <code>{shownText(address)}</code>, which was not in use
          on this computer. Nothing is sent there until you confirm.
        </p>
        <p className="priority-banner-text">{`Confirm only if you want ${carries} to go to Elvar.`}</p>
      </div>
      <div className="priority-banner-actions">
        <Button size="sm" disabled={confirming} onClick={() => void confirm()}>
          {confirming ? 'Confirming...' : 'Confirm Elvar'}
        </Button>
      </div>
    </section>
  );
}
