// The Debug tab: the last dictation's details, kept current by the store.
import { DictationDetails } from '@/main/transcript/dictation-details';

export function DebugTab() {
  return (
    <section className="settings-panel">
      <h3 className="settings-panel-title">Debug</h3>
      <div className="settings-embedded-panel">
        <DictationDetails />
      </div>
    </section>
  );
}
