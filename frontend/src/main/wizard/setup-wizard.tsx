import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowLeft, CircleCheck, Download, FolderOpen, Sparkles } from 'lucide-react';
import { LoaderCircle, Mic, TriangleAlert } from '@/lib/icons';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Kbd } from '@/components/ui/kbd';
import { Label } from '@/components/ui/label';
import { Progress } from '@/components/ui/progress';
import { toast } from '@/components/ui/toaster';
import { errorText, openPath } from '@/lib/api';
import { cn, formatBytes } from '@/lib/utils';
import { pickerHotkey } from '@/main/sections/recipes/recipe-rules';
import { HotkeyRecorder } from '@/components/shared/hotkey-recorder';
import { hotkeyText } from '@/components/shared/hotkey-keys';
import { dictateSentence, isHeldHotkey } from '@/components/shared/hotkey-use';
import { MicrophoneTest } from '@/components/shared/microphone-test';
import type { AppSettings, HotkeyConfig, SetupSnapshot } from '@/main/store/types';
import { AppearanceChoice, IdleChoice, PositionPicker, positionLabel } from './overlay-choices';
import { progressWidth, wizardModel, WIZARD_STEPS, type WizardStep } from './wizard-rules';

type OverlayChoice = Pick<AppSettings, 'overlayAppearance' | 'overlayAlwaysVisible' | 'overlayPosition'>;

export interface SetupWizardProps {
  snapshot: SetupSnapshot;
  open: boolean;
  selectedModelId: string;
  isActing: boolean;
  isSaving: boolean;
  onOpenChange: (open: boolean) => void;
  onSelectModel: (id: string) => void;
  onSaveDisplayName: (name: string) => Promise<unknown>;
  onSaveHotkey: (hotkey: HotkeyConfig) => Promise<unknown>;
  onSaveOverlayPreferences: (choice: OverlayChoice) => Promise<unknown>;
  onInstallModel: (id: string, useAsDefault: boolean, label: string) => Promise<unknown>;
}

function storedOverlay(settings: AppSettings): OverlayChoice {
  return {
    overlayAppearance: settings.overlayAppearance ?? 'full',
    overlayAlwaysVisible: settings.overlayAlwaysVisible ?? false,
    overlayPosition: settings.overlayPosition ?? 'bottom-center',
  };
}

export function SetupWizard(props: SetupWizardProps) {
  const { snapshot, open, isActing, isSaving } = props;
  const settings = snapshot.settings;
  const storedName = String(settings.displayName ?? '').trim();
  const model = wizardModel(snapshot.models.presets);
  const install = snapshot.models.install;
  const installed = model?.installed === true;
  const downloading = install.state === 'downloading';
  // A model that is in place wins over the failure of an earlier download (files copied in by
  // hand), so the step never says "Download failed" beside "Continue".
  const failed = install.state === 'failed' && !installed;
  const percent = install.progress === null || install.progress === undefined ? null : Math.round(install.progress * 100);

  const [step, setStep] = useState<WizardStep>('welcome');
  const [name, setName] = useState(storedName);
  const [overlay, setOverlay] = useState<OverlayChoice>(() => storedOverlay(settings));
  const nameField = useRef<HTMLInputElement>(null);

  // Each opening starts from the stored values.
  useEffect(() => {
    if (!open) return;
    setName(storedName);
    setOverlay(storedOverlay(settings));
    setStep(storedName !== '' && installed ? 'done' : storedName !== '' ? 'model' : 'welcome');
    // Only the moment of opening counts here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => setName(storedName), [storedName]);
  useEffect(
    () => setOverlay((old) => ({ ...old, overlayAppearance: settings.overlayAppearance ?? 'full' })),
    [settings.overlayAppearance],
  );
  useEffect(
    () => setOverlay((old) => ({ ...old, overlayAlwaysVisible: settings.overlayAlwaysVisible ?? false })),
    [settings.overlayAlwaysVisible],
  );
  useEffect(
    () => setOverlay((old) => ({ ...old, overlayPosition: settings.overlayPosition ?? 'bottom-center' })),
    [settings.overlayPosition],
  );

  const { onSelectModel, selectedModelId } = props;
  useEffect(() => {
    if (model && model.id !== selectedModelId) onSelectModel(model.id);
  }, [model, selectedModelId, onSelectModel]);

  // A download that finishes while the model step shows moves on by itself.
  useEffect(() => {
    if (open && step === 'model' && install.state === 'succeeded' && installed) setStep('microphone');
  }, [open, step, install.state, installed]);

  const go = (delta: 1 | -1) => {
    const index = WIZARD_STEPS.indexOf(step) + delta;
    const next = WIZARD_STEPS[index];
    if (next) setStep(next);
  };

  const saveName = async () => {
    const trimmed = name.trim();
    if (trimmed !== '' && trimmed !== storedName) await props.onSaveDisplayName(trimmed);
  };

  const continueFromWelcome = async () => {
    if (name.trim() === '') return;
    await saveName();
    setStep('model');
  };

  const continueFromOverlay = async () => {
    const stored = storedOverlay(settings);
    const changed =
      stored.overlayAppearance !== overlay.overlayAppearance ||
      stored.overlayAlwaysVisible !== overlay.overlayAlwaysVisible ||
      stored.overlayPosition !== overlay.overlayPosition;
    if (changed) await props.onSaveOverlayPreferences(overlay);
    setStep('done');
  };

  const download = async () => {
    if (!model) return;
    await saveName();
    await props.onInstallModel(model.id, true, model.label);
  };

  const finish = async () => {
    await saveName();
    props.onOpenChange(false);
  };

  const back = (disabled: boolean) => (
    <Button variant="outline" className="setup-wizard-secondary" disabled={disabled} onClick={() => go(-1)}>
      <ArrowLeft />
      Back
    </Button>
  );

  const plainFooter = (
    <>
      {back(isSaving)}
      <Button className="setup-wizard-primary" disabled={isSaving} onClick={() => go(1)}>
        Continue
      </Button>
    </>
  );

  let title: string;
  let description: ReactNode;
  let content: ReactNode;
  let footer: ReactNode;
  switch (step) {
    case 'welcome':
      title = 'Welcome to Torvel';
      description = 'Speak to type, anywhere on your computer. First, what should we call you?';
      content = (
        <>
          <Illustration>
            <Sparkles className="size-9" />
          </Illustration>
          <div className="setup-wizard-field">
            <Label htmlFor="setup-display-name">Your name</Label>
            <Input
              id="setup-display-name"
              ref={nameField}
              autoFocus
              autoComplete="given-name"
              placeholder="What should Torvel call you?"
              value={name}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && name.trim() !== '' && !isSaving) void continueFromWelcome();
              }}
            />
            <p className="setup-wizard-note">You can change this later in Settings.</p>
          </div>
        </>
      );
      footer = (
        <Button className="setup-wizard-primary" disabled={name.trim() === '' || isSaving} onClick={() => void continueFromWelcome()}>
          {isSaving ? 'Saving' : 'Continue'}
        </Button>
      );
      break;
    case 'model': {
      const busy = downloading || isActing || isSaving;
      if (downloading) {
        title = 'Downloading Parakeet';
        description = 'Parakeet will be set as your default voice model. You can always change this later in settings.';
      } else if (installed) {
        title = 'Parakeet is ready';
        description = 'Your voice model is installed and set as the default.';
      } else if (failed) {
        title = 'Download failed';
        // The back end's sentence shows once, below, where it has room for the by-hand steps.
        description = install.message
          ? 'Try again, or put the model files in place by hand as described below.'
          : 'Something went wrong. Try again to continue.';
      } else {
        title = 'Install Parakeet';
        description = 'Parakeet will be set as your default voice model. You can always change this later in settings.';
      }
      content = (
        <>
          <Illustration tone={downloading ? 'loading' : failed ? 'error' : installed ? 'success' : undefined}>
            {downloading ? (
              <span className="setup-wizard-percent">{percent === null ? '…' : `${percent}%`}</span>
            ) : failed ? (
              <TriangleAlert className="size-9" />
            ) : installed ? (
              <CircleCheck className="size-9" />
            ) : (
              <Download className="size-9" />
            )}
          </Illustration>
          {failed && install.message && <p className="setup-wizard-error">{install.message}</p>}
          {failed && snapshot.health.modelsDirectory !== '' && (
            <Button variant="outline" className="setup-wizard-open-folder" onClick={() => void openModelsFolder(snapshot.health.modelsDirectory)}>
              <FolderOpen />
              Open models folder
            </Button>
          )}
          {downloading && (
            <div className="setup-wizard-download">
              <Progress value={percent ?? 0} />
              {install.totalBytes !== null && install.totalBytes !== undefined && (
                <p className="setup-wizard-note">
                  {formatBytes(install.bytesReceived)} / {formatBytes(install.totalBytes)}
                </p>
              )}
            </div>
          )}
        </>
      );
      footer = (
        <>
          {back(busy)}
          {installed && !downloading ? (
            <Button className="setup-wizard-primary" onClick={() => go(1)}>
              Continue
            </Button>
          ) : (
            <Button className="setup-wizard-primary" disabled={!model || busy} onClick={() => void download()}>
              {downloading ? <LoaderCircle className="animate-spin" /> : <Download />}
              {downloading ? 'Please wait…' : failed ? 'Try again' : 'Download Parakeet'}
            </Button>
          )}
        </>
      );
      break;
    }
    case 'microphone': {
      title = 'Check your microphone';
      description = 'Start the test and speak normally. Seeing the waveform confirms that your system and Torvel can hear the selected microphone.';
      content = (
        <MicrophoneTest
          selectedName={String(settings.selectedMicrophone ?? '')}
          effectiveName={snapshot.audio.effectiveMicrophone || 'System default'}
        />
      );
      footer = plainFooter;
      break;
    }
    case 'hotkey':
      title = 'Pick your dictation hotkey';
      description = isHeldHotkey(settings.hotkey)
        ? 'Hold this combo anywhere while you speak; let go to insert the text. Default works for most people.'
        : 'Press this combo anywhere to start dictating and again to stop. Default works for most people.';
      content = (
        <HotkeyRecorder
          value={settings.hotkey}
          other={{ hotkey: pickerHotkey(settings.recipePickerHotkey), phrase: 'opens the Recipes picker' }}
          onChange={(hotkey) => void props.onSaveHotkey(hotkey)}
        />
      );
      footer = plainFooter;
      break;
    case 'overlay':
      title = 'Choose your overlay';
      description =
        'Pick how visible the dictation overlay should be while you work. You can change this later in Settings.';
      content = (
        <>
          <WizardSection heading="Appearance" copy="Full shows status text. Minimal keeps the overlay compact.">
            <AppearanceChoice
              value={overlay.overlayAppearance ?? 'full'}
              onChange={(value) => setOverlay({ ...overlay, overlayAppearance: value })}
            />
          </WizardSection>
          <WizardSection
            heading="Idle behaviour"
            copy="Keep a dim indicator on screen, or hide the overlay completely until dictation starts."
          >
            <IdleChoice
              value={overlay.overlayAlwaysVisible ?? false}
              onChange={(value) => setOverlay({ ...overlay, overlayAlwaysVisible: value })}
            />
          </WizardSection>
          <WizardSection heading="Screen position" copy={positionLabel(overlay.overlayPosition ?? 'bottom-center')}>
            <PositionPicker
              value={overlay.overlayPosition ?? 'bottom-center'}
              onChange={(value) => setOverlay({ ...overlay, overlayPosition: value as OverlayChoice['overlayPosition'] })}
            />
          </WizardSection>
        </>
      );
      footer = (
        <>
          {back(isSaving)}
          <Button className="setup-wizard-primary" disabled={isSaving} onClick={() => void continueFromOverlay()}>
            {isSaving ? 'Saving' : 'Continue'}
          </Button>
        </>
      );
      break;
    case 'done':
      title = "You're ready";
      description = (
        <>
          {dictateSentence(settings.hotkey).before}
          <Kbd>{hotkeyText(settings.hotkey)}</Kbd>
          {dictateSentence(settings.hotkey).after}
        </>
      );
      content = (
        <Illustration tone="success">
          <Mic className="size-9" />
        </Illustration>
      );
      footer = (
        <Button className="setup-wizard-primary" onClick={() => void finish()}>
          <Mic />
          Start dictating
        </Button>
      );
      break;
  }

  const width = progressWidth(step, downloading && step === 'model' ? percent : null);
  return (
    <Dialog open={open} onOpenChange={props.onOpenChange}>
      <DialogContent className="setup-wizard" data-step={step}>
        <div className="setup-wizard-progress" aria-hidden>
          <span className="setup-wizard-progress-fill" style={{ width: `${width}%` }} />
        </div>
        <div className="setup-wizard-body">
          <div className="setup-wizard-header">
            <DialogTitle className="setup-wizard-title">{title}</DialogTitle>
            <DialogDescription className="setup-wizard-description">{description}</DialogDescription>
          </div>
          <div className="setup-wizard-content">{content}</div>
        </div>
        <div className="setup-wizard-footer">{footer}</div>
      </DialogContent>
    </Dialog>
  );
}

async function openModelsFolder(path: string) {
  try {
    await openPath(path, 'folder');
  } catch (error) {
    const message = errorText(error);
    toast.error(message.trim() === '' ? "Couldn't open the models folder" : message);
  }
}

function Illustration({ tone, children }: { tone?: 'loading' | 'error' | 'success'; children: ReactNode }) {
  return <div className={cn('setup-wizard-illustration', tone && `is-${tone}`)}>{children}</div>;
}

function WizardSection({ heading, copy, children }: { heading: string; copy: string; children: ReactNode }) {
  return (
    <section className="setup-wizard-section">
      <div className="setup-wizard-section-copy">
        <p className="setup-wizard-section-heading">{heading}</p>
        <p>{copy}</p>
      </div>
      {children}
    </section>
  );
}
