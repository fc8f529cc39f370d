// One benchmark run, model by model and case by case, optionally only the failures.
import { useId, useState } from 'react';
import { CircleCheck, CircleX } from 'lucide-react';
import type { DetorvelBenchmarkCaseResult, DetorvelBenchmarkResult } from '@/lib/api/bindings';
import { Tile } from '@/components/shared/tile';
import { Badge } from '@/components/ui/badge';
import { Switch } from '@/components/ui/switch';
import { cn } from '@/lib/utils';
import {
  caseGroups,
  cardScoreTone,
  issueLine,
  modelHeading,
  outputText,
  scoreText,
  secondsText,
} from './benchmark-rules';
import { badgeVariant } from './page-actions';

export function BenchmarkResults({ result }: { result: DetorvelBenchmarkResult }) {
  const [onlyFailures, setOnlyFailures] = useState(false);
  const switchId = useId();
  return (
    <div className="benchmark-results">
      <div className="benchmark-results-head">
        <p>
          Suite version <code>{result.suiteVersion}</code>
        </p>
        <label htmlFor={switchId} className="benchmark-failures-switch">
          Show only failures
          <Switch id={switchId} size="sm" checked={onlyFailures} onCheckedChange={setOnlyFailures} />
        </label>
      </div>
      {result.models.map((model) => {
        const groups = caseGroups(model.cases, onlyFailures);
        return (
          <article className="benchmark-model" key={`${model.provider}:${model.model ?? 'default'}`}>
            <div className="benchmark-model-head">
              <div className="min-w-0">
                <p className="detorvel-caps">{model.provider}</p>
                <h4 className="benchmark-model-title">{modelHeading(model)}</h4>
              </div>
              <Badge variant={badgeVariant(cardScoreTone(model.score))}>{scoreText(model.score)}</Badge>
            </div>
            <div className="benchmark-model-tiles">
              <Tile label="Passed" value={`${model.passed}/${model.total}`} />
              <Tile label="Failed" value={String(model.failed)} />
              <Tile label="Time" value={secondsText(model.durationMs)} />
            </div>
            {groups.length === 0 ? (
              <p className="benchmark-all-passed">All benchmark cases passed.</p>
            ) : (
              groups.map((group) => (
                <div className="benchmark-group" key={group.category}>
                  <div className="benchmark-group-head">
                    <span className="detorvel-caps">{group.category}</span>
                    <span className="benchmark-group-count">{`${group.passed}/${group.cases.length}`}</span>
                  </div>
                  {group.cases.map((item, at) => (
                    <CaseCard key={`${item.case.id}-${at}`} item={item} />
                  ))}
                </div>
              ))
            )}
          </article>
        );
      })}
    </div>
  );
}

function CaseCard({ item }: { item: DetorvelBenchmarkCaseResult }) {
  const output = outputText(item);
  const issues = issueLine(item);
  const Icon = item.passed ? CircleCheck : CircleX;
  return (
    <div className={cn('benchmark-case', item.passed ? 'passed' : 'failed')}>
      <div className="benchmark-case-head">
        <Icon className="size-4 shrink-0" aria-label={item.passed ? 'Passed' : 'Failed'} />
        <span className="benchmark-case-id">{item.case.id}</span>
        <Badge variant="secondary">{item.case.appType}</Badge>
        <span className="benchmark-case-time">{`${item.durationMs}ms`}</span>
      </div>
      <dl className="benchmark-case-lines">
        <dt>Input:</dt>
        <dd>{item.case.input}</dd>
        <dt>Expected:</dt>
        <dd>{item.case.expected}</dd>
        <dt>Output:</dt>
        <dd>{output ?? <em>No output</em>}</dd>
      </dl>
      {issues !== null && <p className="benchmark-case-issues">{issues}</p>}
    </div>
  );
}
