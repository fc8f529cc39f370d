import { useEffect, useState } from 'react';
import { Pencil, Sparkles, Trash2 } from 'lucide-react';
import { Check, Copy } from '@/lib/icons';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import type { HistoryEntry } from '@/main/store/types';
import { formatLongTimestamp } from '@/main/transcript/format';
import { copyText } from '@/main/transcript/transcript-actions';

export function HistoryCard({ entry, onEdit, onDelete }: { entry: HistoryEntry; onEdit: () => void; onDelete: () => void }) {
  const [showOriginal, setShowOriginal] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1400);
    return () => clearTimeout(timer);
  }, [copied]);

  const source = entry.browserHost || entry.browserUrl || '';
  const appLabel = source || entry.processName || 'Unknown app';
  const original = entry.rawText?.trim() ?? '';
  const shown = showOriginal && original !== '' ? original : entry.text;

  return (
    <article className="history-card">
      <div className="history-card-head">
        <Badge variant="secondary">{appLabel}</Badge>
        {source && entry.processName && <span className="history-card-process">{entry.processName}</span>}
        <span className="history-card-time">{formatLongTimestamp(entry.timestampUtc)}</span>
        <span className="history-card-actions">
          {original !== '' && (
            <Tooltip>
              <TooltipTrigger asChild>
                <Button variant="ghost" size="sm" aria-pressed={showOriginal} onClick={() => setShowOriginal(!showOriginal)}>
                  <Sparkles />
                  {showOriginal ? 'Cleaned' : 'Original'}
                </Button>
              </TooltipTrigger>
              <TooltipContent>
                {showOriginal ? 'Show the De-Torveled text' : 'Show what you said before De-Torvel cleaned it up'}
              </TooltipContent>
            </Tooltip>
          )}
          <Button variant="ghost" size="sm" aria-label="Edit transcript" onClick={onEdit}>
            <Pencil />
            Edit
          </Button>
          <Button
            variant="ghost"
            size="sm"
            aria-label="Copy transcript"
            onClick={() => void copyText(shown, { quiet: true }).then((ok) => ok && setCopied(true))}
          >
            {copied ? <Check /> : <Copy />}
            {copied ? 'Copied' : 'Copy'}
          </Button>
          <Button variant="ghost" size="sm" className="history-card-delete" aria-label="Delete transcript" onClick={onDelete}>
            <Trash2 />
            Delete
          </Button>
        </span>
      </div>
      {showOriginal && original !== '' && <p className="history-card-original-label">Before De-Torvel</p>}
      <p className={showOriginal && original !== '' ? 'history-card-text history-card-original' : 'history-card-text'}>
        {shown}
      </p>
    </article>
  );
}
