// The Speech Models tab: local models with install, progress and cancel, and the cloud models.
import type { ReactNode } from 'react';
import { CircleAlert, CircleCheck, Cloud, HardDrive } from 'lucide-react';
import { Check } from '@/lib/icons';
import { ActionFailedAlert } from '@/components/shared/action-failed-alert';
import { Panel } from '@/components/shared/panel';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Progress } from '@/components/ui/progress';
import { toast } from '@/components/ui/toaster';
import { commands, type ElvarModelChoice, type ModelPreset } from '@/lib/api/bindings';
import { errorText } from '@/lib/api';
import { cn, displayPath, formatBytes } from '@/lib/utils';
import { useLoadedWorkspace, useStoredState } from '@/main/store/workspace-store';
import { cardButtons, cardInstall, cardMessage, cloudChoices, cloudPresetId, onCloud, progressText } from '../model-rules';
import { useCloudList } from '../settings-lists';

type Source = 'local' | 'cloud';

function ListHead({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <div className="model-list-head">
      <div>
        <p className="model-list-title">{title}</p>
        <p className="model-list-description">{description}</p>
      </div>
      <div className="model-list-badges">{children}</div>
    </div>
  );
}

function CardHead({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <div className="model-card-head">
      <div className="model-card-copy">
        <p className="model-card-title">{title}</p>
        <p className="model-card-description">{description}</p>
      </div>
      <div className="model-card-badges">{children}</div>
    </div>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="model-card-fact">
      <span className="model-card-fact-label">{label}</span>
      <span className="model-card-fact-value" title={value}>
        {value}
      </span>
    </div>
  );
}

export function ModelsTab() {
  const store = useLoadedWorkspace();
  const cloudList = useCloudList();
  const [stored, setSource] = useStoredState<Source>('torvel.models.source', 'local');
  const source: Source = stored === 'cloud' ? 'cloud' : 'local';
  const presets = store.snapshot.models.presets;
  const installed = presets.filter((preset) => preset.installed).length;
  const choices = cloudChoices(store.snapshot.settings, cloudList.choices);

  const sources: Array<{ id: Source; label: string; subtitle: string; badge?: string; icon: typeof Cloud }> = [
    { id: 'local', label: 'Local', subtitle: `${installed}/${presets.length} installed on this device`, icon: HardDrive },
    { id: 'cloud', label: 'Cloud', subtitle: choices.length > 0 ? `${choices.length} available` : 'Loads from Elvar', badge: 'Elvar', icon: Cloud },
  ];

  return (
    <section className="settings-panel">
      <h3 className="settings-panel-title">Speech models</h3>
      <Panel
        className="models-panel"
        title="Model source"
        eyebrow="Local or cloud"
        description="Choose local models stored on this device or Elvar cloud transcription models."
        meta={<Badge variant="secondary">{`${installed}/${presets.length} installed`}</Badge>}
      >
        <ActionFailedAlert error={store.error} />
        <div className="model-source-group" role="group" aria-label="Choose model source">
          {sources.map(({ id, label, subtitle, badge, icon: Icon }) => (
            <button key={id} type="button" aria-pressed={source === id} className={cn('model-source-toggle', source === id && 'active')} onClick={() => setSource(id)}>
              <Icon aria-hidden="true" className="model-source-icon" />
              <span className="model-source-copy">
                <span className="model-source-label">
                  {label}
                  {badge && <Badge variant="secondary">{badge}</Badge>}
                </span>
                <span className="model-source-subtitle">{subtitle}</span>
              </span>
              {source === id && <Check aria-hidden="true" className="model-source-check" />}
            </button>
          ))}
        </div>
        {source === 'local' ? <LocalModels /> : <CloudModels choices={choices} error={cloudList.error} />}
      </Panel>
    </section>
  );
}

function LocalModels() {
  const store = useLoadedWorkspace();
  const { presets, install } = store.snapshot.models;
  const installed = presets.filter((preset) => preset.installed).length;
  return (
    <div className="model-list" data-source="local">
      <ListHead title="Downloadable local models" description="All speech models available for this device.">
        <Badge variant="secondary">{`${presets.length} total`}</Badge>
        <Badge variant="good">{`${installed} installed`}</Badge>
        <Badge variant="secondary">{`${presets.length - installed} available`}</Badge>
      </ListHead>
      {presets.length === 0 && <p className="model-list-empty">No local model presets are available yet.</p>}
      {presets.map((preset) => (
        <PresetCard key={preset.id} preset={preset} anyDownload={install.state === 'downloading'} />
      ))}
    </div>
  );
}

function PresetCard({ preset, anyDownload }: { preset: ModelPreset; anyDownload: boolean }) {
  const store = useLoadedWorkspace();
  const install = store.snapshot.models.install;
  const state = cardInstall(install, preset);
  const message = cardMessage(install, state);
  const busy = store.isActing || store.isSaving;
  const buttons = cardButtons(preset, state, busy, anyDownload);
  const downloading = state === 'downloading';

  const cancel = async () => {
    try {
      await commands.cancelModelInstall();
      toast.info('Cancelling speech model download');
      void store.refresh(true);
    } catch (reason) {
      toast.error(errorText(reason) || 'Unable to cancel download');
    }
  };

  return (
    <article className={cn('model-card', downloading && 'is-downloading', state === 'failed' && 'is-failed', preset.active && 'is-active')} data-preset={preset.id}>
      <CardHead title={preset.label} description={preset.description}>
        <Badge variant="secondary">{preset.engine}</Badge>
        {preset.recommended && <Badge>Recommended</Badge>}
        {preset.installed && !preset.active && <Badge variant="good">Installed</Badge>}
        {preset.active && (
          <Badge variant="good">
            <Check aria-hidden="true" /> In use
          </Badge>
        )}
        {downloading && <Badge variant="warn">Downloading</Badge>}
        {state === 'failed' && <Badge variant="bad">Failed</Badge>}
      </CardHead>
      {downloading && (
        <div className="model-card-progress">
          <div className="model-card-progress-line">
            <span>{message}</span>
            <span className="model-card-progress-value">{progressText(install.progress)}</span>
          </div>
          <Progress value={install.progress === null || install.progress === undefined ? 0 : install.progress * 100} aria-label={`${preset.label} download`} />
          <div className="model-card-progress-line model-card-progress-bytes">
            <span>{`${formatBytes(install.bytesReceived)} received`}</span>
            <span>{`${formatBytes(install.totalBytes)} total`}</span>
          </div>
          <Button type="button" variant="outline" size="sm" onClick={() => void cancel()}>
            Cancel download
          </Button>
        </div>
      )}
      {state === 'failed' && (
        <Alert variant="destructive">
          <CircleAlert aria-hidden="true" />
          <AlertTitle>Install failed</AlertTitle>
          <AlertDescription>
            <span>{message}</span>
            {install.assetLabel && <span>{`Asset: ${install.assetLabel}`}</span>}
            {install.targetPath && <span>{`Target: ${install.targetPath}`}</span>}
          </AlertDescription>
        </Alert>
      )}
      {state === 'succeeded' && (
        <Alert className="model-card-done">
          <CircleCheck aria-hidden="true" />
          <AlertTitle>Install complete</AlertTitle>
          <AlertDescription>{message}</AlertDescription>
        </Alert>
      )}
      <div className="model-card-facts">
        <Fact label="Engine" value={preset.engine} />
        <Fact label="Location" value={displayPath(preset.relativePath)} />
        <Fact label="Size" value={preset.sizeLabel} />
      </div>
      <div className="model-card-actions">
        {buttons.main && (
          <Button type="button" size="sm" disabled={buttons.main.disabled} onClick={() => void store.installModelAction(preset.id, true, preset.label)}>
            {buttons.main.label}
          </Button>
        )}
        <Button type="button" size="sm" variant="outline" disabled={buttons.second.disabled} onClick={() => void store.installModelAction(preset.id, false, preset.label)}>
          {buttons.second.label}
        </Button>
      </div>
    </article>
  );
}

function CloudModels({ choices, error }: { choices: ElvarModelChoice[]; error: string | null }) {
  const store = useLoadedWorkspace();
  const settings = store.snapshot.settings;
  const currentId = onCloud(settings) ? cloudPresetId(settings) : null;
  const busy = store.isActing || store.isSaving;
  const setActive = (choice: ElvarModelChoice) => {
    store.patchDraft('transcriptionEngine', 'elvar');
    store.patchDraft('defaultModelPath', `elvar:${choice.id}`);
    void store.saveDraftFields(['transcriptionEngine', 'defaultModelPath']);
  };
  return (
    <div className="model-list" data-source="cloud">
      <ListHead title="Available cloud models" description="Elvar transcription presets served by Torvel Cloud.">
        <Badge variant="secondary">{`${choices.length} total`}</Badge>
        <Badge variant="good">Usable</Badge>
      </ListHead>
      {error !== null && (
        <Alert variant="destructive">
          <CircleAlert aria-hidden="true" />
          <AlertTitle>Cloud models unavailable</AlertTitle>
          <AlertDescription>{error}</AlertDescription>
        </Alert>
      )}
      {choices.length === 0 && error === null && <p className="model-list-empty">No cloud transcription models are available yet.</p>}
      {choices.map((choice) => {
        const active = currentId === choice.id;
        return (
          <article key={choice.id} className={cn('model-card', active && 'is-active')} data-preset={choice.id}>
            <CardHead title={choice.label} description={choice.description}>
              <Badge variant="secondary">Cloud</Badge>
              <Badge variant="secondary">Elvar</Badge>
              {active && <Badge variant="good">Active</Badge>}
            </CardHead>
            <div className="model-card-facts">
              <Fact label="Source" value="Cloud" />
              <Fact label="Model" value={choice.model} />
              <Fact label="Preset" value={choice.id} />
            </div>
            <div className="model-card-actions">
              <Button type="button" size="sm" disabled={active || busy} onClick={() => setActive(choice)}>
                {active ? 'Active' : 'Set active'}
              </Button>
            </div>
          </article>
        );
      })}
    </div>
  );
}
