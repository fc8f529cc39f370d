// The General tab's model rows: the speech-model picker, the language, a custom model path and
// the accelerators.
import { useState } from 'react';
import { ChevronsUpDown, FolderOpen, Monitor } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { cn, displayPath } from '@/lib/utils';
import { CloudIcon } from '@/main/shell/model-picker';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import {
  CUSTOM_MODEL,
  acceleratorLabel,
  languageChoice,
  languageEngine,
  onCloud,
  speechModelPicker,
  whisperFields,
  whisperOptions,
  whisperValue,
  whisperValueLine,
  type PickerOption,
} from '../model-rules';
import { useSettingsLists } from '../settings-lists';
import { Row, Section, leaveOnEnter, useLeaveSave } from '../settings-parts';

function OptionIcon({ option, value }: { option: PickerOption | undefined; value: string }) {
  return option?.cloud || value.startsWith('elvar:') ? <CloudIcon id={value} className="size-4" /> : <Monitor className="size-4" aria-hidden="true" />;
}

function SpeechModelRow() {
  const store = useLoadedWorkspace();
  const { cloud: cloudList } = useSettingsLists();
  const [open, setOpen] = useState(false);
  const picker = speechModelPicker(store.snapshot.models.presets, store.draft, cloudList.choices);
  const current = [...picker.local, ...picker.cloud].find((option) => option.value === picker.value);

  const choose = (option: PickerOption) => {
    if (option.disabled) return;
    setOpen(false);
    store.patchDraft('transcriptionEngine', option.engine);
    store.patchDraft('defaultModelPath', option.modelPath);
    void store.saveDraftFields(['transcriptionEngine', 'defaultModelPath']);
  };

  const group = (title: string, detail: string, options: PickerOption[]) =>
    options.length > 0 && (
      <div className="speech-model-group">
        <p className="speech-model-group-title">{title}</p>
        <p className="speech-model-group-detail">{detail}</p>
        {options.map((option) => {
          const selected = option.value === picker.value;
          return (
            <button
              key={option.value}
              type="button"
              className={cn('speech-model-option', selected && 'selected', option.disabled && 'disabled')}
              aria-current={selected ? 'true' : undefined}
              aria-disabled={option.disabled ? 'true' : undefined}
              onClick={() => choose(option)}
            >
              <OptionIcon option={option} value={option.value} />
              <span className="speech-model-option-copy">
                <span className="speech-model-option-label">
                  {option.label}
                  {option.cloud && <Badge variant="secondary">Elvar</Badge>}
                </span>
                <span className="speech-model-option-detail">{option.detail}</span>
              </span>
              <span className={cn('speech-model-radio', selected && 'checked')} aria-hidden="true" />
            </button>
          );
        })}
      </div>
    );

  return (
    <Row label="Speech model" wide line={picker.valueLine}>
      <button type="button" className="speech-model-trigger" aria-label="Select active speech model" onClick={() => setOpen(true)}>
        <OptionIcon option={current} value={picker.value} />
        <span className="speech-model-trigger-copy">
          <span className="speech-model-trigger-label">{picker.activeLabel}</span>
          <span className="speech-model-trigger-detail">{picker.detail}</span>
        </span>
        <Badge variant="secondary">{picker.engineBadge}</Badge>
        <ChevronsUpDown className="size-4 shrink-0 opacity-60" aria-hidden="true" />
      </button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent className="speech-model-dialog" showCloseButton={false}>
          <DialogTitle className="sr-only">Speech model</DialogTitle>
          <DialogDescription className="sr-only">Choose a local or cloud speech recognition model.</DialogDescription>
          {group('Local', 'Run models on your device', picker.local)}
          {picker.value === CUSTOM_MODEL && (
            <div className="speech-model-option selected custom" aria-current="true">
              <Monitor className="size-4" aria-hidden="true" />
              <span className="speech-model-option-copy">
                <span className="speech-model-option-label">Custom model</span>
                <span className="speech-model-option-detail">{displayPath(String(store.draft.defaultModelPath ?? '')) || 'Not selected'}</span>
              </span>
              <span className="speech-model-radio checked" aria-hidden="true" />
            </div>
          )}
          {group('Cloud', 'Use hosted models in the cloud', picker.cloud)}
          {cloudList.error !== null && <p className="speech-model-error">{cloudList.error}</p>}
        </DialogContent>
      </Dialog>
    </Row>
  );
}

function LanguageRow() {
  const store = useLoadedWorkspace();
  const engine = languageEngine(store.snapshot.models.presets, store.draft);
  const choice = languageChoice(engine, String(store.draft.defaultModelPath ?? ''), store.draft.language);
  return (
    <Row label="Language" line={choice.valueLine}>
      <Select value={choice.selected} onValueChange={(code) => void store.saveDraftPatch('language', code)}>
        <SelectTrigger id="language" className="settings-select" aria-label="Language">
          {/* The trigger names the language; the code shows only in the list. */}
          <SelectValue>{choice.valueLine}</SelectValue>
        </SelectTrigger>
        <SelectContent position="popper" className="settings-language-list">
          {choice.options.map((option) => (
            <SelectItem key={option.code} value={option.code}>
              <span className="settings-language-item">
                {option.label}
                <span className="settings-language-code">{option.code}</span>
              </span>
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Row>
  );
}

function CustomModelPathRow() {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  const path = String(store.draft.defaultModelPath ?? '');
  return (
    <Row label="Custom model path" wide line={path === '' ? 'Not selected' : path}>
      <div className="settings-path-field">
        <Input
          id="model-path"
          aria-label="Custom model path"
          value={path}
          onChange={(event) => store.patchDraft('defaultModelPath', event.target.value)}
          onBlur={(event) => leave('defaultModelPath', event.target.value)}
          onKeyDown={leaveOnEnter}
        />
        <Button type="button" variant="outline" size="sm" onClick={() => void store.chooseDefaultModelPath()}>
          <FolderOpen aria-hidden="true" /> Browse
        </Button>
      </div>
    </Row>
  );
}

/** The model rows of the General section. */
export function ModelRows() {
  const store = useLoadedWorkspace();
  const engine = String(store.draft.transcriptionEngine ?? '').trim().toLowerCase();
  return (
    <>
      <SpeechModelRow />
      <LanguageRow />
      {engine !== 'parakeet' && !onCloud(store.draft) && <CustomModelPathRow />}
    </>
  );
}

export function AccelerationSection() {
  const store = useLoadedWorkspace();
  const { accelerators } = useSettingsLists();
  const whisper = whisperValue(store.draft.whisperAccelerator, store.draft.whisperGpuDevice);
  const whisperChoices = whisperOptions(accelerators);
  const ort = String(store.draft.ortAccelerator ?? '') || 'auto';
  const whisperLine = whisperValueLine(whisper, store.draft.whisperAccelerator, accelerators);
  // A saved choice this machine no longer lists is still named in its select.
  const whisperListed = whisperChoices.some((option) => option.value === whisper);
  const ortListed = accelerators.ort.includes(ort);
  const chooseWhisper = (value: string) => {
    const fields = whisperFields(value);
    store.patchDraft('whisperAccelerator', fields.whisperAccelerator);
    store.patchDraft('whisperGpuDevice', fields.whisperGpuDevice);
    void store.saveDraftFields(['whisperAccelerator', 'whisperGpuDevice']);
  };
  return (
    <Section title="Acceleration">
      <Row label="Whisper" line={whisperLine}>
        <Select value={whisper} onValueChange={chooseWhisper}>
          <SelectTrigger id="whisper-accelerator" className="settings-select" aria-label="Whisper accelerator">
            <SelectValue>{whisperListed ? undefined : whisperLine}</SelectValue>
          </SelectTrigger>
          <SelectContent>
            {whisperChoices.map((option) => (
              <SelectItem key={option.value} value={option.value}>
                {option.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
      <Row label="ONNX" line={acceleratorLabel(ort)}>
        <Select value={ort} onValueChange={(value) => void store.saveDraftPatch('ortAccelerator', value)}>
          <SelectTrigger id="ort-accelerator" className="settings-select" aria-label="ONNX accelerator">
            <SelectValue>{ortListed ? undefined : acceleratorLabel(ort)}</SelectValue>
          </SelectTrigger>
          <SelectContent>
            {accelerators.ort.map((name) => (
              <SelectItem key={name} value={name}>
                {acceleratorLabel(name)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
    </Section>
  );
}
