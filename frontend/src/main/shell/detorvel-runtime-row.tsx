// The sidebar's runtime row: whether the local or Ollama clean-up model is warm, with the
// countdown to its unload.
import { useEffect, useState } from 'react';
import { Flame, LoaderCircle, Snowflake } from 'lucide-react';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { runtimeRow } from './detorvel-runtime';
import '@/styles/sidebar-detorvel.css';

export function DetorvelRuntimeRow() {
  const { snapshot } = useLoadedWorkspace();
  const [now, setNow] = useState(() => Date.now());
  const row = runtimeRow(snapshot, now);
  const ticking = row?.ticking === true;
  const mode = row?.mode ?? null;

  useEffect(() => {
    setNow(Date.now());
    if (!ticking) return;
    const clock = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(clock);
  }, [ticking, mode, snapshot]);

  if (!row) return null;
  const Icon = row.state === 'warming' ? LoaderCircle : row.state === 'warm' ? Flame : Snowflake;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <div
          className={cn('sidebar-footer-row sidebar-llm-row', row.state, !row.available && 'missing')}
          role="status"
          aria-label={row.ariaLabel}
          tabIndex={0}
        >
          <span className="sidebar-footer-dot sidebar-llm-dot" aria-hidden="true" />
          <span className="sidebar-llm-copy">
            <span className="sidebar-model-kicker">{row.kicker}</span>
            <span className="sidebar-llm-line">
              <Icon className={cn('size-3.5 shrink-0', row.state === 'warming' && 'animate-spin')} aria-hidden="true" />
              <span>{row.status}</span>
              {row.countdown !== null && <span className="sidebar-llm-timer">{row.countdown}</span>}
            </span>
          </span>
        </div>
      </TooltipTrigger>
      <TooltipContent side="top">{row.tooltip}</TooltipContent>
    </Tooltip>
  );
}
