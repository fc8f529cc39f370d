import { useMemo, type CSSProperties } from 'react';
import { CornerDownLeft, MicOff, Undo2 } from 'lucide-react';
import { ArrowRight, Check, Copy, LoaderCircle, Mic, TriangleAlert, X } from '@/lib/icons';
import type { OverlayPayload } from '@/lib/api/bindings';
import {
  anchorOf,
  barHeights,
  FULL_BARS,
  MINIMAL_BARS,
  minimalProcessingTone,
  overlayForm,
  parseNoticeHeadline,
  TONE_ACCENTS,
} from './model';

export type OverlayAction = 'insert' | 'copy' | 'dismiss' | 'undoDictionary';

export interface OverlayViewProps {
  payload: OverlayPayload;
  noticeCount: number;
  busy: OverlayAction | null;
  onAction(action: OverlayAction): void;
}

function ToneIcon({ payload }: { payload: OverlayPayload }) {
  const props = { size: 14, strokeWidth: 2, 'aria-hidden': true } as const;
  if (payload.isProcessing) return <LoaderCircle {...props} className="overlay-spin" />;
  switch (payload.accentTone) {
    case 'focusLost':
      return <MicOff {...props} />;
    case 'error':
      return <TriangleAlert {...props} />;
    case 'success':
      return <Check {...props} />;
    default:
      return <Mic {...props} />;
  }
}

function SignalBars({ payload, count, max, label }: { payload: OverlayPayload; count: number; max: number; label?: string }) {
  // Only a change of listening or level draws new heights; the movement is the style's.
  const heights = useMemo(
    () => barHeights(count, max, payload.isListening, payload.signalLevel),
    [count, max, payload.isListening, payload.signalLevel],
  );
  return (
    <div className="overlay-bars" role={label ? 'img' : undefined} aria-label={label}>
      {heights.map((height, index) => (
        <span key={index} className="overlay-bar" style={{ height: `${height}px` }} />
      ))}
    </div>
  );
}

function FullForm({ payload, busy, onAction }: Omit<OverlayViewProps, 'noticeCount'>) {
  const disabled = busy !== null;
  return (
    <>
      <div className="overlay-status-row">
        <span className="overlay-icon">
          <ToneIcon payload={payload} />
        </span>
        <span className="overlay-status">{payload.isListening ? 'Listening' : payload.statusText}</span>
        <span className="overlay-visual">
          {payload.isListening ? (
            <SignalBars payload={payload} {...FULL_BARS} label="Signal level" />
          ) : (
            <span className="overlay-engine" title={payload.engineText}>
              {payload.engineText}
            </span>
          )}
        </span>
        {payload.hotkeyText ? <kbd className="overlay-key">{payload.hotkeyText}</kbd> : null}
      </div>
      {payload.headlineText || payload.detailText ? (
        <div className="overlay-message">
          {payload.headlineText ? <div className="overlay-headline">{payload.headlineText}</div> : null}
          {payload.detailText ? <div className="overlay-detail">{payload.detailText}</div> : null}
        </div>
      ) : null}
      {payload.hasTranscript ? <div className="overlay-transcript">{payload.transcriptText}</div> : null}
      {payload.isActionBarVisible ? (
        <div className="overlay-actions">
          <button type="button" className="overlay-button primary" disabled={disabled} onClick={() => onAction('insert')}>
            <CornerDownLeft size={12} strokeWidth={2} aria-hidden />
            <span>{busy === 'insert' ? 'Inserting' : 'Insert'}</span>
          </button>
          <button type="button" className="overlay-button icon" aria-label="Copy" disabled={disabled} onClick={() => onAction('copy')}>
            <Copy size={12} strokeWidth={2} aria-hidden />
          </button>
          <button type="button" className="overlay-button icon" aria-label="Dismiss" disabled={disabled} onClick={() => onAction('dismiss')}>
            <X size={12} strokeWidth={2} aria-hidden />
          </button>
        </div>
      ) : null}
    </>
  );
}

function MinimalForm({ payload }: { payload: OverlayPayload }) {
  const processing = minimalProcessingTone(payload);
  return (
    <div className={`overlay-minimal-row${processing ? ` tone-${processing}` : ''}`}>
      <span className="overlay-dot" />
      {payload.isProcessing ? (
        <span className="overlay-spinner-slot">
          <span className="overlay-spokes" aria-hidden>
            {Array.from({ length: 12 }, (_, index) => (
              <i key={index} style={{ '--spoke': index } as CSSProperties} />
            ))}
          </span>
        </span>
      ) : (
        <SignalBars payload={payload} {...MINIMAL_BARS} label={payload.isListening ? 'Signal level' : 'Status'} />
      )}
    </div>
  );
}

function DictionaryNotice({ payload, noticeCount, busy, onAction }: OverlayViewProps) {
  const entry = parseNoticeHeadline(payload.headlineText);
  return (
    <>
      <div className="notice-row">
        <span className="notice-icon">
          <Check size={14} strokeWidth={2} aria-hidden />
        </span>
        <div className="notice-text">
          <div className="notice-meta">
            {payload.statusText} <span className="notice-kind">{entry.kind}</span>
          </div>
          <div className="notice-entry" title={payload.headlineText}>
            {entry.kind === 'Replacement' ? (
              <>
                <span className="notice-from">{entry.from}</span>
                <ArrowRight size={12} strokeWidth={2} className="notice-arrow" aria-hidden />
                <span className="notice-to">{entry.to}</span>
              </>
            ) : (
              <span className="notice-word">{entry.kind === 'Vocabulary' ? entry.word : entry.text}</span>
            )}
          </div>
        </div>
        <button type="button" className="overlay-button notice-undo" disabled={busy !== null} onClick={() => onAction('undoDictionary')}>
          <Undo2 size={12} strokeWidth={2} aria-hidden />
          <span>{busy === 'undoDictionary' ? 'Undoing' : 'Undo'}</span>
        </button>
      </div>
      {/* A new key makes a new element, so the countdown starts from full again. */}
      <div className="notice-countdown" key={`${noticeCount}\u0000${payload.headlineText}\u0000${payload.detailText}`}>
        <span className="notice-countdown-fill" />
      </div>
    </>
  );
}

export function OverlayView(props: OverlayViewProps) {
  const { payload } = props;
  const form = overlayForm(payload);
  const anchor = anchorOf(payload.position);
  const appearance = form === 'minimal' ? 'minimal' : 'full';
  const pillClasses = [
    'overlay-pill',
    `tone-${payload.accentTone}`,
    form === 'notice' ? 'dictionary-notice' : '',
    form === 'minimal' ? 'minimal' : '',
    payload.accentTone === 'idle' ? 'idle' : '',
  ].filter(Boolean);
  const accent = TONE_ACCENTS[payload.accentTone] ?? TONE_ACCENTS.idle;
  return (
    <div
      data-page="overlay"
      className={`overlay-root ${payload.visible ? 'visible' : 'hidden'}`}
      data-anchor-x={anchor.x}
      data-anchor-y={anchor.y}
      data-appearance={appearance}
    >
      <article
        className={pillClasses.join(' ')}
        data-appearance={appearance}
        style={{ '--overlay-accent': accent } as CSSProperties}
      >
        {form === 'notice' ? (
          <DictionaryNotice {...props} />
        ) : form === 'minimal' ? (
          <MinimalForm payload={payload} />
        ) : (
          <FullForm payload={payload} busy={props.busy} onAction={props.onAction} />
        )}
      </article>
    </div>
  );
}
