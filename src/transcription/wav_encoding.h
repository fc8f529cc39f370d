#pragma once

// 16 kHz mono 16-bit PCM WAV files, as the cloud service takes them.

#include <span>
#include <string>

namespace torvel::transcription {

// 44-byte header and the samples, each clamped to [-1, 1] and scaled (32768 below zero, 32767
// above), rounded half away from zero; NaN becomes 0.
std::string encode_wav_16k_mono(std::span<const float> samples);

}  // namespace torvel::transcription
