// The store's judgements on a snapshot: health tone, downloads and the status sentences.
import type { AppSettings, ControllerSnapshot, HealthTone, SetupSnapshot } from './types';

const STARTING_MARKS = [
  'must call `.manage()` before using this command',
  'must call .manage() before using this command',
  'still starting',
];

/** The back end answers so until its shared state is registered at start-up. */
export function isStartingFailure(message: string): boolean {
  const lower = message.toLowerCase();
  return STARTING_MARKS.some((mark) => lower.includes(mark));
}

export function healthToneOf(snapshot: SetupSnapshot | null): HealthTone {
  if (!snapshot) return 'good';
  if (snapshot.health.errors.length > 0) return 'bad';
  if (snapshot.health.warnings.length > 0) return 'warn';
  return 'good';
}

export function isDownloadRunning(snapshot: SetupSnapshot | null): boolean {
  if (!snapshot) return false;
  const detorvel = snapshot.detorvel?.install?.state;
  return (
    snapshot.models?.install?.state === 'downloading' ||
    detorvel === 'downloading' ||
    detorvel === 'verifying'
  );
}

function messageOr(message: string | null | undefined, fallback: string): string {
  return message ? message : fallback;
}

/** The sentence of the running download, or null when none runs. */
export function downloadMessage(snapshot: SetupSnapshot): string | null {
  const detorvel = snapshot.detorvel?.install;
  if (detorvel?.state === 'verifying') return messageOr(detorvel.message, 'Verifying local model...');
  if (detorvel?.state === 'downloading') return messageOr(detorvel.message, 'Downloading local model...');
  const models = snapshot.models?.install;
  if (models?.state === 'downloading') return messageOr(models.message, 'Installing models...');
  return null;
}

/** An idle controller reads as "SetupRequired" while setup errors remain, as in a full snapshot. */
export function setupAware(controller: ControllerSnapshot, snapshot: SetupSnapshot | null): ControllerSnapshot {
  if (controller.state !== 'Idle' || !snapshot || snapshot.health.errors.length === 0) return controller;
  return { ...controller, state: 'SetupRequired', canStart: false };
}

export function readinessStatus(snapshot: SetupSnapshot | null): string {
  if (!snapshot) return 'Ready';
  return snapshot.health.errors.length === 0 ? 'Ready' : 'Setup needs attention';
}

/** Status by the controller's state alone: readiness when idle, else the state. */
export function controllerStatus(snapshot: SetupSnapshot | null, state: string): string {
  if (state === 'Idle') return readinessStatus(snapshot);
  return `Dictation ${state.toLowerCase()}`;
}

/** The status after a snapshot is applied: a running download speaks first. */
export function appliedStatus(snapshot: SetupSnapshot): string {
  if (snapshot.controller.state === 'Idle') {
    return downloadMessage(snapshot) ?? readinessStatus(snapshot);
  }
  return controllerStatus(snapshot, snapshot.controller.state);
}

export function savedStatus(snapshot: SetupSnapshot): string {
  return snapshot.health.errors.length === 0
    ? 'Settings saved'
    : 'Saved, but health checks still need attention';
}

/** Two field values differ when their JSON texts differ. */
export function fieldDiffers(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}

export function draftDiffers(draft: AppSettings, saved: AppSettings): boolean {
  const keys = new Set([...Object.keys(draft), ...Object.keys(saved)]);
  for (const key of keys) if (fieldDiffers(draft[key], saved[key])) return true;
  return false;
}

/** The done text of a committed stop, from the controller it left. */
export function stopCommitStatus(snapshot: SetupSnapshot): string {
  const controller = snapshot.controller;
  if (controller.state === 'Error') return 'Dictation could not finish';
  if (controller.state === 'NoMicrophone') return 'No microphone detected';
  if (controller.pendingTextAvailable) return 'Transcript ready to insert';
  if (controller.state === 'NoSpeech') return 'No speech heard';
  return 'Dictation inserted';
}
