// The Diagnostics tab: the health check, where Torvel keeps its files, and a copyable summary.
import { useEffect, useMemo, useState } from 'react';
import { ClipboardCopy, FolderOpen, Mic, OctagonAlert, RefreshCw, Wrench } from 'lucide-react';
import { Copy, TriangleAlert } from '@/lib/icons';
import { errorText, getSystemInfo, openPath, type SystemInfo } from '@/lib/api';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Panel } from '@/components/shared/panel';
import { SettingsStatusBadge } from '@/components/shared/settings-status-badge';
import { Tile } from '@/components/shared/tile';
import { toast } from '@/components/ui/toaster';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { APP_VERSION } from '@/main/shell/loading-view';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import {
  activeModelText,
  diagnosticsJson,
  healthStatus,
  messageConcerns,
  operatingSystemText,
  pathItems,
  scrubbed,
  secretsOf,
  shortenPath,
  storageHealthText,
  type PathGroup,
  type PathItem,
} from '../diagnostics-rules';
import type { SettingsTabId } from '../settings-rules';

function openTab(tab: SettingsTabId) {
  window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail: tab }));
}

/** The facts are read each time the tab is shown; an answer after it closed is dropped. */
function useSystemInfo(): SystemInfo | null {
  const [info, setInfo] = useState<SystemInfo | null>(null);
  useEffect(() => {
    let shown = true;
    void getSystemInfo().then((facts) => {
      if (shown) setInfo(facts);
    });
    return () => {
      shown = false;
    };
  }, []);
  return info;
}

async function copyPath(item: PathItem) {
  try {
    await navigator.clipboard.writeText(item.value);
    toast.success(`${item.label} copied`);
  } catch {
    toast.error("Couldn't copy path");
  }
}

async function openItem(item: PathItem) {
  try {
    await openPath(item.value, item.kind);
  } catch (error) {
    const message = errorText(error);
    toast.error(message.trim() === '' ? "Couldn't open that location" : message);
  }
}

function IconAction({ tip, onClick, children }: { tip: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button type="button" variant="secondary" size="sm" aria-label={tip} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

function PathRow({ item, messages, compact }: { item: PathItem; messages: string[]; compact?: boolean }) {
  const check = messages.some((message) => messageConcerns(message, item));
  const verb = item.kind === 'folder' ? 'Open' : 'Reveal';
  return (
    <li className={compact ? 'diagnostics-path compact' : 'diagnostics-path'} data-path={item.key}>
      <div className="diagnostics-path-copy">
        <p className="diagnostics-path-label">
          <strong>{item.label}</strong>
          <Badge variant={check ? 'warn' : 'good'}>{check ? 'Check' : 'Ready'}</Badge>
        </p>
        <code className="diagnostics-path-value" title={item.value}>
          {item.value === '' ? '—' : shortenPath(item.value)}
        </code>
      </div>
      <div className="diagnostics-path-actions">
        <IconAction tip={`Copy ${item.label}`} onClick={() => void copyPath(item)}>
          <Copy aria-hidden="true" /> Copy
        </IconAction>
        <IconAction tip={`${verb} ${item.label}`} onClick={() => void openItem(item)}>
          <FolderOpen aria-hidden="true" /> {verb}
        </IconAction>
      </div>
    </li>
  );
}

function PathGroupList({ group, items, messages, compact }: { group: PathGroup; items: PathItem[]; messages: string[]; compact?: boolean }) {
  return (
    <div className="diagnostics-path-group">
      <p className="diagnostics-path-group-title">{group}</p>
      <ul>
        {items
          .filter((item) => item.group === group)
          .map((item) => (
            <PathRow key={item.key} item={item} messages={messages} compact={compact} />
          ))}
      </ul>
    </div>
  );
}

export function DiagnosticsTab() {
  const store = useLoadedWorkspace();
  const info = useSystemInfo();
  const secrets = secretsOf(store.snapshot.settings, store.draft);
  const secretsKey = secrets.join('\n');
  const source = useMemo(
    () => scrubbed({ health: store.snapshot.health, dataPaths: store.snapshot.dataPaths, history: store.snapshot.history }, secretsKey === '' ? [] : secretsKey.split('\n')),
    [store.snapshot, secretsKey],
  );
  const { errors, warnings } = source.health;
  const status = healthStatus(errors.length, warnings.length);
  const items = pathItems(source);
  const messages = [...errors, ...warnings];

  const copyDiagnostics = async () => {
    try {
      await navigator.clipboard.writeText(diagnosticsJson(APP_VERSION, info, source, secrets));
      toast.success('Diagnostics copied');
    } catch {
      toast.error("Couldn't copy diagnostics");
    }
  };

  return (
    <section className="settings-panel">
      <h3 className="settings-panel-title">Diagnostics</h3>
      <div className="settings-embedded-panel flush diagnostics">
        <Panel
          eyebrow="Checks"
          title="Health"
          description="Checks your installation for missing models, audio device issues, and storage problems."
          meta={
            <>
              <Badge variant={errors.length > 0 ? 'bad' : 'good'}>{`${errors.length} errors`}</Badge>
              <Badge variant={warnings.length > 0 ? 'warn' : 'secondary'}>{`${warnings.length} warnings`}</Badge>
            </>
          }
        >
          <SettingsStatusBadge tone={status.tone} label={status.label} detail={status.detail} />
          {errors.map((message, index) => (
            <Alert key={`e${index}`} variant="destructive" className="diagnostics-alert error">
              <OctagonAlert aria-hidden="true" />
              <AlertTitle>Error</AlertTitle>
              <AlertDescription>{message}</AlertDescription>
            </Alert>
          ))}
          {warnings.map((message, index) => (
            <Alert key={`w${index}`} className="diagnostics-alert warning">
              <TriangleAlert aria-hidden="true" />
              <AlertTitle>Warning</AlertTitle>
              <AlertDescription>{message}</AlertDescription>
            </Alert>
          ))}
          <div className="diagnostics-actions">
            <Button type="button" variant="secondary" size="sm" onClick={() => void store.refresh()}>
              <RefreshCw aria-hidden="true" /> Run checks again
            </Button>
            <Button type="button" variant="secondary" size="sm" onClick={() => openTab('audio')}>
              <Mic aria-hidden="true" /> Test microphone
            </Button>
            <Button type="button" variant="secondary" size="sm" onClick={() => openTab('models')}>
              <Wrench aria-hidden="true" /> Repair speech model
            </Button>
          </div>
        </Panel>
        <Panel
          eyebrow="Local files"
          title="Storage locations"
          description="Where Torvel stores models, settings, logs, and local history. Useful for troubleshooting and backups."
          actions={
            <Button type="button" variant="secondary" size="sm" onClick={() => void copyDiagnostics()}>
              <ClipboardCopy aria-hidden="true" /> Copy diagnostics
            </Button>
          }
        >
          <div className="diagnostics-summary">
            <Tile label="App version" value={APP_VERSION} />
            <Tile label="Operating system" value={operatingSystemText(info)} />
            <Tile label="Architecture" value={info === null ? '—' : info.arch} />
            <Tile label="Active model" value={activeModelText(source.health.resolvedModelPath)} />
            <Tile label="Storage health" value={storageHealthText(errors.length, warnings.length)} />
            <Tile label="History entries" value={String(source.history.length)} />
          </div>
          <PathGroupList group="Folders" items={items} messages={messages} />
          <PathGroupList group="Files" items={items} messages={messages} />
          <details className="diagnostics-advanced">
            <summary>Advanced details</summary>
            <PathGroupList group="Model internals" items={items} messages={messages} compact />
          </details>
        </Panel>
      </div>
    </section>
  );
}
