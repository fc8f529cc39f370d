// The History tab: what history keeps, for how long, and the history page itself.
import { useEffect, useState } from 'react';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { HistoryPage } from '@/main/sections/history/history-page';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { HISTORY_LIMIT_RANGE, RETENTION_RANGE, excludedText, parseExcludedApps, retentionText } from '../settings-rules';
import { NumberField, Row, Section } from '../settings-parts';

export function HistoryTab() {
  const store = useLoadedWorkspace();
  const saved = Array.isArray(store.snapshot.settings.historyExcludedApps) ? (store.snapshot.settings.historyExcludedApps as string[]) : [];
  const [excluded, setExcluded] = useState(saved.join(', '));
  const savedKey = JSON.stringify(saved);
  useEffect(() => setExcluded((JSON.parse(savedKey) as string[]).join(', ')), [savedKey]);
  const enabled = store.draft.historyEnabled !== false;
  const limit = Number(store.draft.historyLimit ?? 100);
  const retention = Number(store.draft.historyRetentionDays ?? 30);
  return (
    <>
      <Section title="History">
        <Row label="Save dictation history" line="Keep finished dictations on this computer so you can search, copy and fix them.">
          <Switch aria-label="Save finalized dictations to local history" checked={enabled} onCheckedChange={(on) => void store.saveDraftPatch('historyEnabled', on)} />
        </Row>
        <Row label="Save app and page context" line="Store the window title and website with each entry.">
          <Switch
            aria-label="Save window titles and browser URLs with history entries"
            disabled={!enabled}
            checked={store.draft.historyCaptureContext === true}
            onCheckedChange={(on) => void store.saveDraftPatch('historyCaptureContext', on)}
          />
        </Row>
        <Row label="Anonymous product analytics" line="Share usage counts, never your words, to help improve Torvel.">
          <Switch aria-label="Send anonymous product usage analytics" checked={store.draft.analyticsEnabled === true} onCheckedChange={(on) => void store.saveDraftPatch('analyticsEnabled', on)} />
        </Row>
        <Row label="Apps excluded from history" wide line={excludedText(saved)}>
          <Textarea
            placeholder="PasswordManager, PrivateNotes"
            aria-label="Comma-separated app process names excluded from history"
            value={excluded}
            onChange={(event) => setExcluded(event.target.value)}
            onBlur={(event) => void store.saveDraftPatch('historyExcludedApps', parseExcludedApps(event.target.value))}
          />
        </Row>
        <Row label="History limit" line={`${limit} entries`}>
          <NumberField id="history-limit" field="historyLimit" range={HISTORY_LIMIT_RANGE} step={25} />
        </Row>
        <Row label="Retention" line={retentionText(retention)}>
          <NumberField id="retention" field="historyRetentionDays" range={RETENTION_RANGE} step={1} />
        </Row>
      </Section>
      <div className="settings-embedded-panel">
        <HistoryPage />
      </div>
    </>
  );
}
