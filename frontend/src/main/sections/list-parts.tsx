// Pieces the list pages share: row actions, the learned mark, the filter and editor fields.
import type { ReactNode } from 'react';
import { Search, Sparkles, TriangleAlert, X, type LucideIcon } from 'lucide-react';
import { SettingsEmptyState } from '@/components/shared/settings-empty-state';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Label } from '@/components/ui/label';
import { Textarea } from '@/components/ui/textarea';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';

export function IconAction({ label, tip, onClick, children }: { label: string; tip: string; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-xs" aria-label={label} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}

export function LearnedMark() {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span className="learned-mark" tabIndex={0} role="img" aria-label="Torvel learned this automatically">
          <Sparkles size={14} />
        </span>
      </TooltipTrigger>
      <TooltipContent>Torvel learned this automatically.</TooltipContent>
    </Tooltip>
  );
}

export function FilterField({ value, placeholder, onChange }: { value: string; placeholder: string; onChange: (value: string) => void }) {
  return (
    <div className="list-filter">
      <Search className="list-filter-icon" aria-hidden="true" />
      <Input value={value} placeholder={placeholder} aria-label={placeholder} onChange={(event) => onChange(event.target.value)} />
      {value !== '' && (
        <Button variant="ghost" size="icon-xs" aria-label="Clear filter" onClick={() => onChange('')}>
          <X />
        </Button>
      )}
    </div>
  );
}

export function EditorInput({
  id,
  label,
  placeholder,
  value,
  error,
  autoFocus,
  onChange,
}: {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  error: string | null;
  autoFocus?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <div className="field">
      <Label htmlFor={id}>{label}</Label>
      <Input
        id={id}
        value={value}
        placeholder={placeholder}
        autoFocus={autoFocus}
        aria-invalid={error !== null}
        aria-describedby={error !== null ? `${id}-error` : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
      {error !== null && (
        <p id={`${id}-error`} className="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** A multi-line editor field: Enter adds a line, Ctrl+Enter (or Command+Enter) submits its form. */
export function EditorTextarea({
  id,
  label,
  placeholder,
  hint,
  value,
  error,
  rows = 5,
  autoFocus,
  onChange,
}: {
  id: string;
  label: string;
  placeholder: string;
  hint: string;
  value: string;
  error: string | null;
  rows?: number;
  autoFocus?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <div className="field">
      <Label htmlFor={id}>{label}</Label>
      <Textarea
        id={id}
        rows={rows}
        autoFocus={autoFocus}
        value={value}
        placeholder={placeholder}
        aria-invalid={error !== null}
        aria-describedby={`${id}-${error !== null ? 'error' : 'hint'}`}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
          event.preventDefault();
          event.currentTarget.form?.requestSubmit();
        }}
      />
      {error !== null ? (
        <p id={`${id}-error`} className="field-error" role="alert">
          {error}
        </p>
      ) : (
        <p id={`${id}-hint`} className="field-hint">
          {hint}
        </p>
      )}
    </div>
  );
}

/** The warning over a list whose triggers repeat; nothing without one. */
export function DuplicateWarning({ title, text }: { title: string; text: string | null }) {
  if (text === null) return null;
  return (
    <Alert className="duplicate-warning">
      <TriangleAlert aria-hidden="true" />
      <AlertTitle>{title}</AlertTitle>
      <AlertDescription>{text}</AlertDescription>
    </Alert>
  );
}

/** The state of a list that shows nothing: empty, or nothing matching the filter. */
export function ListEmptyState({ icon, empty, emptyTitle, emptyText, noMatchTitle }: { icon: LucideIcon; empty: boolean; emptyTitle: string; emptyText: string; noMatchTitle: string }) {
  return (
    <SettingsEmptyState
      icon={icon}
      title={empty ? emptyTitle : noMatchTitle}
      description={empty ? emptyText : 'Try a different search, or clear the filter to see everything.'}
    />
  );
}
