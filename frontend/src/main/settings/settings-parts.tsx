// Building blocks shared by the settings tabs: panels, rows, save-on-leave and number fields.
import { useState, type ReactNode } from 'react';
import { Input } from '@/components/ui/input';
import { cn } from '@/lib/utils';
import { fieldDiffers } from '@/main/store/snapshot-rules';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import type { AppSettings } from '@/main/store/types';
import { clampNumber, type NumberRange } from './settings-rules';

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-panel">
      <h3 className="settings-panel-title">{title}</h3>
      <div className="settings-panel-card">{children}</div>
    </section>
  );
}

export function Row({ label, help, line, wide, children }: { label: string; help?: ReactNode; line: ReactNode; wide?: boolean; children: ReactNode }) {
  return (
    <div className={cn('settings-row', wide && 'wide')}>
      <div className="settings-row-copy">
        <p className="settings-row-label">
          {label}
          {help}
        </p>
        <p className="settings-row-description">{line}</p>
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

/** Saves one field when its control is left, only when it differs from the saved value. */
export function useLeaveSave() {
  const store = useLoadedWorkspace();
  return (key: keyof AppSettings, value: unknown) => {
    store.patchDraft(key, value as never);
    if (fieldDiffers(store.snapshot.settings[key as string], value)) void store.saveDraftFields([key]);
  };
}

export function leaveOnEnter(event: React.KeyboardEvent<HTMLInputElement>) {
  if (event.key === 'Enter') event.currentTarget.blur();
}

export function NotAvailable() {
  return <p className="settings-dialog-placeholder">This settings tab is not available yet.</p>;
}

export function NumberField({ id, field, range, step }: { id: string; field: 'historyLimit' | 'historyRetentionDays'; range: NumberRange; step: number }) {
  const store = useLoadedWorkspace();
  const leave = useLeaveSave();
  const [text, setText] = useState<string | null>(null);
  const value = Number(store.draft[field] ?? 0);
  return (
    <Input
      id={id}
      type="number"
      min={range.min}
      max={range.max}
      step={step}
      value={text ?? String(value)}
      onChange={(event) => {
        setText(event.target.value);
        store.patchDraft(field, clampNumber(event.target.value, range) as never);
      }}
      onBlur={(event) => {
        setText(null);
        leave(field, clampNumber(event.target.value, range));
      }}
      onKeyDown={leaveOnEnter}
    />
  );
}
