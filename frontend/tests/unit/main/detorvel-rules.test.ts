import { describe, expect, it } from 'vitest';
import type { AiPostProcessingSettings, DetorvelBenchmarkCaseResult, LlmModelSnapshot, OllamaModelInfo } from '@/lib/api/bindings';
import {
  SLIDERS,
  caseGroups,
  cardScoreTone,
  completedToast,
  issueLine,
  loadedModelNames,
  modelHeading,
  outputText,
  scoreText,
  secondsText,
  sectionScoreTone,
  sliderValue,
} from '@/main/sections/detorvel/benchmark-rules';
import {
  STYLE_ROWS,
  azureKeyBadge,
  cleanupBadge,
  cleanupDescription,
  cloudCards,
  installButtonLabel,
  installView,
  loadedToast,
  localAlert,
  localState,
  ollamaOptions,
  replacementModel,
  sourceOf,
  styleSample,
  withSource,
} from '@/main/sections/detorvel/detorvel-rules';
import { countdownText, runtimeRow, unixMs } from '@/main/shell/detorvel-runtime';
import { detorvelChoice, detorvelProviderOptions, shortModelLabel, type DetorvelOption } from '@/main/shell/model-options';
import { selectorText } from '@/main/shell/detorvel-selector';
import type { SetupSnapshot } from '@/main/store/types';
import { makeSnapshot } from './snapshots';

function model(id: string, label: string, ready: boolean, installed = ready): LlmModelSnapshot {
  return {
    id,
    label,
    description: `${label} description`,
    quantization: 'Q4_K_M',
    relativePath: `llm\\${id}.gguf`,
    absolutePath: '',
    sizeLabel: '~2 GB',
    expectedSizeBytes: 2_000_000_000,
    installed,
    verified: ready,
    sha256: '0'.repeat(64),
  };
}

const GEMMA = model('gemma-3-4b-it-q4-k-m', 'Gemma 3 4B IT Q4_K_M', true);
const LLAMA = model('llama-3.2-3b-instruct-q4-k-m', 'Llama 3.2 3B Instruct Q4_K_M', false);
const QWEN = model('qwen3-4b-instruct-2507-q4-k-m', 'Qwen3 4B Instruct 2507 Q4_K_M', false, true);

function snapshotWith(ai: AiPostProcessingSettings, change: (snapshot: SetupSnapshot) => void = () => undefined): SetupSnapshot {
  return makeSnapshot((snapshot) => {
    Object.assign(snapshot.settings.aiPostProcessing!, ai);
    snapshot.detorvel.localModel = GEMMA;
    snapshot.detorvel.localModels = [GEMMA, LLAMA, QWEN];
    change(snapshot);
  });
}

describe('De-Torvel provider options', () => {
  it('lists local models, Ollama, the cloud models and Azure OpenAI with their texts', () => {
    const snapshot = snapshotWith({ enabled: true, provider: 'local', localModelId: '', endpoint: '', deployment: ' ' });
    const options = detorvelProviderOptions(snapshot, []);
    expect(options.map((option) => [option.value, option.label, option.detail, option.modelName, option.badge, option.active, option.disabled])).toEqual([
      ['local:gemma-3-4b-it-q4-k-m', 'Best', 'On-device De-Torvel', 'Gemma 3', 'Local', true, false],
      ['local:llama-3.2-3b-instruct-q4-k-m', 'Balanced', 'Download to configure', 'Llama 3.2', 'Configure', false, true],
      ['local:qwen3-4b-instruct-2507-q4-k-m', 'Qwen3 4B Instruct 2507', 'Download to configure', 'Configure', 'Configure', false, true],
      ['ollama', 'Ollama', 'Local or remote host', 'gemma3:4b', 'Local', false, false],
      ['elvar:fast', 'Fast', 'Cloud cleanup via Elvar.', 'fast', 'Elvar', false, false],
      ['azure', 'Azure OpenAI', 'Configure your key', 'Configure deployment', 'Configure', false, true],
    ]);
    expect(options.map((option) => option.cloud)).toEqual([false, false, false, false, true, true]);
  });

  it('marks Azure OpenAI ready with a key variable and Ollama unready without a model', () => {
    const snapshot = snapshotWith({ provider: 'azure', endpoint: 'https://x', deployment: 'gpt', apiKeyEnvironmentVariable: 'KEY', ollamaModel: ' ' });
    const options = detorvelProviderOptions(snapshot, []);
    const azure = options.find((option) => option.value === 'azure')!;
    expect([azure.detail, azure.modelName, azure.badge, azure.active, azure.disabled]).toEqual(['Bring your own key', 'gpt', 'BYOK', true, false]);
    const ollama = options.find((option) => option.value === 'ollama')!;
    expect([ollama.detail, ollama.modelName, ollama.disabled]).toEqual(['Configure endpoint and model', 'Configure in De-Torvel', true]);
  });

  it('finds no active option for a saved cloud model that the list lacks', () => {
    const snapshot = snapshotWith({ enabled: true, provider: 'elvar', elvarCleanupModel: 'gone' });
    const options = detorvelProviderOptions(snapshot, [{ id: 'fast', label: 'Fast', description: 'Quick', model: 'm-1' }]);
    expect(options.some((option) => option.active)).toBe(false);
    expect(selectorText(true, options.find((option) => option.active))).toBe('Choose LLM');
  });

  it('keeps a saved local model that is not installed active but disabled', () => {
    const snapshot = snapshotWith({ enabled: true, provider: 'local', localModelId: LLAMA.id });
    const active = detorvelProviderOptions(snapshot, []).find((option) => option.active)!;
    expect([active.label, active.disabled]).toEqual(['Balanced', true]);
    expect(selectorText(true, active)).toBe('Balanced');
    expect(selectorText(false, active)).toBe('Off');
  });

  it.each([
    ['Qwen3 4B Instruct 2507 Q4_K_M', 'Qwen3 4B Instruct 2507'],
    ['Mistral 7B Q8', 'Mistral 7B'],
    ['Q4_K_M', 'some-id'],
    ['Phi Mini', 'Phi Mini'],
  ])('shortens %j to %j', (label, short) => expect(shortModelLabel(label, 'some-id')).toBe(short));

  it('turns the clean-up on with the chosen option, from the saved settings', () => {
    const snapshot = snapshotWith({ enabled: false, provider: 'local', localModelId: '', ollamaEndpoint: '', ollamaModel: '', elvarCleanupModel: '', timeoutMs: 6000 });
    const option = (value: string) => detorvelProviderOptions(snapshot, []).find((candidate) => candidate.value === value)! as DetorvelOption;
    const ollama = detorvelChoice(snapshot, option('ollama'));
    expect(ollama).toMatchObject({
      enabled: true,
      provider: 'ollama',
      localRuntime: 'in-process',
      localModelId: GEMMA.id,
      ollamaEndpoint: 'http://localhost:11434',
      ollamaModel: 'gemma3:4b',
      elvarCleanupModel: 'fast',
      timeoutMs: 60000,
    });
    const cloud = detorvelChoice(snapshot, { ...option('elvar:fast'), modelId: 'accurate' });
    expect([cloud.provider, cloud.elvarCleanupModel, cloud.timeoutMs]).toEqual(['elvar', 'accurate', 6000]);
    expect(detorvelChoice(snapshot, option(`local:${QWEN.id}`)).localModelId).toBe(QWEN.id);
  });
});

describe('the runtime row', () => {
  const NOW = 1_700_000_000_000;
  const runtime = (change: Partial<SetupSnapshot['detorvel']['localRuntime']>) => (snapshot: SetupSnapshot) => {
    snapshot.detorvel.localRuntime = { ...snapshot.detorvel.localRuntime, ...change };
  };

  it.each([
    ['unix-ms:1700000000000', 1_700_000_000_000],
    ['unix-ms:', null],
    ['2026-01-01T00:00:00Z', null],
    [' unix-ms:5', null],
    [null, null],
  ])('reads %j as %j', (text, ms) => expect(unixMs(text)).toBe(ms));

  it.each([
    [600_000, '10:00'],
    [3_600_000, '1h'],
    [3_660_000, '1h 1m'],
    [1, '0:01'],
    [545_000, '9:05'],
    [0, '0:00'],
    [-5_000, '0:00'],
  ])('counts %i ms down as %j', (ms, text) => expect(countdownText(ms)).toBe(text));

  it('counts down a warm local model to its unload', () => {
    const snapshot = snapshotWith({ enabled: true, provider: 'local' }, (s) => {
      s.detorvel.provider = 'local';
      runtime({ state: 'ready', runtime: 'local-helper', idleUnloadAt: `unix-ms:${NOW + 65_500}` })(s);
    });
    expect(runtimeRow(snapshot, NOW)).toMatchObject({
      kicker: 'Local LLM',
      state: 'warm',
      status: 'Warm',
      countdown: '1:06',
      tooltip: 'Unloads in 1:06',
      ariaLabel: 'Local LLM warm, unloads in 1:06',
      ticking: true,
    });
    expect(runtimeRow(snapshot, NOW + 70_000)?.countdown).toBe('0:00');
  });

  it('shows a kept-warm Ollama model even with the clean-up off', () => {
    const snapshot = snapshotWith({ enabled: false, provider: 'local', ollamaKeepWarm: false }, runtime({ state: 'ready', runtime: 'ollama', modelId: 'qwen3:8b', idleUnloadAt: `unix-ms:${NOW + 600_000}` }));
    expect(runtimeRow(snapshot, NOW)).toMatchObject({ kicker: 'Ollama LLM', status: 'Kept warm', countdown: '10:00', ticking: true });
  });

  it('marks a local model that is not verified as missing', () => {
    const snapshot = snapshotWith({ enabled: true, provider: 'local' }, (s) => {
      s.detorvel.provider = 'local';
      s.detorvel.localModel = { ...QWEN };
    });
    expect(runtimeRow(snapshot, NOW)).toMatchObject({ state: 'cold', available: false, status: 'Missing', tooltip: QWEN.label, countdown: null });
  });

  it.each([
    [{ ollamaKeepWarm: true }, {}, 'Cold', 'gemma3:4b stays loaded for 10 minutes after each successful test or cleanup.'],
    [{}, {}, 'Cold', 'gemma3:4b may cold-load on the next request.'],
    [{}, { state: 'warming', runtime: 'ollama', message: 'Loading gemma3:4b' }, 'Warming', 'Loading gemma3:4b'],
    [{}, { state: 'ready', runtime: 'ollama', modelId: 'llama3.2:3b' }, 'Warm', 'llama3.2:3b may cold-load on the next request.'],
    [{ ollamaKeepWarm: true }, { state: 'ready', runtime: 'local-helper' }, 'Cold', 'gemma3:4b stays loaded for 10 minutes after each successful test or cleanup.'],
  ])('an enabled Ollama clean-up with %j and runtime %j reads %j', (ai, state, status, tooltip) => {
    const snapshot = snapshotWith({ enabled: true, provider: 'ollama', ...ai }, (s) => {
      s.detorvel.provider = 'ollama';
      runtime(state)(s);
    });
    expect(runtimeRow(snapshot, NOW)).toMatchObject({ mode: 'ollama', status, tooltip, ticking: false });
  });

  it('has no row for a cloud clean-up or a clean-up that is off', () => {
    expect(runtimeRow(snapshotWith({ enabled: true, provider: 'azure' }, (s) => void (s.detorvel.provider = 'azure')), NOW)).toBeNull();
    expect(runtimeRow(snapshotWith({ enabled: false, provider: 'local' }, (s) => void (s.detorvel.provider = 'local')), NOW)).toBeNull();
  });
});

describe('the page rules', () => {
  const detorvel = snapshotWith({}).detorvel;

  it.each([
    ['', 'local'],
    ['OLLAMA ', 'ollama'],
    ['el_var', 'elvar'],
    ['azure', 'azure'],
    ['something', 'local'],
  ])('takes provider %j as the source %j', (provider, source) => expect(sourceOf(provider)).toBe(source));

  it.each([
    [{ enabled: false }, 'Off. Dictation is pasted with rule-based fixes only.'],
    [{ enabled: true, provider: '' }, 'On. Every dictation is cleaned up by Local (Gemma 3 4B IT Q4_K_M).'],
    [{ enabled: true, provider: 'ollama', ollamaModel: '  ' }, 'On. Every dictation is cleaned up by Ollama (no model selected).'],
    [{ enabled: true, provider: 'elvar', elvarCleanupModel: '' }, 'On. Every dictation is cleaned up by Elvar (Fast).'],
    [{ enabled: true, provider: 'elvar', elvarCleanupModel: 'smart_rewrite-v2' }, 'On. Every dictation is cleaned up by Elvar (Smart Rewrite V2).'],
    [{ enabled: true, provider: 'azure', deployment: ' gpt-4.1 ' }, 'On. Every dictation is cleaned up by Azure OpenAI (gpt-4.1).'],
    [{ enabled: true, provider: 'azure', deployment: '' }, 'On. Every dictation is cleaned up by Azure OpenAI (no deployment set).'],
  ])('describes %j', (ai, text) => expect(cleanupDescription(ai, GEMMA)).toBe(text));

  it('badges unsaved before enabled', () => {
    expect(cleanupBadge(true, true)).toEqual({ label: 'Unsaved changes', tone: 'warn' });
    expect(cleanupBadge(false, true)).toEqual({ label: 'Enabled', tone: 'good' });
    expect(cleanupBadge(false, false)).toEqual({ label: 'Disabled', tone: 'neutral' });
  });

  it('raises a short time-out for Ollama and keeps it when switching back', () => {
    const ollama = withSource({ provider: 'local', timeoutMs: 6000, localModelId: '', ollamaEndpoint: '', ollamaModel: '', elvarCleanupModel: '' }, 'ollama');
    expect(ollama).toMatchObject({
      provider: 'ollama',
      timeoutMs: 60000,
      localModelId: 'gemma-3-4b-it-q4-k-m',
      ollamaEndpoint: 'http://localhost:11434',
      ollamaModel: 'gemma3:4b',
      elvarCleanupModel: 'fast',
      localRuntime: 'in-process',
    });
    expect(withSource(ollama, 'local').timeoutMs).toBe(60000);
    expect(withSource({ timeoutMs: 9000 }, 'ollama').timeoutMs).toBe(9000);
  });

  it.each([
    [{ state: 'downloading', progress: null, bytesReceived: 0, totalBytes: null }, 'Preparing', 0, '0 B received'],
    [{ state: 'downloading', progress: 0.425, bytesReceived: 1536, totalBytes: 4096 }, '43%', 43, '1.5 KB received'],
    [{ state: 'verifying', progress: null, bytesReceived: 10240, totalBytes: 10240 }, 'Verifying', 100, '10 KB verified'],
    [{ state: 'verifying', progress: 0.5, bytesReceived: 5120, totalBytes: 10240 }, '50% verified', 50, '5.0 KB verified'],
  ])('shows the install %j as %j', (install, label, bar, received) => {
    const view = installView({ ...detorvel.install, ...install });
    expect([view.label, view.bar, view.received, view.busy]).toEqual([label, bar, received, true]);
  });

  it('names the install button after the running step and the selected model', () => {
    const idle = installView(detorvel.install);
    expect(installButtonLabel(idle, GEMMA)).toBe('Repair selected model');
    expect(installButtonLabel(idle, LLAMA)).toBe('Download selected model');
    expect(installButtonLabel(installView({ ...detorvel.install, state: 'verifying' }), GEMMA)).toBe('Verifying...');
    expect(installView(detorvel.install).message).toBe('Downloading local model...');
  });

  it.each([
    [GEMMA.id, GEMMA.id, null, 'Local cleanup ready', 'Torvel loads the local cleanup helper automatically when dictation or the test run needs it.', 'good'],
    [QWEN.id, QWEN.id, null, 'Model needs verification', 'Use Repair install to verify the model before testing local cleanup.', 'neutral'],
    [LLAMA.id, LLAMA.id, null, 'Local model not installed', 'Download the selected model before using local De-Torvel cleanup.', 'neutral'],
    [LLAMA.id, GEMMA.id, null, 'Save selected model', 'Save De-Torvel settings to switch from Gemma 3 4B IT Q4_K_M to Llama 3.2 3B Instruct Q4_K_M.', 'neutral'],
    [GEMMA.id, GEMMA.id, 'helper crashed', 'Local cleanup ready', 'helper crashed', 'bad'],
  ])('selected %s with %s saved reads %j', (draftId, savedId, lastError, title, text, tone) => {
    const state = localState(detorvel, { localModelId: draftId }, { localModelId: savedId });
    expect(localAlert(state, lastError)).toEqual({ title, text, tone });
  });

  it('falls back to the snapshot model for an empty or unknown id', () => {
    expect(localState(detorvel, { localModelId: '' }, { localModelId: 'nope' })).toMatchObject({ current: true, ready: true });
  });

  it('badges the Azure key: typed, stored, missing', () => {
    expect(azureKeyBadge({ apiKey: 'k' }, false).label).toBe('Key ready to save');
    expect(azureKeyBadge({ apiKey: '  ' }, true).label).toBe('Key stored securely');
    expect(azureKeyBadge({}, false)).toEqual({ label: 'Key missing', tone: 'neutral' });
  });

  const host: OllamaModelInfo[] = [
    { name: 'llama3.2:3b', model: 'llama3.2:3b', details: { parameterSize: '3.2B', quantizationLevel: 'Q4_K_M' } },
    { name: 'gemma3:4b', model: '', details: { parameterSize: null, quantizationLevel: 'Q8_0' } },
  ];

  it('lists the host models after a draft model the host lacks', () => {
    expect(ollamaOptions(host, 'mistral')).toEqual([
      { value: 'mistral', text: 'mistral' },
      { value: 'llama3.2:3b', text: 'llama3.2:3b · 3.2B · Q4_K_M' },
      { value: 'gemma3:4b', text: 'gemma3:4b · Q8_0' },
    ]);
    expect(ollamaOptions(host, 'gemma3:4b').map((option) => option.value)).toEqual(['llama3.2:3b', 'gemma3:4b']);
  });

  it('replaces a missing draft model with the recommended one, else the first', () => {
    expect(replacementModel(host, 'mistral')).toBe('gemma3:4b');
    expect(replacementModel(host.slice(0, 1), 'mistral')).toBe('llama3.2:3b');
    expect(replacementModel(host, 'llama3.2:3b')).toBeNull();
    expect(replacementModel([], 'mistral')).toBeNull();
    expect([loadedToast(0), loadedToast(1), loadedToast(2)]).toEqual(['Loaded 0 Ollama models', 'Loaded 1 Ollama model', 'Loaded 2 Ollama models']);
  });

  it('makes one cloud card from the draft model when the list is empty', () => {
    expect(cloudCards([], '')).toEqual([{ id: 'fast', label: 'Fast', description: 'Cloud cleanup via Elvar.', model: 'fast' }]);
  });

  it('shows the formal sample for an unknown writing style', () => {
    const email = STYLE_ROWS.find((row) => row.key === 'email')!;
    expect(styleSample(email, 'very-casual')).toBe("thanks for the update. I'll review the draft tonight");
    expect(styleSample(email, 'shouty')).toBe(email.samples.formal);
  });
});

describe('tuning and benchmark', () => {
  const slider = (key: string) => SLIDERS.find((spec) => spec.key === key)!;

  it.each([
    ['temperature', 0.7000001, 0.7],
    ['temperature', 1.25, 1.3],
    ['timeoutMs', 60000.4, 60000],
    ['maxTokens', 159.6, 160],
  ])('stores %s moved to %d as %d', (key, moved, stored) => expect(slider(key).stored(moved)).toBe(stored));

  it('shows each slider value and falls back to the minimum', () => {
    expect(slider('timeoutMs').shown(6000)).toBe('6000 ms');
    expect(slider('temperature').shown(0.3)).toBe('0.3');
    expect(sliderValue(slider('maxTokens'), undefined)).toBe(1);
    expect(sliderValue(slider('temperature'), Number.NaN)).toBe(0);
  });

  it.each([
    [89.6, '90% style match', 'good', 'good'],
    [75, '75% style match', 'neutral', 'warn'],
    [74.4, '74% style match', 'bad', 'bad'],
  ])('a score of %d reads %j', (score, text, section, card) => {
    expect([scoreText(score), sectionScoreTone(score), cardScoreTone(score)]).toEqual([text, section, card]);
  });

  const result = (id: string, category: string, passed: boolean, extra: Partial<DetorvelBenchmarkCaseResult> = {}): DetorvelBenchmarkCaseResult => ({
    case: { id, category, appType: 'other', input: 'in', expected: 'out', tests: [] },
    output: passed ? 'out' : 'wrong',
    rawOutput: null,
    passed,
    issues: passed ? [] : [{ kind: 'added_words', message: '' }, { kind: 'formatting_error', message: '' }],
    durationMs: 12,
    error: null,
    ...extra,
  });

  it('groups cases by category in first-seen order, failures only when asked', () => {
    const cases = [result('a', 'Core', true), result('b', 'Style', false), result('c', 'Core', false), result('d', 'Style', true)];
    expect(caseGroups(cases, false).map((group) => [group.category, group.passed, group.cases.length])).toEqual([
      ['Core', 1, 2],
      ['Style', 1, 2],
    ]);
    expect(caseGroups(cases, true).map((group) => [group.category, group.passed, group.cases.map((item) => item.case.id)])).toEqual([
      ['Style', 0, ['b']],
      ['Core', 0, ['c']],
    ]);
    expect(caseGroups([result('a', 'Core', true)], true)).toEqual([]);
  });

  it('writes issues, outputs, headings, times and the toast', () => {
    expect(issueLine(result('b', 'x', false))).toBe('added words, formatting error');
    expect(issueLine(result('a', 'x', true))).toBeNull();
    expect(issueLine(result('b', 'x', false, { issues: [] }))).toBeNull();
    expect(outputText(result('b', 'x', false, { output: null, error: 'timed out' }))).toBe('timed out');
    expect(outputText(result('b', 'x', false, { output: null }))).toBeNull();
    const model = { provider: 'local', model: null, total: 2, passed: 1, failed: 1, score: 50.4, durationMs: 2500, cases: [] };
    expect(modelHeading(model)).toBe('Selected model');
    expect(secondsText(2500)).toBe('3s');
    expect(completedToast({ suiteVersion: 'v', models: [model] })).toBe('Benchmark complete: 50%');
    expect(completedToast({ suiteVersion: 'v', models: [] })).toBe('Benchmark complete');
    expect(loadedModelNames([{ model: 'a' }, { name: 'b', model: '' }, { name: '' }])).toEqual(['a', 'b']);
  });
});
