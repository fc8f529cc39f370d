import { Button } from '@/components/ui/button';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { cn } from '@/lib/utils';

/** At most one banner: pending text first, then setup health. */
export function PriorityBanner({ setupRequired, onRunSetup }: { setupRequired: boolean; onRunSetup: () => void }) {
  const store = useLoadedWorkspace();
  const controller = store.snapshot.controller;
  if (controller.pendingTextAvailable) {
    return (
      <section className="priority-banner info" aria-label="Pending transcript actions">
        <div className="priority-banner-copy">
          <p className="priority-banner-title">Transcript ready to insert</p>
          <p className="priority-banner-text">{controller.pendingFinalText}</p>
        </div>
        <div className="priority-banner-actions">
          <Button size="sm" disabled={store.isActing || controller.canInsertPending === false}
            onClick={() => void store.insertPendingAction()}>Insert</Button>
          <Button size="sm" variant="secondary" disabled={store.isActing || controller.canCopyPending === false}
            onClick={() => void store.copyPendingAction()}>Copy</Button>
          <Button size="sm" variant="ghost" disabled={store.isActing || controller.canDiscardPending === false}
            onClick={() => void store.discardPendingAction()}>Discard</Button>
        </div>
      </section>
    );
  }
  if (store.healthTone === 'good' && !setupRequired) return null;
  return (
    <section className={cn('priority-banner', store.healthTone)} aria-label="Setup health actions">
      <div className="priority-banner-copy">
        <p className="priority-banner-title">{store.healthTone === 'warn' ? 'Setup needs review' : 'Setup required'}</p>
        <p className="priority-banner-text">
          Install a transcription model and required runtime assets before starting dictation.
        </p>
      </div>
      <div className="priority-banner-actions">
        <Button size="sm" onClick={onRunSetup}>Run Setup</Button>
      </div>
    </section>
  );
}
