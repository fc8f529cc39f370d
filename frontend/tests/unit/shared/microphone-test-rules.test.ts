import { describe, expect, it } from 'vitest';
import { captureErrorMessage, levelDb, matchInputDevice, meterFill } from '@/components/shared/microphone-test-rules';

const devices = [
  { deviceId: 'a', label: 'Built-in Audio Analog Stereo' },
  { deviceId: 'b', label: 'USB Headset Mono' },
  { deviceId: 'c', label: 'usb headset' },
];

describe('microphone test', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['USB HEADSET', 'c'],
    ['  Headset Mono ', 'b'],
    ['Built-in', 'a'],
    ['Webcam', null],
  ])('the name %j picks %j', (name, id) => expect(matchInputDevice(devices, name)?.deviceId ?? null).toBe(id));

  it('measures the level in decibels, silence as -100', () => {
    expect(levelDb(new Float32Array(2048))).toBe(-100);
    expect(levelDb([])).toBe(-100);
    expect(levelDb(new Float32Array(2048).fill(1))).toBe(0);
    expect(levelDb(new Float32Array(2048).fill(-0.1))).toBeCloseTo(-20, 5);
    expect(levelDb(new Float32Array(4).fill(1e-9))).toBe(-100);
  });

  it.each([
    [-100, 0],
    [-60, 0],
    [-30, 0.5],
    [0, 1],
  ])('a level of %i fills %f of the meter', (level, fill) => expect(meterFill(level)).toBe(fill));

  it.each([
    [{ name: 'NotAllowedError', message: 'x' }, 'Microphone access was denied. Allow microphone access in your system settings and try again.'],
    [{ name: 'SecurityError' }, 'Microphone access was denied. Allow microphone access in your system settings and try again.'],
    [{ name: 'NotFoundError' }, 'No microphone was found. Connect one, check that your sound settings list it as an input, and try again.'],
    [{ name: 'OverconstrainedError' }, 'No microphone was found. Connect one, check that your sound settings list it as an input, and try again.'],
    [{ name: 'NotReadableError' }, 'The microphone is in use by another application.'],
    [new TypeError('no media devices'), 'no media devices'],
    ['plain text', 'plain text'],
  ])('%j is told as %j', (error, message) => expect(captureErrorMessage(error)).toBe(message));

  it.each(['NotFoundError', 'OverconstrainedError'])('a chosen microphone that is gone (%s) is named as such', (name) =>
    expect(captureErrorMessage({ name }, true)).toBe('Selected microphone was not found. Try selecting a different device.'),
  );
});
