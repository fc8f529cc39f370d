import { Check } from '@/lib/icons';
import { Badge } from '@/components/ui/badge';
import { cn } from '@/lib/utils';

export const OVERLAY_POSITIONS = [
  ['top-left', 'Top left'],
  ['top-center', 'Top center'],
  ['top-right', 'Top right'],
  ['bottom-left', 'Bottom left'],
  ['bottom-center', 'Bottom center'],
  ['bottom-right', 'Bottom right'],
] as const;

export function positionLabel(position: string): string {
  return OVERLAY_POSITIONS.find(([value]) => value === position)?.[1] ?? position;
}

// PLACEHOLDER until the overlay settings provide their appearance previews: a sketch of each look.
function AppearancePreview({ appearance }: { appearance: 'full' | 'minimal' }) {
  return (
    <div className={cn('overlay-preview', `overlay-preview--${appearance}`)} aria-hidden>
      <span className="overlay-preview-dot" />
      {appearance === 'full' && <span className="overlay-preview-text">Listening…</span>}
      <span className="overlay-preview-bars">
        <i />
        <i />
        <i />
        <i />
      </span>
    </div>
  );
}

export function AppearanceChoice({ value, onChange }: { value: string; onChange: (value: 'full' | 'minimal') => void }) {
  const cells = [
    ['full', 'Full', 'Status text, signal bars, and hotkey hint.'],
    ['minimal', 'Minimal', 'Just a coloured dot and a small audio strip.'],
  ] as const;
  return (
    <div role="radiogroup" aria-label="Overlay appearance" className="setup-wizard-toggle-row">
      {cells.map(([id, title, hint]) => (
        <button
          key={id}
          type="button"
          role="radio"
          aria-checked={value === id}
          className={cn('setup-wizard-toggle', value === id && 'selected')}
          onClick={() => onChange(id)}
        >
          <span className="setup-wizard-toggle-head">
            <span className="setup-wizard-toggle-title">{title}</span>
            {value === id ? (
              <Badge variant="good" className="setup-wizard-badge">
                <Check /> Selected
              </Badge>
            ) : (
              <Badge variant="secondary" className="setup-wizard-badge">Click to use</Badge>
            )}
          </span>
          <AppearancePreview appearance={id} />
          <span className="setup-wizard-toggle-detail">{hint}</span>
        </button>
      ))}
    </div>
  );
}

export function IdleChoice({ value, onChange }: { value: boolean; onChange: (value: boolean) => void }) {
  const cards = [
    [true, 'Always visible', 'Dim pill stays on screen when idle.'],
    [false, 'Hidden when idle', 'Only appears while dictating or when action is needed.'],
  ] as const;
  return (
    <div role="radiogroup" aria-label="Overlay idle visibility" className="setup-wizard-toggle-row">
      {cards.map(([id, title, detail]) => (
        <button
          key={title}
          type="button"
          role="radio"
          aria-checked={value === id}
          className={cn('setup-wizard-toggle', value === id && 'selected')}
          onClick={() => onChange(id)}
        >
          <span className="setup-wizard-toggle-title">{title}</span>
          <span className="setup-wizard-toggle-detail">{detail}</span>
        </button>
      ))}
    </div>
  );
}

export function PositionPicker({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <div className="position-picker" role="group" aria-label="Overlay position picker">
      {OVERLAY_POSITIONS.map(([id, label]) => (
        <button
          key={id}
          type="button"
          aria-label={label}
          aria-pressed={value === id}
          className={cn('position-picker-spot', `at-${id}`, value === id && 'selected')}
          onClick={() => onChange(id)}
        >
          {value === id && <Badge variant="default" className="setup-wizard-badge">{label}</Badge>}
        </button>
      ))}
    </div>
  );
}
