// The microphone test's reckoning: which capture device a microphone name means, the level of a
// stretch of samples, and what a capture failure tells the user.

export type MicrophoneTestState = 'idle' | 'starting' | 'running' | 'error';

export const SILENT_DB = -100;

export interface InputDevice {
  deviceId: string;
  label: string;
}

/** The input whose label is the name (ignoring case), else the first whose label contains it. */
export function matchInputDevice(devices: readonly InputDevice[], selectedName: string): InputDevice | null {
  const name = selectedName.trim().toLowerCase();
  if (name === '') return null;
  return (
    devices.find((device) => device.label.toLowerCase() === name) ??
    devices.find((device) => device.label.toLowerCase().includes(name)) ??
    null
  );
}

/** 20·log10 of the samples' root mean square, held to −100..0 dB; silence is −100. */
export function levelDb(samples: ArrayLike<number>): number {
  let sum = 0;
  for (let index = 0; index < samples.length; index += 1) sum += samples[index]! * samples[index]!;
  const rms = samples.length === 0 ? 0 : Math.sqrt(sum / samples.length);
  if (rms === 0) return SILENT_DB;
  return Math.min(0, Math.max(SILENT_DB, 20 * Math.log10(rms)));
}

/** How much of the meter the level fills: the top 60 dB, from 0 to 1. */
export function meterFill(level: number): number {
  return Math.min(1, Math.max(0, (level + 60) / 60));
}

/**
 * What a capture failure tells the user. `deviceRequested` says whether a chosen microphone was
 * asked for by its id; without one the system's default input was asked for.
 */
export function captureErrorMessage(error: unknown, deviceRequested = false): string {
  const name = typeof error === 'object' && error !== null && 'name' in error ? String((error as { name: unknown }).name) : '';
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'Microphone access was denied. Allow microphone access in your system settings and try again.';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return deviceRequested
        ? 'Selected microphone was not found. Try selecting a different device.'
        : 'No microphone was found. Connect one, check that your sound settings list it as an input, and try again.';
    case 'NotReadableError':
      return 'The microphone is in use by another application.';
    default:
      if (typeof error === 'object' && error !== null && 'message' in error) {
        const message = String((error as { message: unknown }).message);
        if (message !== '') return message;
      }
      return String(error);
  }
}
