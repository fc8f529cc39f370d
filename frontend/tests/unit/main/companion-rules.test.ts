import { describe, expect, it } from 'vitest';
import {
  FULL_PREVIEW_BARS,
  MINIMAL_PREVIEW_BARS,
  OVERLAY_POSITIONS,
  TORVY_MOODS,
  alwaysVisibleLine,
  appearanceLine,
  overlayChoice,
  positionLabel,
  torvyHero,
} from '@/main/settings/companion-rules';
import type { AppSettings } from '@/main/store/types';

describe('overlay choices', () => {
  it.each([
    [{}, { appearance: 'full', alwaysVisible: false, position: 'bottom-center' }],
    [{ overlayAppearance: 'minimal', overlayAlwaysVisible: true, overlayPosition: 'top-left' }, { appearance: 'minimal', alwaysVisible: true, position: 'top-left' }],
  ])('%j is shown as %j', (settings, choice) => expect(overlayChoice(settings as AppSettings)).toEqual(choice));

  it('states each choice in its value line', () => {
    expect(appearanceLine('full')).toBe('Full pill with status text');
    expect(appearanceLine('minimal')).toBe('Compact dot + bars');
    expect(alwaysVisibleLine(true)).toBe('Dim pill stays on screen when idle');
    expect(alwaysVisibleLine(false)).toBe('Hidden when idle');
  });

  it('offers the six positions by name', () => {
    expect(OVERLAY_POSITIONS.map(([value]) => value)).toEqual(['top-left', 'top-center', 'top-right', 'bottom-left', 'bottom-center', 'bottom-right']);
    expect(positionLabel('bottom-right')).toBe('Bottom right');
  });

  it('draws eleven bars in full and six in minimal', () => {
    expect(FULL_PREVIEW_BARS).toHaveLength(11);
    expect(MINIMAL_PREVIEW_BARS).toHaveLength(6);
  });
});

describe('Torvy', () => {
  it('naps while off and waves while on', () => {
    expect(torvyHero(false)).toEqual({ image: '/mascot/torvy/preview/sleeping.png', title: 'Torvy is napping', state: 'Hidden', hide: 'Currently hidden' });
    expect(torvyHero(true)).toEqual({ image: '/mascot/torvy/preview/waving.png', title: 'Torvy is awake and waving', state: 'Showing on desktop', hide: 'Toggle above' });
  });

  it('shows the seven moods in order', () => {
    expect(TORVY_MOODS.map((mood) => mood.key)).toEqual(['idle', 'listening', 'processing', 'success', 'waving', 'sleeping', 'error']);
  });
});
