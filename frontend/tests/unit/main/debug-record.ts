// One finished dictation's debug record, for the tests of the pages that show it; `patch` changes
// any of its fields.
import type { DictationDebugSnapshot } from '@/main/store/types';

export function debugRecord(patch: Partial<DictationDebugSnapshot> = {}): DictationDebugSnapshot {
  return {
    id: 'd-1',
    startedAt: 'unix-ms:1765724829000',
    completedAt: 'unix-ms:1765724831000',
    state: 'completed',
    transcriptionEngine: 'parakeet',
    transcriptionModelPath: '/data/models/parakeet',
    language: 'en',
    target: { processName: 'kate', windowTitle: 'notes.txt', browserUrl: null, browserHost: null, appType: 'editor' },
    rawModelOutput: 'hello jon',
    ruleInputText: 'hello jon',
    finalText: 'Hello John.',
    phraseUsed: null,
    dictionaryReplacements: [],
    vocabularyCorrections: [],
    textTransforms: [],
    llmCalls: [],
    insertion: { attempted: true, succeeded: true, pending: false, error: null },
    dictionaryLearning: [],
    errors: [],
    ...patch,
  };
}
