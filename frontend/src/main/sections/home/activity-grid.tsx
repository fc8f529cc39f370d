import { memo } from 'react';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import type { HistoryDayStats } from '@/main/store/types';
import { activityGrid, fullNumber } from './stats';
import { dateTimeFormat } from '@/lib/intl-formats';

const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

// Drawn again only when its days or today change, not with every report of the dictation's state.
export const ActivityGrid = memo(function ActivityGrid({ days, now }: { days: HistoryDayStats[]; now: Date }) {
  const rows = activityGrid(days, now);
  return (
    <div className="streak-graph" role="group" aria-label="Daily dictation activity">
      <div className="streak-graph-cells">
        {rows.flat().map((cell) => {
          if (cell.isFuture) return <span key={cell.dayKey} className="streak-cell" data-future="" />;
          const date = dateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(cell.date);
          const name = `${date}: ${fullNumber(cell.words)} total words, ${fullNumber(cell.dictations)} total ${
            cell.dictations === 1 ? 'dictation' : 'dictations'
          }`;
          return (
            <Tooltip key={cell.dayKey} delayDuration={120}>
              <TooltipTrigger asChild>
                <button
                  type="button"
                  className="streak-cell"
                  data-level={cell.level}
                  data-today={cell.isToday ? '' : undefined}
                  aria-label={name}
                />
              </TooltipTrigger>
              <TooltipContent side="top" sideOffset={8} className="streak-tip">
                <p className="streak-tip-title">{date}</p>
                <p>{fullNumber(cell.words)} total words</p>
                <p>{fullNumber(cell.dictations)} total dictations</p>
              </TooltipContent>
            </Tooltip>
          );
        })}
      </div>
      <div className="streak-graph-days" aria-hidden>
        {DAY_NAMES.map((name) => (
          <span key={name}>{name}</span>
        ))}
      </div>
    </div>
  );
});
