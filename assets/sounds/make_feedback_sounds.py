#!/usr/bin/env python3
"""Writes Torvel's five feedback sounds as 16-bit mono WAV files into the given folder.

The sounds are synthesised here (short sine notes with soft attack and decay), so the repository
holds no audio files of its own: the build writes them into its assets/sounds/v12 folder.
"""

import math
import os
import struct
import sys
import wave

RATE = 44100


def note(frequency_from, frequency_to, seconds, volume=0.35):
    """A sine sweep with a 5 ms attack and an exponential decay."""
    count = int(RATE * seconds)
    samples = []
    phase = 0.0
    for i in range(count):
        t = i / count
        frequency = frequency_from + (frequency_to - frequency_from) * t
        phase += 2 * math.pi * frequency / RATE
        attack = min(1.0, i / (RATE * 0.005))
        decay = math.exp(-4.0 * t)
        samples.append(volume * attack * decay * math.sin(phase))
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


SOUNDS = {
    "dictation-start.wav": note(660, 880, 0.12),
    "dictation-stop.wav": note(880, 620, 0.12),
    "paste.wav": note(1320, 1320, 0.08, 0.3),
    "popo-lock.wav": note(523, 523, 0.09) + silence(0.02) + note(392, 392, 0.12),
    "Notification.wav": note(784, 784, 0.08) + note(659, 659, 0.08) + note(523, 523, 0.14),
}


def write(path, samples):
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples)
    temporary = path + ".tmp"
    with wave.open(temporary, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_feedback_sounds.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, samples in SOUNDS.items():
        write(os.path.join(folder, name), samples)


if __name__ == "__main__":
    main()
