// The panel "Where it runs": the four source cards and the configuration of the chosen source.
import { useEffect, useState, type ReactNode } from 'react';
import {
  CircleAlert,
  CircleCheck,
  Crown,
  Download,
  HardDrive,
  LoaderCircle,
  Play,
  RefreshCw,
  Trash2,
  TriangleAlert,
} from 'lucide-react';
import type { AiPostProcessingSettings, ElvarModelsResponse, OllamaModelInfo } from '@/lib/api/bindings';
import { errorText, invokeCommand } from '@/lib/api';
import { Field } from '@/components/shared/field';
import { Panel } from '@/components/shared/panel';
import { Tile } from '@/components/shared/tile';
import { ToggleRow } from '@/components/shared/toggle-row';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Progress } from '@/components/ui/progress';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { toast } from '@/components/ui/toaster';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { AzureGlyph, OllamaGlyph } from '@/main/shell/provider-icon';
import type { ElvarModelChoice } from '@/main/shell/model-options';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { ConfirmDialog } from '@/main/transcript/transcript-actions';
import {
  EMPTY_OLLAMA_HOST,
  LOCAL_OLLAMA_ENDPOINT,
  PREFERRED_LOCAL_MODEL,
  azureKeyBadge,
  cloudCards,
  installButtonLabel,
  installView,
  loadedToast,
  localAlert,
  localModelsOf,
  localState,
  ollamaConfigured,
  ollamaOptions,
  replacementModel,
  sourceOf,
  textOf,
  withSource,
  type Source,
} from './detorvel-rules';
import { EndpointAddress, pendingEndpoints, sameEndpoint, shownText, type Pending } from './endpoint-confirmation';
import { badgeVariant, type PageActions } from './page-actions';

const SOURCES: Array<{ value: Source; title: string; tagline: string; icon: (props: { className?: string }) => ReactNode }> = [
  { value: 'local', title: 'Local', tagline: 'Private, on this computer', icon: ({ className }) => <HardDrive className={className} /> },
  { value: 'ollama', title: 'Ollama', tagline: 'Your Ollama host', icon: OllamaGlyph },
  { value: 'azure', title: 'Azure OpenAI', tagline: 'Your own API key', icon: AzureGlyph },
  { value: 'elvar', title: 'Torvel Cloud', tagline: 'Recommended', icon: ({ className }) => <Crown className={className} /> },
];

const CONFIG_TITLES: Record<Source, string> = {
  local: 'Local model',
  ollama: 'Ollama host',
  elvar: 'Torvel Cloud model',
  azure: 'Azure OpenAI deployment',
};

type TestResult = { kind: 'success' | 'error'; message: string } | null;

export function SourcePanel({ actions }: { actions: PageActions }) {
  const store = useLoadedWorkspace();
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const savedAi = (store.snapshot.settings.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const source = sourceOf(ai.provider);
  const savedSource = sourceOf(savedAi.provider);
  const detorvel = store.snapshot.detorvel;

  let badge: { label: string; tone: 'good' | 'neutral' } | null = null;
  if (source === 'azure') badge = azureKeyBadge(ai, detorvel.azureApiKeyConfigured) as { label: string; tone: 'good' | 'neutral' };
  if (source === 'ollama') badge = ollamaConfigured(ai) ? { label: 'Configured', tone: 'good' } : { label: 'Incomplete', tone: 'neutral' };

  return (
    <Panel eyebrow="Source" title="Where it runs" description="Pick where cleanup happens. Settings for the selected source appear below.">
      <div role="radiogroup" aria-label="Where cleanup runs" className="detorvel-sources">
        {SOURCES.map((card) => {
          const Icon = card.icon;
          const live = card.value === savedSource && savedAi.enabled === true;
          return (
            <button
              key={card.value}
              type="button"
              role="radio"
              aria-checked={card.value === source}
              className={cn('detorvel-source', card.value === source && 'selected')}
              onClick={() => actions.patchAi(withSource(actions.latestAi.current, card.value))}
            >
              <span className="detorvel-source-icon" aria-hidden="true">
                <Icon className="size-5" />
              </span>
              <span className="detorvel-source-copy">
                <span className="detorvel-source-title">{card.title}</span>
                <span className="detorvel-source-tagline">{card.tagline}</span>
              </span>
              {live && (
                <Tooltip>
                  <TooltipTrigger asChild>
                    <span className="detorvel-source-live" role="img" aria-label="In use now" />
                  </TooltipTrigger>
                  <TooltipContent side="top">In use now</TooltipContent>
                </Tooltip>
              )}
            </button>
          );
        })}
      </div>
      <div className="detorvel-source-config">
        <div className="detorvel-source-config-head">
          <p className="detorvel-source-config-title">{CONFIG_TITLES[source]}</p>
          {badge && <Badge variant={badgeVariant(badge.tone)}>{badge.label}</Badge>}
        </div>
        {source === 'local' && <LocalPart actions={actions} />}
        {source === 'azure' && <AzurePart actions={actions} />}
        {source === 'ollama' && <OllamaPart actions={actions} />}
        {source === 'elvar' && <CloudPart actions={actions} />}
      </div>
    </Panel>
  );
}

// ---- local models ----------------------------------------------------------------------------

function LocalPart({ actions }: { actions: PageActions }) {
  const store = useLoadedWorkspace();
  const detorvel = store.snapshot.detorvel;
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const savedAi = (store.snapshot.settings.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const state = localState(detorvel, ai, savedAi);
  const install = installView(detorvel.install);
  const alert = localAlert(state, detorvel.lastError);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const busy = actions.action !== null || install.busy;
  const selected = state.selected;

  const cancel = async () => {
    try {
      await invokeCommand('cancel_detorvel_model_install');
      toast.success('Cancelling De-Torvel model download');
    } catch (reason) {
      toast.error(errorText(reason) || 'Unable to cancel download');
    }
  };

  const remove = () => {
    setConfirmDelete(false);
    void actions.run('delete', 'delete_detorvel_model', { modelId: selected.id }, { toast: `${selected.label} deleted` });
  };

  const AlertIcon = alert.tone === 'bad' ? CircleAlert : alert.tone === 'good' ? CircleCheck : TriangleAlert;
  return (
    <>
      <div className="detorvel-model-grid">
        {localModelsOf(detorvel).map((model) => {
          const installingThis = install.busy && detorvel.install.modelId === model.id;
          return (
            <button
              key={model.id}
              type="button"
              aria-pressed={model.id === selected.id}
              className={cn('detorvel-model-card', model.id === selected.id && 'selected')}
              disabled={busy}
              onClick={() => actions.patchAi({ localModelId: model.id, localRuntime: 'in-process' })}
            >
              <span className="detorvel-model-card-head">
                <span className="detorvel-model-card-label">{model.label}</span>
                <span className="detorvel-model-card-badges">
                  {model.id === PREFERRED_LOCAL_MODEL && <Badge variant="good">Preferred</Badge>}
                  {model.id === state.active.id && <Badge variant="default">Active</Badge>}
                  {model.id === selected.id && !state.current && <Badge variant="warn">Selected</Badge>}
                  {installingThis && <Badge variant="warn">Installing</Badge>}
                </span>
              </span>
              <span className="detorvel-model-card-description">{model.description}</span>
              <span className="detorvel-model-card-meta">{`${model.quantization} · ${model.sizeLabel}`}</span>
            </button>
          );
        })}
      </div>
      {install.busy && (
        <div className="detorvel-progress" role="status">
          <div className="detorvel-progress-head">
            <span>{install.message}</span>
            <span className="detorvel-progress-label">{install.label}</span>
          </div>
          <Progress value={install.bar} aria-label="Local model download" />
          <div className="detorvel-progress-foot">
            <span>{install.received}</span>
            <span>{install.total}</span>
          </div>
          {install.installing && (
            <Button variant="outline" size="sm" className="self-start" onClick={() => void cancel()}>
              Cancel download
            </Button>
          )}
        </div>
      )}
      <Alert variant={alert.tone === 'bad' ? 'destructive' : 'default'} className={cn('detorvel-status', `detorvel-status--${alert.tone}`)}>
        <AlertIcon aria-hidden="true" />
        <AlertTitle>{alert.title}</AlertTitle>
        <AlertDescription>{alert.text}</AlertDescription>
      </Alert>
      <div className="detorvel-actions">
        <Button
          disabled={busy}
          onClick={() =>
            void actions.run('install', 'install_detorvel_model', { modelId: selected.id }, { toast: `Started ${selected.label} install`, full: true })
          }
        >
          {actions.action === 'install' ? <LoaderCircle className="animate-spin" /> : <Download />}
          {installButtonLabel(install, selected)}
        </Button>
        <Button variant="outline" className="detorvel-delete" disabled={busy || !selected.installed} onClick={() => setConfirmDelete(true)}>
          {actions.action === 'delete' ? <LoaderCircle className="animate-spin" /> : <Trash2 />}
          Delete
        </Button>
      </div>
      <ConfirmDialog
        open={confirmDelete}
        title={`Delete ${selected.label}?`}
        description="The model file is removed from this computer. Local cleanup needs it downloaded again before it can run."
        confirmLabel="Delete model"
        onOpenChange={setConfirmDelete}
        onConfirm={remove}
      />
    </>
  );
}

// ---- Azure OpenAI ----------------------------------------------------------------------------

function useConnectionTest(actions: PageActions, kind: 'azure-test' | 'ollama-test', command: string, names: [string, string]) {
  const store = useLoadedWorkspace();
  const [result, setResult] = useState<TestResult>(null);
  const test = async () => {
    actions.setAction(kind);
    try {
      const text = await invokeCommand<string>(command, { settings: actions.latestAi.current });
      setResult({ kind: 'success', message: String(text) });
      toast.success(names[0]);
      void store.refresh(false);
    } catch (reason) {
      setResult({ kind: 'error', message: errorText(reason) });
      toast.error(names[1]);
      void store.refresh(true);
    } finally {
      actions.setAction(null);
    }
  };
  return { result, test };
}

function TestResultAlert({ result }: { result: TestResult }) {
  if (!result) return null;
  const failed = result.kind === 'error';
  return (
    <Alert variant={failed ? 'destructive' : 'default'} className={cn('detorvel-status', failed ? 'detorvel-status--bad' : 'detorvel-status--good')}>
      {failed ? <CircleAlert aria-hidden="true" /> : <CircleCheck aria-hidden="true" />}
      <AlertTitle>{failed ? 'Connection failed' : 'Connection succeeded'}</AlertTitle>
      <AlertDescription className="detorvel-test-message">{result.message}</AlertDescription>
    </Alert>
  );
}

function AzurePart({ actions }: { actions: PageActions }) {
  const store = useLoadedWorkspace();
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const stored = store.snapshot.detorvel.azureApiKeyConfigured;
  const typed = textOf(ai.apiKey).trim() !== '';
  const { result, test } = useConnectionTest(actions, 'azure-test', 'test_azure_openai_connection', [
    'Azure OpenAI connection succeeded',
    'Azure OpenAI connection failed',
  ]);
  const text = (key: keyof AiPostProcessingSettings) => textOf(ai[key]);
  return (
    <>
      <div className="detorvel-fields">
        <Field label="Endpoint" controlId="ai-endpoint" className="detorvel-field--wide">
          <Input
            id="ai-endpoint"
            value={text('endpoint')}
            placeholder="https://your-resource.openai.azure.com"
            spellCheck={false}
            onChange={(event) => actions.patchAi({ endpoint: event.target.value })}
          />
        </Field>
        <Field label="Deployment" controlId="ai-deployment">
          <Input id="ai-deployment" value={text('deployment')} spellCheck={false} onChange={(event) => actions.patchAi({ deployment: event.target.value })} />
        </Field>
        <Field label="API version" controlId="ai-version">
          <Input id="ai-version" value={text('apiVersion')} spellCheck={false} onChange={(event) => actions.patchAi({ apiVersion: event.target.value })} />
        </Field>
        <Field label="API env var" controlId="ai-env" hint="Optional fallback if no stored key is available.">
          <Input
            id="ai-env"
            value={text('apiKeyEnvironmentVariable')}
            spellCheck={false}
            onChange={(event) => actions.patchAi({ apiKeyEnvironmentVariable: event.target.value })}
          />
        </Field>
        <Field
          label="API key"
          controlId="ai-key"
          hint={
            stored
              ? 'A key is already stored. Paste a new key here to replace it on save.'
              : 'Saved securely; settings.json only keeps a blank placeholder.'
          }
        >
          {/* A secret: never offered to the browser's password store, never spell-checked. */}
          <Input
            id="ai-key"
            type="password"
            name="detorvel-azure-key"
            autoComplete="new-password"
            spellCheck={false}
            data-lpignore="true"
            value={text('apiKey')}
            placeholder={stored ? 'Paste replacement key' : 'Paste key to store securely'}
            onChange={(event) => actions.patchAi({ apiKey: event.target.value })}
          />
        </Field>
      </div>
      <div className="detorvel-actions">
        <Button disabled={actions.action !== null || (!stored && !typed)} onClick={() => void test()}>
          {actions.action === 'azure-test' ? <LoaderCircle className="animate-spin" /> : <Play />}
          {actions.action === 'azure-test' ? 'Testing...' : 'Test Azure connection'}
        </Button>
      </div>
      <TestResultAlert result={result} />
    </>
  );
}

// ---- Ollama ----------------------------------------------------------------------------------

function OllamaPart({ actions }: { actions: PageActions }) {
  const store = useLoadedWorkspace();
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const endpoint = textOf(ai.ollamaEndpoint);
  const model = textOf(ai.ollamaModel).trim();
  const keepWarm = ai.ollamaKeepWarm === true;
  const { result, test } = useConnectionTest(actions, 'ollama-test', 'test_ollama_connection', [
    'Ollama connection succeeded',
    'Ollama connection failed',
  ]);
  const options = ollamaOptions(actions.ollamaModels, model);
  // While the field holds the restored endpoint that waits for confirmation, the back end refuses
  // to reach it: the page asks for the confirmation first, then runs what the user clicked.
  const pending = pendingEndpoints(store.snapshot.detorvel).find((item) => item.provider === 'ollama');
  const waiting = pending !== undefined && sameEndpoint(endpoint, pending.endpoint) ? pending : null;
  const [asking, setAsking] = useState<'test' | 'load' | null>(null);

  const load = async () => {
    actions.setAction('ollama-models');
    try {
      const list = await invokeCommand<OllamaModelInfo[]>('list_ollama_models', { settings: actions.latestAi.current });
      const models = Array.isArray(list) ? list : [];
      actions.setOllamaList(models, models.length === 0 ? EMPTY_OLLAMA_HOST : null);
      const replacement = replacementModel(models, textOf(actions.latestAi.current.ollamaModel));
      if (replacement !== null) actions.patchAi({ ollamaModel: replacement });
      toast.success(loadedToast(models.length));
    } catch (reason) {
      actions.setOllamaList(actions.ollamaModels, errorText(reason));
      toast.error('Could not load Ollama models');
    } finally {
      actions.setAction(null);
    }
  };

  const start = (what: 'test' | 'load') => {
    if (waiting !== null) return setAsking(what);
    void (what === 'test' ? test() : load());
  };

  const confirmThenRun = async (what: 'test' | 'load', item: Pending) => {
    setAsking(null);
    actions.setAction('confirm-endpoint');
    try {
      await invokeCommand<unknown>('confirm_cleanup_endpoint', { provider: 'ollama', endpoint: item.endpoint });
      await store.refresh(false);
      toast.success('Ollama endpoint confirmed');
    } catch (reason) {
      toast.error(errorText(reason));
      void store.refresh(true);
      return;
    } finally {
      actions.setAction(null);
    }
    await (what === 'test' ? test() : load());
  };

  return (
    <>
      {waiting !== null && (
        <ConfirmDialog
          open={asking !== null}
          title="Confirm the new Ollama endpoint?"
          description={
            <span className="detorvel-endpoint-dialog">
              <span>
                Restored settings point Ollama at <EndpointAddress item={waiting} />, an address you have not confirmed on this computer.
                Nothing is sent there until you do.
              </span>
              {waiting.warning !== undefined && <span className="detorvel-endpoint-warning">{shownText(waiting.warning)}</span>}
              <span>Confirm only if you trust this address with your dictation.</span>
            </span>
          }
          confirmLabel={asking === 'load' ? 'Confirm and load models' : 'Confirm and test'}
          disabled={actions.action !== null}
          onOpenChange={(open) => !open && setAsking(null)}
          onConfirm={() => asking !== null && void confirmThenRun(asking, waiting)}
        />
      )}
      <div className="detorvel-fields">
        <Field label="Endpoint" controlId="ollama-endpoint" className="detorvel-field--wide">
          <Input
            id="ollama-endpoint"
            value={endpoint}
            placeholder={LOCAL_OLLAMA_ENDPOINT}
            spellCheck={false}
            onChange={(event) => {
              actions.patchAi({ ollamaEndpoint: event.target.value });
              actions.setOllamaList([], null);
            }}
          />
        </Field>
        <Field label="Installed model" controlId="ollama-model" hint="Pulled models available on the configured Ollama endpoint." className="detorvel-field--wide">
          <div className="detorvel-inline">
            <Select value={model} onValueChange={(ollamaModel) => actions.patchAi({ ollamaModel })}>
              <SelectTrigger id="ollama-model" className="detorvel-select">
                <SelectValue placeholder="Load installed models from this Ollama instance" />
              </SelectTrigger>
              <SelectContent>
                {options.map((option) => (
                  <SelectItem key={option.value} value={option.value}>
                    {option.text}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <Button variant="outline" disabled={actions.action !== null || endpoint.trim() === ''} onClick={() => start('load')}>
              {actions.action === 'ollama-models' ? <LoaderCircle className="animate-spin" /> : <RefreshCw />}
              {actions.action === 'ollama-models' ? 'Loading...' : 'Load installed models'}
            </Button>
          </div>
        </Field>
      </div>
      <ToggleRow
        label="Keep Ollama model warm"
        description="After a successful test or cleanup, ask Ollama to keep the selected model loaded for 10 minutes so the next De-Torvel pass avoids the cold-start delay. Each successful Ollama request resets the timer. This uses memory on the Ollama host while it stays loaded."
        checked={keepWarm}
        onCheckedChange={(ollamaKeepWarm) => actions.patchAi({ ollamaKeepWarm })}
      />
      {actions.ollamaMessage !== null && (
        <Alert variant="destructive">
          <CircleAlert aria-hidden="true" />
          <AlertTitle>Ollama models</AlertTitle>
          <AlertDescription className="detorvel-test-message">{actions.ollamaMessage}</AlertDescription>
        </Alert>
      )}
      {actions.ollamaModels.length === 0 && (
        <Alert className="detorvel-recommend">
          <Download aria-hidden="true" />
          <AlertTitle>Recommended model</AlertTitle>
          <AlertDescription>
            <p>
              <code>gemma3:4b</code> is the recommended Ollama model for De-Torvel cleanup. On a more powerful machine, you can try
              larger or different models; the benchmark under Advanced shows how well each one de-torvels your dictated text. Run{' '}
              <code>ollama pull gemma3:4b</code> on the Ollama host, then load installed models above.
            </p>
          </AlertDescription>
        </Alert>
      )}
      <div className="detorvel-actions">
        <Button disabled={actions.action !== null || endpoint.trim() === '' || model === ''} onClick={() => start('test')}>
          {actions.action === 'ollama-test' ? <LoaderCircle className="animate-spin" /> : <Play />}
          {actions.action === 'ollama-test' ? 'Testing...' : keepWarm ? 'Test and warm Ollama' : 'Test Ollama connection'}
        </Button>
      </div>
      <TestResultAlert result={result} />
    </>
  );
}

// ---- Torvel Cloud ----------------------------------------------------------------------------

function CloudPart({ actions }: { actions: PageActions }) {
  const store = useLoadedWorkspace();
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const savedAi = (store.snapshot.settings.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const [list, setList] = useState<{ models: ElvarModelChoice[]; error: string | null }>({ models: [], error: null });

  useEffect(() => {
    let gone = false;
    invokeCommand<ElvarModelsResponse>('load_elvar_models').then(
      (answer) => !gone && setList({ models: Array.isArray(answer?.cleanup) ? answer.cleanup : [], error: null }),
      (reason) => !gone && setList({ models: [], error: errorText(reason) }),
    );
    return () => {
      gone = true;
    };
  }, []);

  const draftModel = textOf(ai.elvarCleanupModel) || 'fast';
  const savedModel = textOf(savedAi.elvarCleanupModel);
  const savedOnCloud = sourceOf(savedAi.provider) === 'elvar';
  return (
    <>
      {list.error !== null && (
        <Alert variant="destructive">
          <CircleAlert aria-hidden="true" />
          <AlertTitle>Cloud cleanup models unavailable</AlertTitle>
          <AlertDescription>{list.error}</AlertDescription>
        </Alert>
      )}
      <div className="detorvel-model-grid">
        {cloudCards(list.models, draftModel).map((choice) => {
          const active = savedOnCloud && choice.id === savedModel;
          const selected = choice.id === draftModel;
          return (
            <button
              key={choice.id}
              type="button"
              aria-pressed={selected}
              className={cn('detorvel-model-card', selected && 'selected')}
              disabled={actions.action !== null}
              onClick={() => actions.patchAi({ elvarCleanupModel: choice.id })}
            >
              <span className="detorvel-model-card-head">
                <span className="detorvel-model-card-label">{choice.label}</span>
                <span className="detorvel-model-card-badges">
                  <Badge variant="default" className="detorvel-badge--elvar">
                    Elvar
                  </Badge>
                  {active && <Badge variant="default">Active</Badge>}
                  {selected && !active && <Badge variant="warn">Selected</Badge>}
                </span>
              </span>
              <span className="detorvel-model-card-description">{choice.description}</span>
              <span className="detorvel-model-card-tiles">
                <Tile label="Preset" value={choice.id} />
                <Tile label="Model" value={choice.model} />
              </span>
            </button>
          );
        })}
      </div>
    </>
  );
}
