// The De-Torvel section: the language-model clean-up switched on, tuned and pointed at its
// source. Edits stay in the store's draft until the save bar saves them.
import { useRef, useState } from 'react';
import {
  FileText,
  LoaderCircle,
  Mail,
  MessageCircle,
  PenLine,
  Sparkles,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import type { AiPostProcessingSettings, OllamaModelInfo, WritingStyles } from '@/lib/api/bindings';
import { errorText, invokeCommand } from '@/lib/api';
import { Panel } from '@/components/shared/panel';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Label } from '@/components/ui/label';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { toast } from '@/components/ui/toaster';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { SectionHero } from '../section-hero';
import { AdvancedSection } from './advanced-section';
import {
  SAMPLE_TRANSCRIPT,
  STYLE_CHOICES,
  STYLE_ROWS,
  aiDiffers,
  cleanupBadge,
  cleanupDescription,
  cleanupLevelOf,
  localState,
  pausedSource,
  sourceName,
  sourceOf,
  styleSample,
  type StyleKey,
} from './detorvel-rules';
import { EndpointConfirmations } from './endpoint-confirmation';
import { badgeVariant, type ActionKind, type PageActions } from './page-actions';
import { SourcePanel } from './source-panel';
import '@/styles/detorvel.css';

const STYLE_ICONS: Record<StyleKey, LucideIcon> = { messaging: MessageCircle, email: Mail, other: FileText };

const STRENGTHS: Array<{ value: 'minimal' | 'polished'; label: string; hint: string; icon: LucideIcon }> = [
  { value: 'minimal', label: 'Minimal edits', hint: 'Keep your wording; fix fillers, punctuation and corrections', icon: PenLine },
  { value: 'polished', label: 'Polished', hint: 'Also smooth phrasing into clean written prose', icon: Sparkles },
];

export function DetorvelPage() {
  const store = useLoadedWorkspace();
  const { snapshot, draft } = store;
  const detorvel = snapshot.detorvel;
  const ai = (draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const savedAi = (snapshot.settings.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const styles = (draft.writingStyles ?? {}) as Partial<WritingStyles>;
  // Asynchronous steps patch the draft as it is when they finish, not as it was when they began.
  const latestAi = useRef(ai);
  latestAi.current = ai;

  const [action, setAction] = useState<ActionKind | null>(null);
  const [sample, setSample] = useState(SAMPLE_TRANSCRIPT);
  const [testOutput, setTestOutput] = useState<string | null>(null);
  const [ollama, setOllama] = useState<{ models: OllamaModelInfo[]; message: string | null }>({ models: [], message: null });

  const source = sourceOf(ai.provider);
  const local = localState(detorvel, ai, savedAi);
  const unsavedAi = aiDiffers(draft.aiPostProcessing, snapshot.settings.aiPostProcessing);
  const unsaved = unsavedAi || aiDiffers(draft.writingStyles, snapshot.settings.writingStyles);
  const paused = pausedSource(detorvel, savedAi);
  const badge = cleanupBadge(unsavedAi, savedAi.enabled === true, paused !== null);
  const level = cleanupLevelOf(ai.cleanupLevel);

  const patchAi = (patch: Partial<AiPostProcessingSettings>) =>
    store.patchDraft('aiPostProcessing', { ...latestAi.current, ...patch });

  const run = async (kind: ActionKind, command: string, args: Record<string, unknown>, done: { toast?: string; full?: boolean }) => {
    setAction(kind);
    setTestOutput(null);
    try {
      const result = await invokeCommand<unknown>(command, args);
      await store.refresh(!done.full);
      if (typeof result === 'string') setTestOutput(result);
      if (done.toast) toast.success(done.toast);
    } catch (reason) {
      toast.error(errorText(reason));
      void store.refresh(true);
    } finally {
      setAction(null);
    }
  };

  const actions: PageActions = {
    action,
    setAction,
    run,
    patchAi,
    latestAi,
    ollamaModels: ollama.models,
    ollamaMessage: ollama.message,
    setOllamaList: (models, message) => setOllama({ models, message }),
  };

  const runCleanup = () => void run('test', 'test_detorvel_provider', { input: sample }, {});
  const runDisabled =
    action !== null || unsavedAi || sample.trim() === '' || (source === 'local' && !local.ready);

  return (
    <div className="section-page detorvel-page">
      <SectionHero
        eyebrow="Transform"
        title={
          <>
            Say it messy. <em>Get</em> it clean
          </>
        }
        subtitle="Cleanup that matches where you are typing, without inventing anything you did not say."
        beforeLabel="You said"
        beforeText="hey can we move standup to ten ill prep the slides before"
        afterLabel="Torvel wrote"
        after={['hey can we move standup to ', { mark: '10,' }, ' ', { mark: "I'll" }, ' prep the slides before']}
      />

      <EndpointConfirmations detorvel={detorvel} actions={actions} />

      <Panel
        lead
        eyebrow="De-Torvel"
        title="Cleanup"
        description={cleanupDescription(ai, local.selected, paused)}
        meta={<Badge variant={badgeVariant(badge.tone)}>{badge.label}</Badge>}
      >
        <div className="detorvel-row">
          <div className="detorvel-row-copy">
            <Label id="detorvel-enable-label" className="detorvel-row-label">
              Clean up dictation
            </Label>
            <p className="detorvel-row-text">{`Runs after each dictation using ${sourceName(source)}.`}</p>
          </div>
          <Switch
            aria-labelledby="detorvel-enable-label"
            checked={ai.enabled === true}
            onCheckedChange={(enabled) => patchAi({ enabled })}
          />
        </div>
        <div className="detorvel-row">
          <div className="detorvel-row-copy">
            <p className="detorvel-row-label">Strength</p>
            <p className="detorvel-row-text">
              {level === 'polished'
                ? 'Rewrites into smooth written prose. False starts and rambling go; every fact stays.'
                : 'Keeps your wording. Fixes fillers, punctuation and self-corrections.'}
            </p>
          </div>
          <Segmented
            label="Cleanup strength"
            value={level}
            choices={STRENGTHS}
            onChange={(cleanupLevel) => patchAi({ cleanupLevel })}
          />
        </div>
      </Panel>

      <Panel
        eyebrow="Style"
        title="Writing style"
        description={'How your words look in each kind of app. Works with or without De\u2011Torvel, and never changes what you said.'}
      >
        <div className="writing-style-list">
          {STYLE_ROWS.map((row) => {
            const Icon = STYLE_ICONS[row.key];
            const value = styles[row.key];
            return (
              <div className="writing-style-row" key={row.key}>
                <div className="writing-style-head">
                  <span className="writing-style-icon" aria-hidden="true">
                    <Icon className="size-4" />
                  </span>
                  <div className="min-w-0">
                    <p className="writing-style-label" id={`writing-style-${row.key}`}>
                      {row.label}
                    </p>
                    {ai.enabled === true && <p className="writing-style-note">{row.note}</p>}
                  </div>
                </div>
                <div className="writing-style-choice">
                  <Segmented
                    labelledBy={`writing-style-${row.key}`}
                    value={typeof value === 'string' ? value : ''}
                    choices={STYLE_CHOICES}
                    onChange={(style) => store.patchDraft('writingStyles', { ...styles, [row.key]: style } as WritingStyles)}
                  />
                  <p className="writing-style-sample" aria-live="polite">
                    <span className="sr-only">Example: </span>
                    {styleSample(row, value)}
                  </p>
                </div>
              </div>
            );
          })}
        </div>
      </Panel>

      <SourcePanel actions={actions} />

      <Panel eyebrow="Check it works" title="Try it" description="Run a sample through your saved setup.">
        <div className="field">
          <Label htmlFor="detorvel-test-input">Sample transcript</Label>
          <Textarea id="detorvel-test-input" rows={2} value={sample} onChange={(event) => setSample(event.target.value)} />
        </div>
        <div className="detorvel-try-actions">
          <Button disabled={runDisabled} onClick={runCleanup}>
            {action === 'test' ? <LoaderCircle className="animate-spin" /> : <Sparkles />}
            {action === 'test' ? 'Cleaning...' : 'Run cleanup'}
          </Button>
          {unsavedAi && <p className="detorvel-try-note">Save changes first to test the new configuration.</p>}
        </div>
        {testOutput !== null && (
          <div className="detorvel-try-output">
            <p className="detorvel-caps">Output</p>
            <p className="detorvel-try-output-text">{testOutput}</p>
          </div>
        )}
      </Panel>

      {(source === 'local' || source === 'ollama') && <AdvancedSection actions={actions} localReady={local.ready} />}

      {unsaved && (
        <section className="sticky-save-bar" aria-label="Unsaved settings">
          <span className="sticky-save-bar-text">
            <TriangleAlert className="size-4" aria-hidden="true" />
            Unsaved De-Torvel changes
          </span>
          <span className="sticky-save-bar-actions">
            <Button
              variant="outline"
              size="sm"
              disabled={store.isSaving}
              onClick={() => store.revertDraftFields(['aiPostProcessing', 'writingStyles'])}
            >
              Discard
            </Button>
            <Button size="sm" disabled={store.isSaving} onClick={() => void store.saveDraftFields(['aiPostProcessing', 'writingStyles'])}>
              {store.isSaving ? 'Saving...' : 'Save changes'}
            </Button>
          </span>
        </section>
      )}
    </div>
  );
}

interface Choice<T extends string> {
  value: T;
  label: string;
  hint: string;
  icon?: LucideIcon;
}

/** A row of radio buttons drawn as one segmented control; each hint is its tooltip. */
function Segmented<T extends string>({
  label,
  labelledBy,
  value,
  choices,
  onChange,
}: {
  label?: string;
  labelledBy?: string;
  value: string;
  choices: Array<Choice<T>>;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} aria-labelledby={labelledBy} className="theme-toggle">
      {choices.map((choice) => {
        const Icon = choice.icon;
        const selected = choice.value === value;
        return (
          <Tooltip key={choice.value}>
            <TooltipTrigger asChild>
              <button
                type="button"
                role="radio"
                aria-checked={selected}
                className={cn('theme-toggle-option', selected && 'selected')}
                onClick={() => onChange(choice.value)}
              >
                {Icon && <Icon className="size-3.5" aria-hidden="true" />}
                {choice.label}
              </button>
            </TooltipTrigger>
            <TooltipContent side="top">{choice.hint}</TooltipContent>
          </Tooltip>
        );
      })}
    </div>
  );
}
