import { describe, expect, it } from 'vitest';
import type { ModelInstallStatus, ModelPreset } from '@/lib/api/bindings';
import {
  FALLBACK_ACCELERATORS,
  acceleratorLabel,
  cardButtons,
  cardInstall,
  cardMessage,
  cloudChoices,
  isEnglishOnlyModel,
  languageChoice,
  modelLanguages,
  progressText,
  speechModelPicker,
  vramText,
  whisperFields,
  whisperOptions,
  whisperValue,
  whisperValueLine,
} from '@/main/settings/model-rules';
import type { AppSettings } from '@/main/store/types';

const ORDER =
  'en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su yue';

function preset(id: string, extra: Partial<ModelPreset> = {}): ModelPreset {
  return { id, engine: 'whisper', label: id, description: `${id} model`, relativePath: `models\\${id}.bin`, sizeLabel: '77 MB', recommended: false, installed: false, active: false, ...extra };
}

describe('languages', () => {
  it('lists whisper\'s 100 languages in its own order, from English to Cantonese', () => {
    const list = modelLanguages('whisper', 'models/ggml-large-v3.bin');
    expect(list.map((option) => option.code).join(' ')).toBe(ORDER);
    expect(list).toHaveLength(100);
    const label = (code: string) => list.find((option) => option.code === code)?.label;
    expect([label('en'), label('zh'), label('ht'), label('my'), label('nn'), label('haw'), label('jw'), label('yue')]).toEqual([
      'English', 'Chinese', 'Haitian Creole', 'Myanmar', 'Nynorsk', 'Hawaiian', 'Javanese', 'Cantonese',
    ]);
  });

  it.each([
    ['whisper', 'models\\ggml-base.en.bin', 1],
    ['whisper', '/models/ggml-tiny.en-q5_1.bin', 1],
    ['whisper', 'model.en', 1],
    ['whisper', 'models/ggml-base.bin', 100],
    ['whisper', 'models.en/ggml-base.bin', 100],
    [' Parakeet ', 'models/parakeet', 1],
    ['elvar', 'elvar:fast', 100],
  ])('engine %j with %j offers %i', (engine, path, count) => expect(modelLanguages(engine, path)).toHaveLength(count));

  it('puts a saved language the model lacks first and selects it', () => {
    const choice = languageChoice('parakeet', 'models/parakeet', 'de');
    expect(choice.options).toEqual([{ code: 'de', label: 'Saved custom (de)' }, { code: 'en', label: 'English' }]);
    expect(choice.selected).toBe('de');
    expect(choice.valueLine).toBe('Saved custom (de)');
  });

  it('selects the first language without a saved one, and reads a saved code trimmed and lower-cased', () => {
    expect(languageChoice('whisper', 'ggml-base.bin', '').selected).toBe('en');
    const fr = languageChoice('whisper', 'ggml-base.bin', ' FR ');
    expect([fr.selected, fr.valueLine, fr.options.length]).toEqual(['fr', 'French', 100]);
    expect(isEnglishOnlyModel('C:\\models\\GGML-BASE.EN.BIN')).toBe(true);
  });
});

describe('accelerators', () => {
  it.each([
    ['auto', 'Auto'],
    ['CPU', 'CPU'],
    ['cuda', 'CUDA'],
    ['directml', 'DirectML'],
    ['coreml', 'CoreML'],
    ['rocm', 'ROCm'],
    ['xnnpack', 'XNNPACK'],
    ['webgpu', 'WebGPU'],
    ['tensorrt', 'TensorRT'],
    ['vulkan', 'vulkan'],
  ])('%j is labelled %j', (name, label) => expect(acceleratorLabel(name)).toBe(label));

  it.each([
    [8192, '8.0 GB'],
    [1024, '1.0 GB'],
    [1023, '1023 MB'],
    [512, '512 MB'],
  ])('%i MB of video memory reads %j', (megabytes, text) => expect(vramText(megabytes)).toBe(text));

  it('offers Auto, each GPU, and CPU; GPU alone only when no device is listed', () => {
    expect(whisperOptions(FALLBACK_ACCELERATORS)).toEqual([{ value: 'auto', label: 'Auto' }, { value: 'cpu', label: 'CPU' }]);
    expect(whisperOptions({ whisper: ['auto', 'gpu', 'cpu'], ort: [], gpuDevices: [] }).map((option) => option.value)).toEqual(['auto', 'gpu', 'cpu']);
    expect(
      whisperOptions({ whisper: ['auto', 'gpu', 'cpu'], ort: [], gpuDevices: [{ id: 0, name: 'Radeon', totalVramMb: 8192 }, { id: 1, name: 'Intel', totalVramMb: 512 }] }),
    ).toEqual([
      { value: 'auto', label: 'Auto' },
      { value: 'gpu:0', label: 'Radeon (8.0 GB)' },
      { value: 'gpu:1', label: 'Intel (512 MB)' },
      { value: 'cpu', label: 'CPU' },
    ]);
  });

  it.each<[string | undefined, number | undefined, string, { whisperAccelerator: string; whisperGpuDevice: number }]>([
    ['cpu', 2, 'cpu', { whisperAccelerator: 'cpu', whisperGpuDevice: -1 }],
    ['gpu', 1, 'gpu:1', { whisperAccelerator: 'gpu', whisperGpuDevice: 1 }],
    ['gpu', 0, 'gpu:0', { whisperAccelerator: 'gpu', whisperGpuDevice: 0 }],
    ['gpu', -1, 'gpu', { whisperAccelerator: 'gpu', whisperGpuDevice: -1 }],
    ['cuda', 0, 'auto', { whisperAccelerator: 'auto', whisperGpuDevice: -1 }],
    [undefined, undefined, 'auto', { whisperAccelerator: 'auto', whisperGpuDevice: -1 }],
  ])('%j on device %j is the choice %j, and back', (accelerator, device, value, fields) => {
    expect(whisperValue(accelerator, device)).toBe(value);
    expect(whisperFields(value)).toEqual(fields);
  });

  it('names the device in the value line, GPU when it is not listed', () => {
    const available = { whisper: ['auto', 'gpu', 'cpu'], ort: [], gpuDevices: [{ id: 3, name: 'Radeon', totalVramMb: 4096 }] };
    expect(whisperValueLine('gpu:3', 'gpu', available)).toBe('Radeon');
    expect(whisperValueLine('gpu:4', 'gpu', available)).toBe('GPU');
    expect(whisperValueLine('auto', '', available)).toBe('Auto');
    expect(whisperValueLine('cpu', 'cpu', available)).toBe('CPU');
  });
});

describe('the speech-model picker', () => {
  const presets = [preset('parakeet', { engine: 'parakeet', relativePath: 'models\\parakeet', recommended: true }), preset('tiny-en', { relativePath: 'models\\ggml-tiny.en.bin' })];

  it('disables local models that are not installed and says where to install them', () => {
    const picker = speechModelPicker(presets, { transcriptionEngine: 'parakeet', defaultModelPath: 'models\\parakeet' } as AppSettings, []);
    expect(picker.local.map((option) => [option.detail, option.disabled])).toEqual([
      ['Install in Speech Models · 77 MB', true],
      ['Install in Speech Models · 77 MB', true],
    ]);
    expect([picker.value, picker.activeLabel, picker.engineBadge, picker.valueLine]).toEqual(['local:parakeet', 'parakeet', 'parakeet', 'models/parakeet']);
    const installed = speechModelPicker([{ ...presets[1]!, installed: true }], {} as AppSettings, []);
    expect(installed.local[0]).toMatchObject({ detail: 'whisper · 77 MB', disabled: false });
  });

  it('keeps an active preset choosable even when not installed', () => {
    const picker = speechModelPicker([{ ...presets[1]!, active: true }], {} as AppSettings, []);
    expect(picker.local[0]!.disabled).toBe(false);
  });

  it('shows a custom model for a path that matches no preset', () => {
    const custom = speechModelPicker(presets, { transcriptionEngine: 'whisper', defaultModelPath: '/home/ada/ggml-medium.bin' } as AppSettings, []);
    expect([custom.value, custom.activeLabel, custom.engineBadge, custom.valueLine, custom.detail]).toEqual(['custom', 'Custom model', 'whisper', '/home/ada/ggml-medium.bin', '/home/ada/ggml-medium.bin']);
    const none = speechModelPicker(presets, { transcriptionEngine: 'whisper', defaultModelPath: '' } as AppSettings, []);
    expect([none.activeLabel, none.valueLine]).toEqual(['Not selected', 'Choose a model in the Speech Models tab']);
  });

  it('matches the engine ignoring letter case and the path exactly, with either separator', () => {
    const cases: Array<[string, string]> = [
      ['models\\ggml-tiny.en.bin', 'local:tiny-en'],
      ['models/ggml-tiny.en.bin', 'local:tiny-en'],
      ['MODELS\\GGML-TINY.EN.BIN', 'custom'],
      ['models/GGML-tiny.en.bin', 'custom'],
    ];
    for (const [defaultModelPath, value] of cases) {
      const picker = speechModelPicker(presets, { transcriptionEngine: 'WHISPER', defaultModelPath } as AppSettings, []);
      expect(picker.value, defaultModelPath).toBe(value);
    }
  });

  it('makes one cloud choice from the preset in use when the list is empty', () => {
    const settings = { transcriptionEngine: 'El_Var', defaultModelPath: 'elvar:balanced' } as AppSettings;
    expect(cloudChoices(settings, [])).toEqual([{ id: 'balanced', label: 'Balanced', description: 'Cloud transcription via Elvar.', model: 'balanced' }]);
    expect(cloudChoices({ transcriptionEngine: 'elvar', defaultModelPath: 'elvar:' } as AppSettings, [])[0]!.id).toBe('fast');
    expect(cloudChoices({ transcriptionEngine: 'whisper' } as AppSettings, [])).toEqual([]);
    const picker = speechModelPicker(presets, settings, []);
    expect([picker.value, picker.activeLabel, picker.engineBadge, picker.valueLine]).toEqual(['elvar:balanced', 'Balanced', 'Elvar', 'Cloud transcription · Balanced']);
    expect(picker.cloud[0]).toMatchObject({ engine: 'elvar', modelPath: 'elvar:balanced', disabled: false });
  });
});

describe('install cards', () => {
  const idle: ModelInstallStatus = { state: 'idle', presetId: null, assetLabel: null, message: null, targetPath: null, bytesReceived: 0, totalBytes: null, progress: null };
  const downloading = { ...idle, state: 'downloading', presetId: 'tiny' };

  it('belongs to its own preset only', () => {
    const tiny = { id: 'tiny', installed: false };
    expect(cardInstall(downloading, tiny)).toBe('downloading');
    expect(cardInstall(downloading, { id: 'base', installed: false })).toBeNull();
    expect(cardInstall({ ...idle, state: 'cancelled', presetId: 'tiny' }, tiny)).toBeNull();
    expect(cardMessage(downloading, 'downloading')).toBe('Downloading model assets...');
    expect(cardMessage({ ...downloading, message: 'Verifying' }, 'downloading')).toBe('Verifying');
    expect(cardMessage(idle, 'failed')).toBe('Install failed');
  });

  it('drops a failure once the model is in place, so the card never reads in use and failed at once', () => {
    const failed = { ...idle, state: 'failed', presetId: 'tiny', message: 'Could not download Silero VAD' };
    expect(cardInstall(failed, { id: 'tiny', installed: false })).toBe('failed');
    expect(cardInstall(failed, { id: 'tiny', installed: true })).toBeNull();
    expect(cardInstall({ ...failed, state: 'downloading' }, { id: 'tiny', installed: true })).toBe('downloading');
  });

  it.each([
    [null, 'Preparing'],
    [0, '0%'],
    [0.426, '43%'],
    [1, '100%'],
  ])('progress %j reads %j', (progress, text) => expect(progressText(progress)).toBe(text));

  it.each<[string, Partial<ModelPreset>, 'downloading' | 'failed' | null, boolean, boolean, unknown]>([
    ['not installed', {}, null, false, false, { main: { label: 'Install and use', disabled: false }, second: { label: 'Install only', disabled: false } }],
    ['installed', { installed: true }, null, false, false, { main: { label: 'Use this model', disabled: false }, second: { label: 'Repair install', disabled: false } }],
    ['active', { installed: true, active: true }, null, false, false, { main: null, second: { label: 'Repair install', disabled: false } }],
    ['active and downloading', { installed: true, active: true }, 'downloading', false, true, { main: { label: 'Installing', disabled: true }, second: { label: 'Repair install', disabled: true } }],
    ['failed', {}, 'failed', false, false, { main: { label: 'Install and use', disabled: false }, second: { label: 'Retry install', disabled: false } }],
    ['another downloading', {}, null, false, true, { main: { label: 'Install and use', disabled: true }, second: { label: 'Install only', disabled: true } }],
    ['the store busy', {}, null, true, false, { main: { label: 'Install and use', disabled: true }, second: { label: 'Install only', disabled: true } }],
  ])('%s', (_name, extra, state, busy, anyDownload, buttons) => expect(cardButtons(preset('p', extra), state, busy, anyDownload)).toEqual(buttons));
});
