// The "Advanced" disclosure at the foot of the De-Torvel page: generation tuning and the model
// benchmark with its results.
import { useState } from 'react';
import { Boxes, ChevronDown, CircleAlert, Gauge, LoaderCircle, SlidersHorizontal } from 'lucide-react';
import type { AiPostProcessingSettings, DetorvelBenchmarkResult } from '@/lib/api/bindings';
import { errorText, invokeCommand } from '@/lib/api';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Slider } from '@/components/ui/slider';
import { toast } from '@/components/ui/toaster';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { BenchmarkResults } from './benchmark-results';
import { SLIDERS, completedToast, loadedModelNames, scoreText, sectionScoreTone, sliderValue } from './benchmark-rules';
import { sourceOf, textOf } from './detorvel-rules';
import { badgeVariant, type PageActions } from './page-actions';

export function AdvancedSection({ actions, localReady }: { actions: PageActions; localReady: boolean }) {
  const store = useLoadedWorkspace();
  const ai = (store.draft.aiPostProcessing ?? {}) as AiPostProcessingSettings;
  const source = sourceOf(ai.provider);
  const [result, setResult] = useState<DetorvelBenchmarkResult | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const running = actions.action === 'benchmark';
  const endpointBlank = textOf(ai.ollamaEndpoint).trim() === '';
  const modelBlank = textOf(ai.ollamaModel).trim() === '';
  const selectedDisabled =
    actions.action !== null || (source === 'ollama' && (endpointBlank || modelBlank)) || (source === 'local' && !localReady);
  const names = loadedModelNames(actions.ollamaModels);
  const first = result?.models[0];

  const runBenchmark = async (modelNames: string[] | null) => {
    actions.setAction('benchmark');
    setFailure(null);
    try {
      const answer = await invokeCommand<DetorvelBenchmarkResult>('run_detorvel_benchmark', {
        settings: actions.latestAi.current,
        modelNames,
      });
      setResult(answer);
      toast.success(completedToast(answer));
      void store.refresh(false);
    } catch (reason) {
      setFailure(errorText(reason));
      toast.error('Benchmark failed');
      void store.refresh(true);
    } finally {
      actions.setAction(null);
    }
  };

  return (
    <details className="detorvel-advanced">
      <summary>
        <SlidersHorizontal className="size-4" aria-hidden="true" />
        <span className="detorvel-advanced-title">Advanced</span>
        <span className="detorvel-advanced-hint">Generation tuning and model benchmark</span>
        <ChevronDown className="detorvel-advanced-caret size-4" aria-hidden="true" />
      </summary>
      <div className="detorvel-advanced-content">
        <section className="detorvel-advanced-section" aria-labelledby="detorvel-generation">
          <div className="detorvel-advanced-head">
            <h3 id="detorvel-generation">Generation</h3>
            <p>Latency, sampling, and length budget.</p>
          </div>
          <div className="detorvel-sliders">
            {SLIDERS.map((spec) => {
              const value = sliderValue(spec, ai[spec.key]);
              return (
                <div className="detorvel-slider" key={spec.key}>
                  <div className="detorvel-slider-head">
                    <span className="detorvel-caps" id={`detorvel-slider-${spec.key}`}>
                      {spec.label}
                    </span>
                    <span className="detorvel-slider-value">{spec.shown(value)}</span>
                  </div>
                  <Slider
                    min={spec.min}
                    max={spec.max}
                    step={spec.step}
                    value={[value]}
                    thumbLabel={spec.label}
                    onValueChange={([next]) => next !== undefined && actions.patchAi({ [spec.key]: spec.stored(next) })}
                  />
                  {spec.hint && <p className="detorvel-slider-hint">{spec.hint}</p>}
                </div>
              );
            })}
          </div>
        </section>
        <section className="detorvel-advanced-section" aria-labelledby="detorvel-benchmark">
          <div className="detorvel-advanced-head detorvel-advanced-head--row">
            <h3 id="detorvel-benchmark">Model benchmark</h3>
            {first && <Badge variant={badgeVariant(sectionScoreTone(first.score))}>{scoreText(first.score)}</Badge>}
          </div>
          <p className="detorvel-advanced-text">
            Sends a set of short dictated phrases through the selected model and scores how closely its output matches what
            De-Torvel expects. Failures show whether it added words, dropped words, or punctuated differently.
          </p>
          <div className="detorvel-actions">
            <Button disabled={selectedDisabled} onClick={() => void runBenchmark(null)}>
              {running ? <LoaderCircle className="animate-spin" /> : <Gauge />}
              {running ? 'Running suite...' : 'Benchmark selected model'}
            </Button>
            {source === 'ollama' && actions.ollamaModels.length > 1 && (
              <Button variant="outline" disabled={actions.action !== null || endpointBlank} onClick={() => void runBenchmark(names)}>
                {running ? <LoaderCircle className="animate-spin" /> : <Boxes />}
                Benchmark loaded Ollama models
              </Button>
            )}
          </div>
          {failure !== null && (
            <Alert variant="destructive">
              <CircleAlert aria-hidden="true" />
              <AlertTitle>Benchmark failed</AlertTitle>
              <AlertDescription className="detorvel-test-message">{failure}</AlertDescription>
            </Alert>
          )}
          {result && <BenchmarkResults result={result} />}
        </section>
      </div>
    </details>
  );
}
