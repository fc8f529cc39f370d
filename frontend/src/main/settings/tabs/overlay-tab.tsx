// The Overlay tab: how the dictation overlay looks, whether it stays while idle, and where it sits.
import type { ReactNode } from 'react';
import { Mic } from 'lucide-react';
import { Check } from '@/lib/icons';
import type { OverlayAppearance } from '@/lib/api/bindings';
import { Badge } from '@/components/ui/badge';
import { Switch } from '@/components/ui/switch';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import {
  FULL_PREVIEW_BARS,
  MINIMAL_PREVIEW_BARS,
  OVERLAY_APPEARANCES,
  OVERLAY_POSITIONS,
  alwaysVisibleLine,
  appearanceLine,
  overlayChoice,
  positionLabel,
} from '../companion-rules';
import { Row, Section } from '../settings-parts';

function Bars({ heights }: { heights: number[] }) {
  return (
    <span className="overlay-preview-bars">
      {heights.map((height, index) => (
        <i key={index} style={{ height }} />
      ))}
    </span>
  );
}

/** A miniature of the overlay in one appearance. */
export function OverlayPreview({ appearance }: { appearance: OverlayAppearance }) {
  if (appearance === 'minimal') {
    return (
      <span className="overlay-preview overlay-preview--minimal" aria-hidden="true">
        <span className="overlay-preview-dot" />
        <Bars heights={MINIMAL_PREVIEW_BARS} />
      </span>
    );
  }
  return (
    <span className="overlay-preview overlay-preview--full" aria-hidden="true">
      <Mic size={12} />
      <span className="overlay-preview-text">Listening</span>
      <Bars heights={FULL_PREVIEW_BARS} />
      <span className="overlay-preview-key">Ctrl + Super</span>
    </span>
  );
}

/** A row whose large control sits below its copy. */
function StackRow({ label, line, children }: { label: string; line: string; children: ReactNode }) {
  return (
    <div className="settings-row settings-row-stack">
      <div className="settings-row-copy">
        <p className="settings-row-label">{label}</p>
        <p className="settings-row-description">{line}</p>
      </div>
      <div className="settings-row-control settings-row-control-wide">{children}</div>
    </div>
  );
}

export function OverlayTab() {
  const store = useLoadedWorkspace();
  const choice = overlayChoice(store.draft);
  return (
    <Section title="Overlay">
      <StackRow label="Appearance" line={appearanceLine(choice.appearance)}>
        <div role="radiogroup" aria-label="Overlay appearance" className="overlay-appearance-grid">
          {OVERLAY_APPEARANCES.map((entry) => {
            const selected = entry.value === choice.appearance;
            return (
              <button
                key={entry.value}
                type="button"
                role="radio"
                aria-checked={selected}
                className={cn('overlay-appearance-cell', selected && 'selected')}
                data-appearance={entry.value}
                onClick={() => void store.saveDraftPatch('overlayAppearance', entry.value)}
              >
                <span className="overlay-appearance-head">
                  <strong>{entry.label}</strong>
                  {selected ? (
                    <Badge variant="good">
                      <Check size={12} aria-hidden="true" /> Active
                    </Badge>
                  ) : (
                    <Badge variant="secondary">Click to use</Badge>
                  )}
                </span>
                <span className="overlay-appearance-stage">
                  <OverlayPreview appearance={entry.value} />
                </span>
                <span className="overlay-appearance-hint">{entry.hint}</span>
              </button>
            );
          })}
        </div>
      </StackRow>
      <Row label="Always visible" line={alwaysVisibleLine(choice.alwaysVisible)}>
        <Switch aria-label="Always show overlay" checked={choice.alwaysVisible} onCheckedChange={(on) => void store.saveDraftPatch('overlayAlwaysVisible', on)} />
      </Row>
      <StackRow label="Position" line={positionLabel(choice.position)}>
        <div className="overlay-position-screen" role="radiogroup" aria-label="Overlay position">
          <div className="overlay-position-screen-bezel">
            <div className="overlay-position-screen-surface">
              {OVERLAY_POSITIONS.map(([value, label]) => {
                const selected = value === choice.position;
                return (
                  <button
                    key={value}
                    type="button"
                    role="radio"
                    aria-checked={selected}
                    aria-label={label}
                    data-position={value}
                    className={cn('overlay-position-anchor', selected && 'selected')}
                    onClick={() => void store.saveDraftPatch('overlayPosition', value)}
                  >
                    <span className="overlay-position-anchor-pill" aria-hidden="true" />
                    {selected ? (
                      <Badge variant="default" className="overlay-position-anchor-badge">
                        <Check size={11} aria-hidden="true" /> {label}
                      </Badge>
                    ) : (
                      <span className="overlay-position-anchor-label">{label}</span>
                    )}
                  </button>
                );
              })}
            </div>
          </div>
          <div className="overlay-position-screen-stand" aria-hidden="true" />
        </div>
      </StackRow>
    </Section>
  );
}
