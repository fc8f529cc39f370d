import { afterEach, describe, expect, it } from 'vitest';
import { DictationDetailsView } from '@/main/transcript/dictation-details';
import { countText, insertionResult, learnedEntryText, targetLabel } from '@/main/transcript/details-rules';
import { formatLongTimestamp } from '@/main/transcript/format';
import { cleanup, render } from '../render';
import { debugRecord } from './debug-record';

afterEach(cleanup);

const panel = (host: HTMLElement, title: string) =>
  [...host.querySelectorAll('.panel')].find((node) => node.querySelector('.panel-title')?.textContent === title)!;
const badges = (node: Element) => [...node.querySelectorAll('.details-badge')].map((badge) => badge.textContent);
const tile = (host: Element, label: string) =>
  [...host.querySelectorAll('.tile')].find((node) => node.querySelector('.tile-label')?.textContent === label)
    ?.querySelector('.tile-value')?.textContent;
const block = (host: Element, title: string) =>
  [...host.querySelectorAll('.details-text-block')].find((node) => node.querySelector('.details-text-title')?.textContent === title);

describe('dictation details rules', () => {
  it.each([
    [{ processName: 'kate', windowTitle: 'w', browserHost: 'github.com', browserUrl: null, appType: 'browser' }, 'github.com'],
    [{ processName: 'kate', windowTitle: 'w', browserHost: '', browserUrl: null, appType: 'editor' }, 'kate'],
    [{ processName: '', windowTitle: 'notes.txt', browserHost: null, browserUrl: null, appType: 'other' }, 'notes.txt'],
    [{ processName: null, windowTitle: null, browserHost: null, browserUrl: null, appType: 'other' }, 'Unknown target'],
  ])('target %j reads %s', (target, label) => {
    expect(targetLabel(target)).toBe(label);
  });

  it.each([
    [null, 'Not attempted'],
    [{ attempted: true, succeeded: true, pending: true, error: null }, 'Inserted'],
    [{ attempted: true, succeeded: false, pending: true, error: null }, 'Pending'],
    [{ attempted: true, succeeded: false, pending: false, error: 'denied' }, 'Failed'],
  ])('insertion %j reads %s', (insertion, text) => {
    expect(insertionResult(insertion)).toBe(text);
  });

  it('counts in the singular only for one', () => {
    expect([0, 1, 2].map((n) => countText(n, 'step'))).toEqual(['0 steps', '1 step', '2 steps']);
  });

  it('writes learned entries with a plain arrow and marks those learned', () => {
    expect(learnedEntryText({ kind: 'replacement', from: 'jon', to: 'John', aiLearned: true })).toBe('jon -> John (learned)');
    expect(learnedEntryText({ kind: 'vocabulary', word: 'Kubernetes' })).toBe('Kubernetes');
  });

  it('writes the long timestamp with seconds, and raw text when unreadable', () => {
    const at = new Date(2026, 11, 14, 15, 7, 9).getTime();
    expect(formatLongTimestamp(`unix-ms:${at}`, 'en-US')).toBe('Dec 14, 2026, 03:07:09 PM');
    expect(formatLongTimestamp('unix-ms:soon', 'en-US')).toBe('unix-ms:soon');
    expect(formatLongTimestamp('yesterday', 'en-US')).toBe('yesterday');
  });
});

describe('dictation details view', () => {
  it('waits for the first dictation', async () => {
    const host = await render(<DictationDetailsView debug={undefined} />);
    expect(host.querySelectorAll('.panel')).toHaveLength(1);
    expect(badges(host)).toEqual(['Waiting']);
    expect(host.textContent).toContain('No debug session captured yet.');
  });

  it('shows a finished dictation with its fallbacks and empty lists', async () => {
    const host = await render(<DictationDetailsView debug={debugRecord({ finalText: '', transcriptionModelPath: '' })} />);
    expect([...host.querySelectorAll('.panel-title')].map((node) => node.textContent)).toEqual([
      'Live Dictation Debug',
      'Rule Transforms',
      'Vocabulary Corrections',
      'Language Model',
      'Insertion And Learning',
    ]);
    const live = panel(host, 'Live Dictation Debug');
    expect(live.querySelector('.details-badge')?.className).toContain('text-info');
    expect(tile(live, 'Target')).toBe('kate');
    expect(tile(live, 'Model path')).toBe('Not reported');
    expect(tile(live, 'App type')).toBe('editor');
    expect(block(live, 'Final output')?.querySelector('pre')?.textContent).toBe('n/a');
    expect(block(live, 'Final output')?.querySelector('button')).toBeNull();
    expect(block(live, 'Voice model output')?.querySelector('button')?.textContent).toBe('Copy');
    expect(badges(panel(host, 'Rule Transforms'))).toEqual(['0 steps']);
    expect(panel(host, 'Language Model').textContent).toContain('De-Torvel did not run for this dictation.');
    expect(badges(panel(host, 'Language Model'))).toEqual(['Skipped']);
    const insertion = panel(host, 'Insertion And Learning');
    expect([tile(insertion, 'Insertion attempted'), tile(insertion, 'Insertion result')]).toEqual(['Yes', 'Inserted']);
    expect(insertion.textContent).toContain('No post-insertion dictionary learning has been recorded for this session.');
  });

  it('follows a running dictation', async () => {
    const host = await render(<DictationDetailsView debug={debugRecord({ state: 'transcribing', completedAt: null, insertion: null })} />);
    const live = panel(host, 'Live Dictation Debug');
    expect(tile(live, 'Completed')).toBe('In progress');
    expect(live.querySelector('.details-badge')?.textContent).toBe('transcribing');
    expect(live.querySelector('.details-badge')?.className).not.toContain('text-info');
    expect(tile(panel(host, 'Insertion And Learning'), 'Insertion result')).toBe('Not attempted');
  });

  it('lays out transforms, corrections, calls, learning and errors', async () => {
    const debug = debugRecord({
      phraseUsed: { phrase: 'sig', text: 'Best, Ada' },
      ruleInputText: 'sig',
      textTransforms: [{ stage: 'rules', label: 'Spoken times', input: 'at six', output: 'at 6:00' }],
      vocabularyCorrections: [
        { type: 'fuzzy', from: 'olama', to: 'Ollama', confidence: 90, reason: 'phonetic_match' },
        { type: 'fuzzy', from: 'cube', to: 'Kube', confidence: 89, reason: 'edit_distance' },
      ],
      llmCalls: [
        { provider: 'ollama', model: 'qwen', fallback: true, appType: 'editor', selectedVocabulary: [], systemPrompt: 'Be brief', userPrompt: 'hello', rawOutput: null, sanitizedOutput: null, error: 'connection refused' },
      ],
      dictionaryLearning: [
        { timestampUtc: 'unix-ms:1765724900000', status: 'added', originalText: 'jon', correctedText: 'John', entry: { kind: 'replacement', from: 'jon', to: 'John', aiLearned: true }, message: 'Learned jon' },
      ],
      errors: ['first failure', 'second failure'],
    });
    const host = await render(<DictationDetailsView debug={debug} />);
    const transforms = panel(host, 'Rule Transforms');
    expect(badges(transforms)).toEqual(['1 step', 'phrase', 'rules']);
    expect(block(transforms, 'Input')?.textContent).toContain('sig');
    const corrections = panel(host, 'Vocabulary Corrections');
    expect(badges(corrections)).toEqual(['2 corrections', 'phonetic match', '90%', 'edit distance', '89%']);
    const confidence = [...corrections.querySelectorAll('.details-badge')].filter((badge) => badge.textContent?.endsWith('%'));
    expect(confidence.map((badge) => badge.className.includes('text-good'))).toEqual([true, false]);
    const model = panel(host, 'Language Model');
    expect(badges(model)).toEqual(['Used', 'Call 1', 'ollama', 'Fallback']);
    expect(model.querySelectorAll('.details-badge')[2]?.className).toContain('text-bad');
    expect(block(model, 'Raw output')?.querySelector('pre')?.textContent).toBe('connection refused');
    const learning = panel(host, 'Insertion And Learning');
    expect(badges(learning)[0]).toBe('1 learning event');
    expect(tile(learning, 'Entry')).toBe('jon -> John (learned)');
    expect([...host.querySelectorAll('.details-errors p')].map((node) => node.textContent)).toEqual(['Errors', 'first failure', 'second failure']);
  });
});
