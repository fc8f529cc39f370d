// The dictation details view: the last dictation's debug record laid out in panels, following
// the record live while a dictation runs (the store replaces it with every debug event).
import type { ReactNode } from 'react';
import { Copy } from '@/lib/icons';
import { Panel } from '@/components/shared/panel';
import { Tile } from '@/components/shared/tile';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import type { DictationDebugSnapshot } from '@/main/store/types';
import { countText, insertionResult, learnedEntryText, reasonText, targetLabel } from './details-rules';
import { formatLongTimestamp } from './format';
import { copyText } from './transcript-actions';

type Tone = 'plain' | 'emphasised' | 'good' | 'bad';

const TONE_VARIANT = { plain: 'secondary', emphasised: 'default', good: 'good', bad: 'bad' } as const;

function DetailBadge({ tone = 'plain', children }: { tone?: Tone; children: ReactNode }) {
  return (
    <Badge variant={TONE_VARIANT[tone]} className="details-badge">
      {children}
    </Badge>
  );
}

function TextBlock({ title, value }: { title: string; value: string | null | undefined }) {
  const text = value ?? '';
  return (
    <div className="details-text-block">
      <div className="details-text-head">
        <span className="details-text-title">{title}</span>
        {text !== '' && (
          <Button variant="ghost" size="sm" className="details-copy h-7 gap-1.5 px-2 text-[12px]" aria-label={`Copy ${title}`} onClick={() => void copyText(text)}>
            <Copy className="size-3.5" />
            Copy
          </Button>
        )}
      </div>
      <pre className={cn('details-text-value', text === '' && 'is-empty')}>{text === '' ? 'n/a' : text}</pre>
    </div>
  );
}

function Note({ children }: { children: ReactNode }) {
  return <p className="details-note">{children}</p>;
}

function orText(value: string | null | undefined, fallback: string): string {
  return value ? value : fallback;
}

export function DictationDetailsView({ debug }: { debug: DictationDebugSnapshot | null | undefined }) {
  if (!debug) {
    return (
      <div className="dictation-details">
        <Panel
          title="Live Dictation Debug"
          eyebrow="Trace"
          description="The latest dictation trace will appear after a capture starts."
          meta={<DetailBadge>Waiting</DetailBadge>}
        >
          <Note>No debug session captured yet.</Note>
        </Panel>
      </div>
    );
  }

  const transforms = debug.textTransforms ?? [];
  const corrections = debug.vocabularyCorrections ?? [];
  const calls = debug.llmCalls ?? [];
  const learning = debug.dictionaryLearning ?? [];
  const errors = debug.errors ?? [];
  const phrase = debug.phraseUsed;
  const cards = [
    ...(phrase ? [{ stage: 'phrase', label: phrase.phrase, input: debug.ruleInputText ?? '', output: phrase.text }] : []),
    ...transforms,
  ];

  return (
    <div className="dictation-details">
      <Panel
        title="Live Dictation Debug"
        eyebrow="Trace"
        description="Latest capture, model output, transforms, LM call, insertion, and learning."
        meta={<DetailBadge tone={debug.state === 'completed' ? 'emphasised' : 'plain'}>{debug.state}</DetailBadge>}
      >
        <div className="details-tiles details-tiles--four">
          <Tile label="Started" value={formatLongTimestamp(debug.startedAt)} wrap />
          <Tile label="Completed" value={debug.completedAt ? formatLongTimestamp(debug.completedAt) : 'In progress'} wrap />
          <Tile label="Engine" value={orText(debug.transcriptionEngine, 'Unknown')} />
          <Tile label="Target" value={targetLabel(debug.target)} wrap />
        </div>
        <div className="details-pair">
          <TextBlock title="Voice model output" value={debug.rawModelOutput} />
          <TextBlock title="Final output" value={debug.finalText} />
        </div>
        <div className="details-tiles details-tiles--two">
          <Tile label="Model path" value={orText(debug.transcriptionModelPath, 'Not reported')} wrap />
          <Tile label="App type" value={orText(debug.target?.appType, 'other')} />
        </div>
        {errors.length > 0 && (
          <div className="details-errors" role="alert">
            <p className="details-errors-title">Errors</p>
            {errors.map((error, index) => (
              <p key={index}>{error}</p>
            ))}
          </div>
        )}
      </Panel>

      <Panel title="Rule Transforms" eyebrow="Post-input" meta={<DetailBadge>{countText(transforms.length, 'step')}</DetailBadge>}>
        {cards.length === 0 ? (
          <Note>No rule-based transform changed the transcript.</Note>
        ) : (
          cards.map((card, index) => (
            <article className="details-card" key={index}>
              <div className="details-card-head">
                <DetailBadge>{card.stage}</DetailBadge>
                <strong>{card.label}</strong>
              </div>
              <div className="details-pair">
                <TextBlock title="Input" value={card.input} />
                <TextBlock title="Output" value={card.output} />
              </div>
            </article>
          ))
        )}
      </Panel>

      <Panel
        title="Vocabulary Corrections"
        eyebrow="Deterministic"
        meta={<DetailBadge tone={corrections.length > 0 ? 'emphasised' : 'plain'}>{countText(corrections.length, 'correction')}</DetailBadge>}
      >
        {corrections.length === 0 ? (
          <Note>No vocabulary correction changed the transcript.</Note>
        ) : (
          corrections.map((correction, index) => (
            <article className="details-card" key={index}>
              <div className="details-card-head">
                <DetailBadge>{reasonText(correction.reason)}</DetailBadge>
                <DetailBadge tone={correction.confidence >= 90 ? 'good' : 'plain'}>{`${correction.confidence}%`}</DetailBadge>
              </div>
              <div className="details-pair">
                <TextBlock title="From" value={correction.from} />
                <TextBlock title="To" value={correction.to} />
              </div>
            </article>
          ))
        )}
      </Panel>

      <Panel
        title="Language Model"
        eyebrow="De-Torvel"
        meta={<DetailBadge tone={calls.length > 0 ? 'emphasised' : 'plain'}>{calls.length > 0 ? 'Used' : 'Skipped'}</DetailBadge>}
      >
        {calls.length === 0 ? (
          <Note>De-Torvel did not run for this dictation.</Note>
        ) : (
          calls.map((call, index) => (
            <article className="details-card" key={index}>
              <div className="details-card-head">
                <DetailBadge>{`Call ${index + 1}`}</DetailBadge>
                <DetailBadge tone={call.error ? 'bad' : 'emphasised'}>{call.provider}</DetailBadge>
                {call.fallback && <DetailBadge>Fallback</DetailBadge>}
              </div>
              {call.model && <p className="details-card-model">{call.model}</p>}
              <div className="details-pair">
                <TextBlock title="System prompt" value={call.systemPrompt} />
                <TextBlock title="User prompt" value={call.userPrompt} />
                <TextBlock title="Raw output" value={call.rawOutput ?? call.error} />
                <TextBlock title="Sanitized output" value={call.sanitizedOutput} />
              </div>
            </article>
          ))
        )}
      </Panel>

      <Panel
        title="Insertion And Learning"
        eyebrow="After output"
        meta={
          <DetailBadge tone={learning.some((event) => event.status === 'added') ? 'emphasised' : 'plain'}>
            {countText(learning.length, 'learning event')}
          </DetailBadge>
        }
      >
        <div className="details-tiles details-tiles--three">
          <Tile label="Insertion attempted" value={debug.insertion?.attempted ? 'Yes' : 'No'} />
          <Tile label="Insertion result" value={insertionResult(debug.insertion)} />
          <Tile label="Dictionary replacements" value={String((debug.dictionaryReplacements ?? []).length)} />
        </div>
        {debug.insertion?.error && <TextBlock title="Insertion error" value={debug.insertion.error} />}
        {learning.length === 0 ? (
          <Note>No post-insertion dictionary learning has been recorded for this session.</Note>
        ) : (
          learning.map((event, index) => (
            <article className="details-card" key={index}>
              <div className="details-card-head">
                <DetailBadge tone={event.status === 'added' ? 'emphasised' : 'plain'}>{event.status}</DetailBadge>
                <span className="details-card-time">{formatLongTimestamp(event.timestampUtc)}</span>
              </div>
              <p className="details-card-message">{event.message}</p>
              {event.entry && <Tile label="Entry" value={learnedEntryText(event.entry)} wrap />}
              <div className="details-pair">
                <TextBlock title="Original" value={event.originalText} />
                <TextBlock title="Corrected" value={event.correctedText} />
              </div>
            </article>
          ))
        )}
      </Panel>
    </div>
  );
}

/** The details view of the store's last debug record. */
export function DictationDetails() {
  const store = useLoadedWorkspace();
  return <DictationDetailsView debug={store.snapshot.controller.lastDebug} />;
}
