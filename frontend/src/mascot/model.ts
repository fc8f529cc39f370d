// The companion's animation rules: which row plays, how fast, and what a pointer gesture means.
import type { MascotPayload } from '@/lib/api/bindings';

export const HIDDEN_PAYLOAD: MascotPayload = {
  visible: false,
  state: 'idle',
  bubbleVisible: false,
  bubbleText: '',
  bubbleTone: 'idle',
};

export const MANIFEST_URL = '/mascot/torvy/mascot.json';
export const PACKAGE_DIR = '/mascot/torvy/';

export interface MascotAnimation {
  row: number;
  frames: number;
  fps: number;
  loop: boolean;
}

export interface MascotManifest {
  defaultState: string;
  atlas: { src: string; columns: number; rows: number; cellWidth: number; cellHeight: number; displayWidth: number };
  states: Record<string, MascotAnimation>;
}

/** The page's own animations, which end by their own rules. */
export const OWN_STATES = ['waving', 'running-left', 'running-right'] as const;
export type DisplayState = MascotPayload['state'] | (typeof OWN_STATES)[number];

export function isOwnState(state: string): boolean {
  return (OWN_STATES as readonly string[]).includes(state);
}

export function speedOf(state: string): number {
  if (state === 'idle') return 0.18;
  if (state === 'sleeping') return 0.35;
  if (state === 'running-left' || state === 'running-right') return 0.9;
  return 0.55;
}

export function frameDuration(state: string, fps: number): number {
  return Math.max(1, Math.round(1000 / (fps * speedOf(state))));
}

export type FrameStep = { frame: number } | { handBack: true };

/** The next frame of `display`; a finished wave hands back to the payload's state. */
export function nextFrame(frame: number, animation: MascotAnimation, display: string, payloadState: string): FrameStep {
  const next = frame + 1;
  if (next < animation.frames) return { frame: next };
  if (animation.loop) return { frame: 0 };
  if (display === payloadState) return { frame };
  return { handBack: true };
}

export function spriteStyle(manifest: MascotManifest, animation: MascotAnimation, frame: number) {
  const { atlas } = manifest;
  const width = atlas.displayWidth;
  const height = (atlas.cellHeight * width) / atlas.cellWidth;
  return {
    width: `${width}px`,
    height: `${height}px`,
    backgroundImage: `url("${PACKAGE_DIR}${atlas.src}")`,
    backgroundRepeat: 'no-repeat',
    backgroundSize: `${atlas.columns * width}px ${atlas.rows * height}px`,
    backgroundPosition: `${-frame * width}px ${-animation.row * height}px`,
  };
}

export const DRAG_DISTANCE = 6;
export const MOVE_SETTLE_MS = 180;

/** A drag starts once the pointer is at least 6 px from where it was pressed. */
export function dragDirection(from: { x: number; y: number }, to: { x: number; y: number }): DisplayState | null {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if (Math.hypot(dx, dy) < DRAG_DISTANCE) return null;
  return dx > 0 ? 'running-right' : 'running-left';
}

/** The running direction for a window move of dx physical pixels, or null for a jitter. */
export function moveDirection(dx: number): DisplayState | null {
  if (Math.abs(dx) < 2) return null;
  return dx > 0 ? 'running-right' : 'running-left';
}

export function waveDelay(u: number): number {
  return 7000 + Math.round(u * 7000);
}

export function errorDetail(error: unknown, fallback?: string): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (error && typeof error === 'object' && 'name' in error && 'message' in error) {
    return `${String((error as { name: unknown }).name)}: ${String((error as { message: unknown }).message)}`;
  }
  if (fallback) return fallback;
  if (error !== undefined && error !== null && String(error) !== '') return String(error);
  return 'unknown';
}
