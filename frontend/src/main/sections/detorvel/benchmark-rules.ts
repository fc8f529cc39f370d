// The generation sliders and the texts, colours and groups of a benchmark result.
import type {
  DetorvelBenchmarkCaseResult,
  DetorvelBenchmarkModelResult,
  DetorvelBenchmarkResult,
  OllamaModelInfo,
} from '@/lib/api/bindings';
import { ollamaName } from './detorvel-rules';

export type ScoreTone = 'good' | 'warn' | 'bad' | 'neutral';

export interface SliderSpec {
  key: 'timeoutMs' | 'temperature' | 'maxTokens';
  label: string;
  min: number;
  max: number;
  step: number;
  hint?: string;
  shown: (value: number) => string;
  /** The value stored for a slider position. */
  stored: (value: number) => number;
}

export const SLIDERS: SliderSpec[] = [
  { key: 'timeoutMs', label: 'Timeout', min: 0, max: 120000, step: 1000, shown: (value) => `${value} ms`, stored: Math.round },
  {
    key: 'temperature',
    label: 'Temperature',
    min: 0,
    max: 2,
    step: 0.1,
    hint: 'Lower values produce more deterministic edits.',
    shown: (value) => String(value),
    stored: (value) => Math.round(value * 10) / 10,
  },
  { key: 'maxTokens', label: 'Max tokens', min: 1, max: 2000, step: 10, shown: (value) => String(value), stored: Math.round },
];

/** A setting's number, or the slider's minimum when the settings hold none. */
export function sliderValue(spec: SliderSpec, value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : spec.min;
}

export function scoreText(score: number): string {
  return `${Math.round(score)}% style match`;
}

/** The section's badge: good from 90, neutral from 75, else bad (on the rounded score). */
export function sectionScoreTone(score: number): ScoreTone {
  const shown = Math.round(score);
  if (shown >= 90) return 'good';
  return shown >= 75 ? 'neutral' : 'bad';
}

/** A model card's badge: good from 90, warning from 75, else bad. */
export function cardScoreTone(score: number): ScoreTone {
  const shown = Math.round(score);
  if (shown >= 90) return 'good';
  return shown >= 75 ? 'warn' : 'bad';
}

export function completedToast(result: DetorvelBenchmarkResult): string {
  const first = result.models[0];
  return first ? `Benchmark complete: ${Math.round(first.score)}%` : 'Benchmark complete';
}

export function secondsText(durationMs: number): string {
  return `${Math.round(durationMs / 1000)}s`;
}

export function modelHeading(model: DetorvelBenchmarkModelResult): string {
  return model.model ?? 'Selected model';
}

export interface CaseGroup {
  category: string;
  passed: number;
  cases: DetorvelBenchmarkCaseResult[];
}

/** The cases shown, by category in the order each first occurs. */
export function caseGroups(cases: DetorvelBenchmarkCaseResult[], onlyFailures: boolean): CaseGroup[] {
  const groups: CaseGroup[] = [];
  for (const result of cases) {
    if (onlyFailures && result.passed) continue;
    let group = groups.find((candidate) => candidate.category === result.case.category);
    if (!group) {
      group = { category: result.case.category, passed: 0, cases: [] };
      groups.push(group);
    }
    group.cases.push(result);
    if (result.passed) group.passed += 1;
  }
  return groups;
}

/** "added words, formatting error" for a failed case; null when there is nothing to say. */
export function issueLine(result: DetorvelBenchmarkCaseResult): string | null {
  if (result.passed || result.issues.length === 0) return null;
  return result.issues.map((issue) => issue.kind.replaceAll('_', ' ')).join(', ');
}

/** The output line: the output, else the error, else null for "No output". */
export function outputText(result: DetorvelBenchmarkCaseResult): string | null {
  return result.output ?? result.error ?? null;
}

/** The names sent for "Benchmark loaded Ollama models". */
export function loadedModelNames(loaded: OllamaModelInfo[]): string[] {
  return loaded.map(ollamaName).filter((name) => name !== '');
}
