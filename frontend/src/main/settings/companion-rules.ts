// The Torvy and Overlay tabs' wording: what each choice is called and the line that states it.
import type { OverlayAppearance, OverlayPosition } from '@/lib/api/bindings';
import type { AppSettings } from '@/main/store/types';
import { OVERLAY_POSITIONS, positionLabel } from '@/main/wizard/overlay-choices';

export { OVERLAY_POSITIONS, positionLabel };

export const TORVY_PREVIEW_DIR = '/mascot/torvy/preview/';

export const TORVY_MOODS = [
  { key: 'idle', label: 'Idle', caption: 'Hanging out, ready to listen' },
  { key: 'listening', label: 'Listening', caption: 'Hotkey held, capturing audio' },
  { key: 'processing', label: 'Processing', caption: 'Transcribing your speech' },
  { key: 'success', label: 'Success', caption: 'Text inserted successfully' },
  { key: 'waving', label: 'Waving', caption: 'Occasional friendly hello' },
  { key: 'sleeping', label: 'Sleeping', caption: 'Hidden or paused' },
  { key: 'error', label: 'Error', caption: 'Something needs your attention' },
] as const;

export function torvyPreview(mood: string): string {
  return `${TORVY_PREVIEW_DIR}${mood}.png`;
}

/** The hero's picture, title and switch line for the companion on or off. */
export function torvyHero(enabled: boolean) {
  return enabled
    ? { image: torvyPreview('waving'), title: 'Torvy is awake and waving', state: 'Showing on desktop', hide: 'Toggle above' }
    : { image: torvyPreview('sleeping'), title: 'Torvy is napping', state: 'Hidden', hide: 'Currently hidden' };
}

export const OVERLAY_APPEARANCES: ReadonlyArray<{ value: OverlayAppearance; label: string; line: string; hint: string }> = [
  { value: 'full', label: 'Full', line: 'Full pill with status text', hint: 'Status text, signal bars, and hotkey hint.' },
  { value: 'minimal', label: 'Minimal', line: 'Compact dot + bars', hint: 'Just a coloured dot and a small audio strip.' },
];

// Bar heights in pixels of the two miniature overlays.
export const FULL_PREVIEW_BARS = [5, 9, 13, 16, 13, 9, 6, 11, 14, 9, 5];
export const MINIMAL_PREVIEW_BARS = [6, 10, 13, 10, 7, 4];

/** The overlay settings as the tab shows them; an absent one takes its default. */
export function overlayChoice(settings: AppSettings): { appearance: OverlayAppearance; alwaysVisible: boolean; position: OverlayPosition } {
  return {
    appearance: settings.overlayAppearance === 'minimal' ? 'minimal' : 'full',
    alwaysVisible: settings.overlayAlwaysVisible === true,
    position: settings.overlayPosition ?? 'bottom-center',
  };
}

export function appearanceLine(appearance: OverlayAppearance): string {
  return OVERLAY_APPEARANCES.find((entry) => entry.value === appearance)?.line ?? OVERLAY_APPEARANCES[0]!.line;
}

export function alwaysVisibleLine(on: boolean): string {
  return on ? 'Dim pill stays on screen when idle' : 'Hidden when idle';
}
