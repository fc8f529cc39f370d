import { useState, type ReactNode } from 'react';
import { BookOpen, Flame, Gauge, Keyboard, Lightbulb, Pencil, RotateCcw, Trash2 } from 'lucide-react';
import { ArrowRight, Copy, Mic } from '@/lib/icons';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { featureUnavailable } from '@/main/shell/data-file-rules';
import type { ControllerSnapshot, HistoryEntry } from '@/main/store/types';
import { ConfirmDialog, copyText, useEditTranscriptDialog } from '@/main/transcript/transcript-actions';
import logoEmpty from '../../../../assets/pictures/logo-empty.svg';
import { ActivityGrid } from './activity-grid';
import { groupByDay, timeOfDay } from './day-groups';
import { hotkeyText } from '@/components/shared/hotkey-keys';
import { isHeldHotkey } from '@/components/shared/hotkey-use';
import { KeyCaps } from './key-caps';
import { useToday } from './use-today';
import { compactNumber, dayStreak, fullNumber, nextMilestone, wordsPerMinute, type Tone } from './stats';

const WAVE = [18, 34, 26, 52, 78, 44, 92, 61, 100, 72, 38, 84, 55, 29, 46, 22, 66, 33, 20, 41, 15];
const RECENT_LIMIT = 25;
const BUSY_STATES = new Set(['Listening', 'Processing', 'Detorveling']);
const STATE_LABELS: Record<string, string> = {
  Idle: 'Ready',
  Listening: 'Listening',
  Processing: 'Processing',
  FocusLost: 'Pending',
  NoMicrophone: 'No microphone',
  NoSpeech: 'No speech',
  SetupRequired: 'Setup needed',
  Error: 'Needs attention',
};
// The back end's sentence for a dictation from a microphone that sent not one frame (suspended or
// muted at the sound server): not a quiet room, so not "No speech".
const MICROPHONE_GAVE_NO_SOUND = 'The microphone gave no sound.';

function statusLabel(controller: ControllerSnapshot): string {
  if (controller.state === 'NoSpeech' && controller.lastTranscript?.text === MICROPHONE_GAVE_NO_SOUND) {
    return 'Mic gave no sound';
  }
  return STATE_LABELS[controller.state] ?? controller.state;
}

function openHistoryTab() {
  window.dispatchEvent(new CustomEvent('torvel-open-settings-tab', { detail: 'history' }));
}

export function HomePage() {
  const store = useLoadedWorkspace();
  const { snapshot, draft } = store;
  const controller = snapshot.controller;
  const hotkey = hotkeyText(draft.hotkey);
  const [deleting, setDeleting] = useState<HistoryEntry | null>(null);
  const editor = useEditTranscriptDialog();
  const now = useToday();

  const showRedo =
    controller.retryAvailable === true && !controller.pendingTextAvailable && !BUSY_STATES.has(controller.state);
  const retryPrimary = controller.state === 'Error' || controller.state === 'NoSpeech';
  const recent = snapshot.history.slice(0, RECENT_LIMIT);
  const historyOff = featureUnavailable(snapshot, 'history');

  const confirmDelete = async () => {
    if (!deleting) return;
    const result = await store.deleteHistoryEntryAction(deleting.id);
    setDeleting(null);
    if (result) toast.success('Transcript deleted');
  };

  return (
    <div className="home-grid">
      <section className="home-hero">
        <div className="home-wave" aria-hidden>
          {WAVE.map((height, index) => (
            <span key={index} style={{ height: `${height}%`, animationDelay: `${index * 70}ms` }} />
          ))}
        </div>
        <h2 className="home-hero-title">
          <em>Speak</em> to type, anywhere on your computer
        </h2>
        <p className="home-hero-lead">
          {isHeldHotkey(draft.hotkey)
            ? 'Hold your hotkey, talk, and let go: Torvel drops a clean transcript wherever your cursor is.'
            : 'Press your hotkey, talk, press it again, and Torvel drops a clean transcript wherever your cursor is.'}
        </p>
        <div className="home-status-row" role="group" aria-label="Dictation status">
          <span className="home-chip">
            <Mic className="size-4" />
            {statusLabel(controller)}
          </span>
          <span className="home-chip">
            <Keyboard className="size-4" />
            <KeyCaps text={hotkey} />
          </span>
          {showRedo && (
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  size="sm"
                  variant={retryPrimary ? 'default' : 'ghost'}
                  disabled={store.isActing}
                  onClick={() => void store.retryLastDictationAction()}
                >
                  <RotateCcw />
                  {retryPrimary ? 'Retry last dictation' : 'Redo last dictation'}
                </Button>
              </TooltipTrigger>
              <TooltipContent>Transcribe your last recording again with the current model and settings</TooltipContent>
            </Tooltip>
          )}
        </div>
      </section>

      <aside className="home-stats" aria-label="Statistics">
        <StatsAside now={now} />
      </aside>

      <section className="home-history">
        {recent.length === 0 ? (
          <div className="home-empty">
            <img className="home-empty-picture" src={logoEmpty} alt="" width={180} height={180} />
            {historyOff ? (
              <>
                <p className="home-empty-title">Your transcription history cannot be opened</p>
                <p className="home-empty-text">
                  Dictation still works, but new transcripts are not recorded until the history opens again. The notice
                  above says why and what to do.
                </p>
              </>
            ) : (
              <>
                <p className="home-empty-title">Your transcription history is empty</p>
                <p className="home-empty-text">Start dictating with Torvel to see your transcripts here.</p>
              </>
            )}
            <p className="home-empty-tip">
              <Lightbulb className="size-4" />
              Tip: You can dictate from anywhere using <KeyCaps text={hotkey} />
            </p>
          </div>
        ) : (
          <>
            {groupByDay(recent, now).map((group) => (
              <div key={group.label} className="home-day">
                <p className="home-day-label">{group.label}</p>
                <ul className="home-day-list">
                  {group.entries.map((entry) => (
                    <RecentRow
                      key={entry.id}
                      entry={entry}
                      onEdit={() => editor.open(entry)}
                      onDelete={() => setDeleting(entry)}
                    />
                  ))}
                </ul>
              </div>
            ))}
            <Button variant="ghost" size="sm" className="home-history-more" onClick={openHistoryTab}>
              Search and manage all history
              <ArrowRight />
            </Button>
          </>
        )}
      </section>

      {editor.dialog}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete this transcript?"
        description="This removes it from your saved history. Your lifetime word counts and streak are kept."
        confirmLabel="Delete transcript"
        disabled={store.isActing}
        onOpenChange={(open) => !open && setDeleting(null)}
        onConfirm={() => void confirmDelete()}
      />
    </div>
  );
}

function RecentRow({ entry, onEdit, onDelete }: { entry: HistoryEntry; onEdit: () => void; onDelete: () => void }) {
  const raw = entry.rawText?.trim() ?? '';
  const stop = (action: () => void) => (event: { stopPropagation(): void }) => {
    event.stopPropagation();
    action();
  };
  return (
    <li>
      <Tooltip>
        <TooltipTrigger asChild>
          <div
            role="button"
            tabIndex={0}
            className="home-row"
            aria-label={`Copy transcript: ${entry.text === '' ? 'empty' : entry.text}`}
            onClick={() => void copyText(entry.text)}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                void copyText(entry.text);
              }
            }}
          >
            <span className="home-row-time">{timeOfDay(entry.timestampUtc)}</span>
            <span className="home-row-text">{entry.text === '' ? '—' : entry.text}</span>
            <span className="home-row-actions" onKeyDown={(event) => event.stopPropagation()}>
              <RowAction label="Copy transcript" tip="Copy" onClick={stop(() => void copyText(entry.text))}>
                <Copy />
              </RowAction>
              {raw !== '' && (
                <RowAction
                  label="Copy original transcript, before De-Torvel"
                  tip="Copy original (before De-Torvel)"
                  onClick={stop(() => void copyText(raw))}
                >
                  <RotateCcw />
                </RowAction>
              )}
              <Button variant="ghost" size="sm" className="home-row-edit" aria-label="Edit transcript" onClick={stop(onEdit)}>
                <Pencil />
                Edit
              </Button>
              <RowAction label="Delete transcript" tip="Delete" danger onClick={stop(onDelete)}>
                <Trash2 />
              </RowAction>
            </span>
          </div>
        </TooltipTrigger>
        <TooltipContent>Click to copy</TooltipContent>
      </Tooltip>
    </li>
  );
}

function RowAction({
  label,
  tip,
  danger,
  onClick,
  children,
}: {
  label: string;
  tip: string;
  danger?: boolean;
  onClick: (event: { stopPropagation(): void }) => void;
  children: ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-xs" aria-label={label} className={cn(danger && 'home-row-danger')} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

function StatRow({
  icon,
  value,
  label,
  title,
  detail,
  tone = 'neutral',
  progress,
}: {
  icon: ReactNode;
  value: string;
  label: string;
  title?: string;
  detail?: ReactNode;
  tone?: Tone;
  progress?: number;
}) {
  return (
    <div className="stat-row" data-tone={tone}>
      <div className="stat-row-main">
        <span className="stat-row-icon">{icon}</span>
        <span className="stat-row-value" title={title}>
          {value}
        </span>
        <span className="stat-row-label">{label}</span>
        {detail !== undefined && <span className="stat-row-detail">{detail}</span>}
      </div>
      {progress !== undefined && (
        <div className="stat-row-track">
          <span style={{ width: `${Math.min(1, Math.max(0, progress)) * 100}%` }} />
        </div>
      )}
    </div>
  );
}

function StatsAside({ now }: { now: Date }) {
  const { snapshot } = useLoadedWorkspace();
  const stats = snapshot.stats;
  const words = nextMilestone(stats.totalWords);
  const dictations = nextMilestone(stats.totalDictations);
  const speed = wordsPerMinute(stats, now);
  const streak = dayStreak(stats.days, now);
  return (
    <>
      <StatRow icon={<BookOpen />} value={compactNumber(stats.totalWords)} label="total words"
        title={fullNumber(stats.totalWords)} detail={words.detail} progress={words.progress} />
      <StatRow icon={<Mic />} value={compactNumber(stats.totalDictations)} label="dictations"
        title={fullNumber(stats.totalDictations)} detail={dictations.detail} progress={dictations.progress} />
      <StatRow icon={<Gauge />} value={speed.value} label="wpm" detail={speed.detail} tone={speed.tone} />
      <hr className="home-stats-separator" />
      <StatRow
        icon={<Flame />}
        value={String(streak.days)}
        label="day streak"
        tone={streak.tone}
        detail={streak.detail === 'active today' ? <span className="stat-row-today">active today!</span> : streak.detail}
      />
      <ActivityGrid days={stats.days} now={now} />
    </>
  );
}
